// Arbitrary bytes as a companion message: decoding must fail cleanly or give a value that
// encodes and decodes again.

#include "core/codable_value.h"

#include <cstdint>
#include <cstdlib>

using zelvio::CodableValue;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    (void)zelvio::isMessagePackMapPayload(bytes);

    const auto value = CodableValue::fromMessagePack(bytes);
    if (!value)
        return 0;
    const auto encoded = value->toMessagePack();
    if (!encoded)
        std::abort();
    const auto again = CodableValue::fromMessagePack(*encoded);
    if (!again)
        std::abort();

    const auto map = CodableValue::decodeDictionary(bytes);
    if (map.ok() != (value->kind() == CodableValue::Kind::Dictionary))
        std::abort();
    if (map) {
        // The untyped form must convert back to the same kinds.
        const CodableValue back = CodableValue::fromAny(QVariant(*map));
        if (back.kind() != CodableValue::Kind::Dictionary || back.asDictionary()->size() != map->size())
            std::abort();
    }
    return 0;
}
