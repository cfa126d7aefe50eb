// The hook event decoder: any document decodes or fails cleanly; a decoded event always
// has its three required texts.
#include <cstddef>
#include <cstdint>

#include "agents/hooks/claude_event.h"

using namespace zelvio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto decoded = ClaudeEvent::decode(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (decoded) {
        const ClaudeEvent& event = decoded.value();
        volatile qsizetype total = event.session_id.size() + event.cwd.size() + event.hook_event_name.size();
        (void)total;
    }
    return 0;
}
