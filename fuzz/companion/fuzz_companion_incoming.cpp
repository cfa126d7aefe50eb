// Arbitrary bytes as one WebSocket message from a phone, in a binary or a text frame: the
// decoder must classify it without crashing, and a decoded map must read back through
// every field reader the request handlers use.

#include "companion/incoming_message.h"

#include <cstdint>
#include <cstdlib>

using namespace zelvio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the frame kind; the rest is the message.
    const bool isBinary = data[0] & 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const IncomingMessage message = decodeIncomingMessage(bytes, isBinary);
    if (message.outcome != IncomingMessage::Outcome::Message) {
        if (!message.message.isEmpty())
            std::abort();
        return 0;
    }
    for (auto it = message.message.begin(); it != message.message.end(); ++it) {
        (void)readText(message.message, it.key());
        (void)readBool(message.message, it.key());
        (void)readWholeNumber(message.message, it.key());
        (void)readSessionId(message.message, it.key());
    }
    (void)jsonNestingDepth(bytes, maxIncomingNesting);
    return 0;
}
