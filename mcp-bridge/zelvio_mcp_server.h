#pragma once

#include "hook_token.h"
#include "mcp_server.h"

#include <string>
#include <string_view>

namespace zelvio::bridge {

// What the bridge takes from its environment at start and never changes. The application
// is found through its private folder (see AppChannel), never through an address that a
// variable names, so the token never goes anywhere else.
struct BridgeSettings {
    std::string sessionId;

    // ZELVIO_SESSION_ID; a variable that is set is taken as it is, even when empty.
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
