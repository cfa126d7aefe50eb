/*
 * Connects the parts into the running program. The transport reads lines on the main thread and
 * feeds the server; the server hands tool calls to the pool, and each call talks to the
 * application through an IPCClient of its own. Answers return through transport.write, from
 * whichever thread finished them. Both hooks of the server are set before reading starts, and the
 * pool is drained after reading ends.
 */
#include "zelvio_mcp_server.h"

#include "call_pool.h"
#include "ipc_client.h"
#include "stdio_transport.h"
#include "zelvio_tools.h"

#include <csignal>
#include <cstdio>

namespace zelvio::bridge {

namespace {

// Puts a break between lines but none after the last; an empty entry makes a blank line, so "a",
// "", "b" gives "a\n\nb".
std::string joinedLines(std::initializer_list<const char*> lines)
{
    std::string text;
    bool first = true;
    for (const char* line : lines) {
        if (!first)
            text += '\n';
        text += line;
        first = false;
    }
    return text;
}

} // namespace

BridgeSettings BridgeSettings::fromEnvironment(const HookToken::Environment& environment)
{
    BridgeSettings settings;
    // When the variable is not set, sessionId keeps its empty default.
    if (auto sessionId = environment("ZELVIO_SESSION_ID"))
        settings.sessionId = std::move(*sessionId);
    return settings;
}

std::string_view ZelvioMCPServer::instructions()
{
    // Static, because the returned view points into this string and must stay valid after the
    // call.
    static const std::string text = joinedLines({
        "Use these tools to interact with the Zelvio app on the user's devices (macOS and iOS).",
        "",
        "- `show_notification`: Alert the user about important events or when you need their attention.",
        "- `open_webview`: Open a URL in a web view on connected devices.",
        "- `list_tasks`: List tasks for the current session, optionally filtered by status.",
        "- `create_task`: Create a new task to track work items.",
        "- `update_task`: Update task status, notes, or details. When you finish a task, set status to \"done\" and "
        "add notes explaining what was done and how to verify it.",
        "- `delete_task`: Delete a task by ID.",
        "- `list_sessions`: List all sessions with name, project, path, and running status.",
        "- `open_session`: Open a session by name or ID, launching it if not running.",
        "- `clear_session`: Clear the current session context to start fresh.",
        "",
        "Task status flow: pending \xE2\x86\x92 done (completed by agent) \xE2\x86\x92 verified (tested by user).",
        "",
        "Task IDs are UUIDs. Always call list_tasks first to get the correct UUID before updating or deleting a task.",
        "Session tools accept name (partial match, case-insensitive) or UUID.",
    });
    return text;
}

McpServerInfo ZelvioMCPServer::info()
{
    return McpServerInfo{"zelvio", "1.0.0", std::string(instructions())};
}

int ZelvioMCPServer::main()
{
    // A client that goes away mid-answer must not kill us with SIGPIPE: writes fail instead.
    std::signal(SIGPIPE, SIG_IGN);

    StdioTransport transport(0, 1);
    // Standard output is reserved for the protocol, so the reason goes to standard error.
    if (const std::string problem = transport.checkUsable(); !problem.empty()) {
        std::fprintf(stderr, "ZelvioMCP: cannot start the MCP server: %s\n", problem.c_str());
        return 1;
    }

    const BridgeSettings settings = BridgeSettings::fromEnvironment();
    // The settings are captured by copy and the client is made anew for each call, so calls
    // running at the same time share neither.
    McpServer server(info(), ZelvioTools::all(), [settings](const std::string& name, const Json& arguments) {
        const IPCClient ipc(settings.sessionId);
        return ZelvioTools::handle(name, arguments, ipc);
    });
    server.onOutput = [&transport](const std::string& message) { transport.write(message); };

    const auto calls = CallPool::create();
    server.runCall = [calls](std::function<void()> work) { calls->submit(std::move(work)); };

    transport.run([&server](std::string_view line) { server.handleLine(line); },
                  [&server](std::size_t limit) { server.handleOversizedLine(limit); });
    // Calls still running use the server and the transport, both locals of this function, so it
    // must not return before they are done.
    calls->waitUntilIdle();
    return 0;
}

} // namespace zelvio::bridge
