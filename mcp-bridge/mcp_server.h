#pragma once

#include "json.h"
#include "zelvio_tools.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvio::bridge {

struct McpServerInfo {
    std::string name;
    std::string version;
    std::string instructions;
};

// The Model Context Protocol over newline-delimited JSON-RPC 2.0: takes one line of input at
// a time and answers through `onOutput`. It answers initialize, ping, tools/list and
// tools/call, ignores notifications and replies to requests it never made, and answers
// everything else (unparsable text included) with a JSON-RPC error.
class McpServer {
public:
    // `tools` is the list answered to tools/list; `onToolCall` runs one call. Both must stay
    // usable while calls run.
    using ToolCallHandler = std::function<ToolCallOutcome(const std::string& name, const Json& arguments)>;
    McpServer(McpServerInfo info, const Json& tools, ToolCallHandler onToolCall);

    // One complete JSON-RPC message, without the line break. Called from the thread that
    // finished the request, so it must be safe to call from several threads at once.
    std::function<void(const std::string& message)> onOutput;

    // Where a tool call runs: inline unless set (the program hands calls to a few worker
    // threads so that a slow application never holds up other requests).
    std::function<void(std::function<void()> work)> runCall;

    void handleLine(std::string_view line);
    // A line longer than `limit` bytes arrived and was dropped unread: one error answer
    // without an id, since none could be read.
    void handleOversizedLine(std::size_t limit);

    // Versions we speak, newest first; a client asking for another one gets the newest.
    static const std::vector<std::string>& supportedProtocolVersions();

    // JSON-RPC error codes.
    static constexpr int parseError = -32700;
    static constexpr int invalidRequest = -32600;
    static constexpr int methodNotFound = -32601;
    static constexpr int invalidParams = -32602;
    static constexpr int internalError = -32603;

private:
    void handleMessage(const Json& message);
    void handleToolCall(const Json& id, const Json& params);
    Json initializeResult(const Json& params) const;
    void sendResult(const Json& id, Json result);
    void sendError(const Json& id, int code, std::string message);
    void send(const Json& message);

    McpServerInfo m_info;
    const Json& m_tools;
    ToolCallHandler m_onToolCall;
};

} // namespace zelvio::bridge
