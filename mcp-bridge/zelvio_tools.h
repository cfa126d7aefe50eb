#pragma once

#include "json.h"

#include <string>
#include <variant>

namespace zelvio::bridge {

class IPCClient;

// What a tool call gives the agent: one text item, flagged when the call failed in a way the
// agent should read.
struct CallToolResult {
    std::string text;
    bool isError = false;
};

// A call that could not reach a result (the application is unreachable, say): the agent gets
// a JSON-RPC error carrying the description.
struct ToolCallError {
    std::string description;
};

using ToolCallOutcome = std::variant<CallToolResult, ToolCallError>;

// A name from the request quoted back in an error: its first 100 bytes, so that an answer
// never grows with what was sent.
std::string echoedName(const std::string& name);

// The nine tools the bridge offers: their declarations, and one handler per tool that turns
// a call into one action for the application and its reply into a text result.
class ZelvioTools {
public:
    // The declarations in their fixed order, built once on first use (thread-safe) and then
    // only read.
    static const Json& all();

    // `arguments` is the call's arguments object, or null when the call has none.
    static ToolCallOutcome handle(const std::string& name, const Json& arguments, const IPCClient& ipc);

private:
    static ToolCallOutcome handleShowNotification(const Json& arguments, const IPCClient& ipc);
    static ToolCallOutcome handleOpenWebview(const Json& arguments, const IPCClient& ipc);
    static ToolCallOutcome handleListTasks(const Json& arguments, const IPCClient& ipc);
    static ToolCallOutcome handleCreateTask(const Json& arguments, const IPCClient& ipc);
    static ToolCallOutcome handleUpdateTask(const Json& arguments, const IPCClient& ipc);
    static ToolCallOutcome handleDeleteTask(const Json& arguments, const IPCClient& ipc);
    static ToolCallOutcome handleListSessions(const Json& arguments, const IPCClient& ipc);
    static ToolCallOutcome handleOpenSession(const Json& arguments, const IPCClient& ipc);
    static ToolCallOutcome handleClearSession(const Json& arguments, const IPCClient& ipc);
};

} // namespace zelvio::bridge
