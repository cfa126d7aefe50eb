// The hook server's request framing: any bytes, complete or cut short, give a verdict
// within the limits and never read past what arrived.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "agents/hooks/hook_request_parser.h"

using namespace zelvio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    HookRequestLimits limits;
    limits.maxHeadBytes = 1024;
    limits.maxBodyBytes = 4096;
    for (bool ended : { false, true }) {
        const HookRequestParse parse = parseHookHttpRequest(bytes, limits, ended);
        using State = HookRequestParse::State;
        if (parse.state == State::complete) {
            if (parse.request.body.size() > limits.maxBodyBytes || parse.request.body.size() > bytes.size())
                std::abort();
            if (parse.request.body.size() != parse.contentLength)
                std::abort();
            parse.request.header("Content-Type");
        }
        if (parse.state == State::failed && parse.errorStatus < 400)
            std::abort();
        if (ended && (parse.state == State::needMoreHead || parse.state == State::needMoreBody))
            std::abort();
    }
    return 0;
}
