// Feeds arbitrary input to the bridge's JSON-RPC handling, one line at a time, as an agent
// would write it. Every answer must be one well-formed JSON-RPC message, and a line that is
// not JSON must get a parse error. A line "REPLY:<body>" sets what the stand-in application
// answers to the tool calls that follow, so the reply readers get fuzzed too.

#include "ipc_client.h"
#include "mcp_server.h"
#include "zelvio_mcp_server.h"
#include "zelvio_tools.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace zelvio::bridge;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string reply = "{}";
    int status = 200;

    McpServer server(ZelvioMCPServer::info(), ZelvioTools::all(), [&](const std::string& name, const Json& arguments) {
        IPCClient ipc("0D3E5A4B-1C2F-4A6B-9D8E-7F6A5B4C3D2E");
        ipc.pause = nullptr;
        ipc.locateApp = [] { return AppChannel::Location{"/nonexistent", "/nonexistent/hook.sock"}; };
        ipc.token = [](const std::string&) { return std::string("token"); };
        ipc.transport = [&](const HttpRequest& request) -> HttpOutcome {
            const Json body = Json::parse(request.body, nullptr, false);
            check(body.is_object() && body["action"].is_string() && body["session_id"].is_string());
            return HttpResponse{status, reply};
        };
        return ZelvioTools::handle(name, arguments, ipc);
    });
    std::size_t answers = 0;
    Json last;
    server.onOutput = [&](const std::string& message) {
        check(message.find('\n') == std::string::npos);
        last = Json::parse(message, nullptr, false);
        check(last.is_object() && last["jsonrpc"] == "2.0" && last.contains("id"));
        check(last.contains("result") != last.contains("error"));
        ++answers;
    };

    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        const std::string_view line = input.substr(start, end - start);
        start = end + 1;
        if (line.substr(0, 6) == "REPLY:") {
            reply = std::string(line.substr(6));
            status = reply.size() % 7 == 0 ? 500 : 200;
            continue;
        }
        answers = 0;
        server.handleLine(line);
        check(answers <= 1);
        std::string_view trimmed = line;
        if (!trimmed.empty() && trimmed.back() == '\r')
            trimmed.remove_suffix(1);
        const bool blank = trimmed.find_first_not_of(" \t") == std::string_view::npos;
        if (!blank && Json::parse(trimmed, nullptr, false).is_discarded())
            check(answers == 1 && last["error"]["code"] == McpServer::parseError);
    }
    return 0;
}
