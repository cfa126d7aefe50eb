#include "zelvio_mcp_server.h"

#include "hook_token.h"

#include "bridge_process.h"
#include "scripted_http_server.h"
#include "test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace zelvio::bridge {
namespace {

using test::BridgeProcess;
using test::bridgeEnvironment;
using test::ScriptedHttpServer;
using test::ScriptedReply;

std::string callLine(int id, const char* tool, const char* arguments = "{}")
{
    return std::string(R"({"jsonrpc":"2.0","id":)") + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")"
        + tool + R"(","arguments":)" + arguments + "}}";
}

TEST(ZelvioMCPProcess, ExitsCleanlyAndSilentlyWhenItsInputEnds)
{
    BridgeProcess bridge(bridgeEnvironment({}));
    bridge.closeInput();

    ASSERT_TRUE(bridge.waitForExit());
    EXPECT_EQ(bridge.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bridge.process().exitCode(), 0);
    EXPECT_TRUE(bridge.pendingOutput().isEmpty());
    EXPECT_TRUE(bridge.process().readAllStandardError().isEmpty());
}

TEST(ZelvioMCPProcess, WritesNothingButJsonRpcOnItsOutput)
{
    BridgeProcess bridge(bridgeEnvironment({}));
    bridge.sendLine("this is not json");
    bridge.sendLine(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
    bridge.sendLine(R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
    bridge.sendLine(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    bridge.sendLine(callLine(3, "open_session"));
    // The last message may end without a line break.
    bridge.process().write(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
    bridge.closeInput();
    ASSERT_TRUE(bridge.waitForExit());

    const QList<QByteArray> lines = bridge.pendingOutput().split('\n');
    ASSERT_EQ(lines.size(), 6) << bridge.pendingOutput().toStdString();   // five answers and the final break
    EXPECT_TRUE(lines.last().isEmpty());
    std::vector<nlohmann::json> ids;
    for (int i = 0; i < 5; ++i) {
        const auto message = nlohmann::json::parse(lines[i].toStdString(), nullptr, false);
        ASSERT_TRUE(message.is_object()) << lines[i].toStdString();
        EXPECT_EQ(message["jsonrpc"], "2.0");
        ids.push_back(message["id"]);
    }
    // Tool calls run beside the other requests, so their answers may come in any order.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<nlohmann::json>{nullptr, 1, 2, 3, 4}));
    EXPECT_EQ(bridge.process().exitCode(), 0);
    EXPECT_TRUE(bridge.process().readAllStandardError().isEmpty());
}

// A call that waits on a slow application must not hold up the agent's other requests.
TEST(ZelvioMCPProcess, AnswersOtherRequestsWhileACallWaits)
{
    ScriptedHttpServer app;
    ScriptedReply slow = ScriptedReply::json(200, R"({"success":true})");
    slow.gate = app.gate();
    app.enqueue(slow);
    BridgeProcess bridge(bridgeEnvironment({{"XDG_RUNTIME_DIR", QString::fromStdString(app.runtimeDir())}}));

    bridge.sendLine(callLine(1, "clear_session"));
    ASSERT_TRUE(zelvio::test::waitFor([&] { return app.requestCount() == 1; }));
    bridge.sendLine(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
    bridge.sendLine(callLine(3, "delete_task"));

    EXPECT_EQ(bridge.nextMessage()["id"], 2);
    EXPECT_EQ(bridge.nextMessage()["id"], 3);
    app.openGates();
    const auto answer = bridge.nextMessage();
    EXPECT_EQ(answer["id"], 1);
    EXPECT_EQ(answer["result"]["content"][0]["text"], "Session cleared. Conversation history has been reset.");
}

// Input that ends while a call is out must still get that call's answer before the exit.
TEST(ZelvioMCPProcess, AnswersCallsInFlightBeforeExiting)
{
    ScriptedHttpServer app;
    ScriptedReply later;
    later.pieces = {"HTTP/1.1 200 OK\r\nContent-Length: 16\r\n\r\n", R"({"success":true})"};
    later.pauseBetween = std::chrono::milliseconds(150);
    app.enqueue(later);
    BridgeProcess bridge(bridgeEnvironment({{"XDG_RUNTIME_DIR", QString::fromStdString(app.runtimeDir())}}));

    bridge.sendLine(callLine(7, "delete_task", R"({"task_id":"T"})"));
    bridge.closeInput();

    ASSERT_TRUE(bridge.waitForExit());
    EXPECT_EQ(bridge.process().exitCode(), 0);
    const auto answer = bridge.nextMessage(0);
    EXPECT_EQ(answer["id"], 7);
    EXPECT_EQ(answer["result"]["content"][0]["text"], "Task deleted: T");
}

// Hostile input from the agent's side: nesting deep enough to overflow a recursive copy,
// and a line far longer than any message. Each gets an error answer and the program serves on.
TEST(ZelvioMCPProcess, SurvivesDeepNestingAndOverlongLines)
{
    BridgeProcess bridge(bridgeEnvironment({}));
    const std::string deep = std::string(65000, '[') + std::string(65000, ']');
    bridge.sendLine(R"({"jsonrpc":"2.0","id":)" + deep + R"(,"method":"ping"})");
    bridge.sendLine(callLine(2, "list_tasks", (R"({"status":)" + deep + "}").c_str()));
    bridge.sendLine(R"({"jsonrpc":"2.0","id":3,"method":")" + std::string(20 * 1024 * 1024, 'm') + "\"}");
    bridge.sendLine(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");

    for (const char* what : {"deep id", "deep arguments", "overlong line"}) {
        SCOPED_TRACE(what);
        const auto answer = bridge.nextMessage();
        ASSERT_TRUE(answer.is_object());
        EXPECT_TRUE(answer["id"].is_null());
        EXPECT_TRUE(answer["error"]["message"].is_string());
        EXPECT_LT(answer.dump().size(), 1000u);   // nothing of the input is echoed back
    }
    EXPECT_EQ(bridge.nextMessage()["id"], 4);
    bridge.closeInput();
    ASSERT_TRUE(bridge.waitForExit());
    EXPECT_EQ(bridge.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bridge.process().exitCode(), 0);
}

// Started with no Zelvio variable at all (an agent not started by the application, a bridge
// registered by hand), it finds the app and its token through the private folder alone;
// without ZELVIO_SESSION_ID the session id is empty.
TEST(ZelvioMCPProcess, FindsTheAppAndItsTokenThroughThePrivateFolderAlone)
{
    ScriptedHttpServer app;
    QFile file(QString::fromStdString(app.folder()) + QStringLiteral("/hook-token"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("f00dfacef00dfacef00dfacef00dface\n");
    file.close();
    BridgeProcess bridge(bridgeEnvironment({{QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(app.runtimeDir())}}));

    bridge.sendLine(callLine(1, "list_sessions"));
    EXPECT_EQ(bridge.nextMessage()["result"]["content"][0]["text"], "No sessions found.");

    const auto requests = app.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.at("x-zelvio-token"), "f00dfacef00dfacef00dfacef00dface");
    EXPECT_EQ(requests[0].json(), nlohmann::json::parse(R"({"action":"list_sessions","session_id":""})"));
}

TEST(ZelvioMCPProcess, FailsToStartWithoutStandardOutput)
{
    // A shell closes the bridge's standard output before starting it.
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" >&- </dev/null"),
                                            QStringLiteral(ZELVIO_MCP_BINARY)});
    ASSERT_TRUE(shell.waitForFinished(5000));
    EXPECT_NE(shell.exitCode(), 0);
    EXPECT_TRUE(shell.readAllStandardError().contains("cannot start the MCP server"));
}

TEST(BridgeSettings, TakesVariablesThatAreSetEvenWhenEmpty)
{
    // The process environment stays untouched: other threads may read it meanwhile.
    const auto environment = [](std::map<std::string, std::string> values) -> HookToken::Environment {
        return [values](const char* name) -> std::optional<std::string> {
            const auto found = values.find(name);
            return found == values.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
    };
    const BridgeSettings unset = BridgeSettings::fromEnvironment(environment({}));
    EXPECT_EQ(unset.sessionId, "");

    const BridgeSettings set = BridgeSettings::fromEnvironment(environment({{"ZELVIO_SESSION_ID", " 0D3E5A4B "}}));
    EXPECT_EQ(set.sessionId, " 0D3E5A4B ");
}

} // namespace
} // namespace zelvio::bridge
