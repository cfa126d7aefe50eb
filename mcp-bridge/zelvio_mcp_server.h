#pragma once

#include "hook_token.h"
#include "mcp_server.h"

#include <string>
#include <string_view>

namespace zelvio::bridge {

// The two settings the bridge takes from its environment at start and never changes.
struct BridgeSettings {
    std::string port = "9847";
    std::string sessionId;

    // ZELVIO_IPC_PORT and ZELVIO_SESSION_ID; a variable that is set is taken as it is, even
    // when empty.
    static BridgeSettings fromEnvironment(const HookToken::Environment& environment = HookToken::processEnvironment());
};

// The program: an MCP server on standard input and output that forwards every tool call to
// the running application.
class ZelvioMCPServer {
public:
    // Serves until standard input ends and every call in flight has answered; returns the
    // exit status.
    static int main();

    static McpServerInfo info();
    static std::string_view instructions();
};

} // namespace zelvio::bridge
