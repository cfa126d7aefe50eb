// Arbitrary bytes as a task file: reading must fail cleanly or give tasks that are written
// and read back unchanged.

#include "sessions/tasks/task_file.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

using zelvio::TaskFile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto tasks = TaskFile::decode(bytes);
    if (!tasks)
        return 0;
    // Times read from JSON are always finite, so writing them cannot fail.
    const auto encoded = TaskFile::encode(tasks.value());
    if (!encoded)
        std::abort();
    const auto again = TaskFile::decode(encoded.value());
    if (!again || again.value() != tasks.value())
        std::abort();
    (void)TaskFile::dictionaries(tasks.value());
    return 0;
}
