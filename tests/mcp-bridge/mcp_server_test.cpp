/*
 * Checks how McpServer turns single lines of text into JSON-RPC answers, with no process, pipe or
 * socket involved. The fixture gives the server a small tool list and a handler that records each
 * call, and collects what the server emits through onOutput. Most tests pass a line to answer(),
 * which clears the collected output, feeds the line and parses the one message that came back, or
 * yields null for silence. The recorded calls show whether a line got as far as the tool handler,
 * so tests of refused input also check that this list stayed empty.
 */
#include "mcp_server.h"

#include "zelvio_mcp_server.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace zelvio::bridge {
namespace {

// The JSON-RPC layer on its own: lines in, messages out, tool calls answered by a table.
class McpServerTest : public testing::Test {
protected:
    // The tool's name selects the outcome: "fails" gives a ToolCallError, "flagged" a result
    // marked as an error, and any other name a plain result reading "ran " plus the name.
    McpServerTest()
        : server(ZelvioMCPServer::info(), tools, [this](const std::string& name, const Json& arguments) {
            // Recorded before the outcome is chosen, so calls that fail are counted too.
            calls.emplace_back(name, arguments);
            if (name == "fails")
                return ToolCallOutcome(ToolCallError{"IPC request to Zelvio app failed"});
            return ToolCallOutcome(CallToolResult{"ran " + name, name == "flagged"});
        })
    {
        server.onOutput = [this](const std::string& message) { output.push_back(message); };
    }

    // Feeds one line; returns the single answer (as sorted JSON) or null when there is none.
    nlohmann::json answer(std::string_view line)
    {
        // Drops messages of earlier lines, so output[0] below belongs to this line.
        output.clear();
        server.handleLine(line);
        EXPECT_LE(output.size(), 1u);
        if (output.empty())
            return nullptr;
        // Messages are separated by line breaks, so one inside a message would cut it in two for
        // the reader.
        EXPECT_EQ(output[0].find('\n'), std::string::npos);
        return nlohmann::json::parse(output[0]);
    }

    // Members are built in the order of declaration. The server comes last because its constructor
    // takes tools and its callbacks write to calls and output.
    const Json tools = Json::array({Json{{"name", "a"}}});
    std::vector<std::pair<std::string, Json>> calls;
    std::vector<std::string> output;
    McpServer server;
};

TEST_F(McpServerTest, AnswersInitializeWithTheServerIdentity)
{
    // The raw string contains a real line break, which JSON accepts as white space between
    // members. Both rows reach handleLine in one call.
    const auto reply = answer(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",
        "capabilities":{},"clientInfo":{"name":"claude-code","version":"2.0"}}})");

    // Zero is a valid id and has to come back as such, not be taken for a missing one.
    EXPECT_EQ(reply["id"], 0);
    EXPECT_EQ(reply["result"]["serverInfo"], nlohmann::json::parse(R"({"name":"zelvio","version":"1.0.0"})"));
    EXPECT_EQ(reply["result"]["capabilities"], nlohmann::json::parse(R"({"tools":{"listChanged":false}})"));
    const std::string instructions = reply["result"]["instructions"];
    EXPECT_EQ(instructions, zelvio::test::readFixture(QStringLiteral("mcp-bridge/instructions.txt")).toStdString());
}

TEST_F(McpServerTest, NegotiatesTheProtocolVersion)
{
    // The left side is JSON text, quotes included, so the last case sends the number 7. Four known
    // versions are echoed; an unknown date and a value that is not a string both get 2025-11-25.
    const std::pair<const char*, const char*> cases[] = {
        {R"("2025-11-25")", "2025-11-25"}, {R"("2025-06-18")", "2025-06-18"}, {R"("2025-03-26")", "2025-03-26"},
        {R"("2024-11-05")", "2024-11-05"}, {R"("1999-01-01")", "2025-11-25"}, {"7", "2025-11-25"},
    };
    for (const auto& [requested, expected] : cases) {
        SCOPED_TRACE(requested);
        const auto reply = answer(std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)")
                                  + requested + "}}");
        EXPECT_EQ(reply["result"]["protocolVersion"], expected);
    }
}

TEST_F(McpServerTest, ListsTheToolsWhateverTheCursor)
{
    // The list fits in one page, so a cursor changes nothing and the result has no nextCursor.
    for (const char* line : {R"({"jsonrpc":"2.0","id":"a","method":"tools/list"})",
                             R"({"jsonrpc":"2.0","id":"b","method":"tools/list","params":{"cursor":"next"}})"}) {
        const auto reply = answer(line);
        EXPECT_EQ(reply["result"], nlohmann::json::parse(R"({"tools":[{"name":"a"}]})"));
    }
}

TEST_F(McpServerTest, TurnsToolOutcomesIntoResultsOrErrors)
{
    // A result without a flag must have no isError key at all, since the whole message is
    // compared.
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"plain","arguments":{"x":1}}})"),
              nlohmann::json::parse(
                  R"({"jsonrpc":"2.0","id":5,"result":{"content":[{"type":"text","text":"ran plain"}]}})"));
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"flagged"}})"),
              nlohmann::json::parse(
                  R"({"jsonrpc":"2.0","id":6,"result":{"content":[{"type":"text","text":"ran flagged"}],"isError":true}})"));
    // A ToolCallError turns into a JSON-RPC error with no result. Here arguments is an explicit
    // null, which is accepted, unlike the array in the table of broken messages.
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"fails","arguments":null}})"),
              nlohmann::json::parse(
                  R"({"jsonrpc":"2.0","id":7,"error":{"code":-32603,"message":"IPC request to Zelvio app failed"}})"));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].second, Json::parse(R"({"x":1})"));
    // Left out or null, the arguments reach the handler as null and not as an empty object.
    EXPECT_TRUE(calls[1].second.is_null());
    EXPECT_TRUE(calls[2].second.is_null());
}

TEST_F(McpServerTest, IgnoresNotificationsRepliesAndBlankLines)
{
    // A message without an id gets no answer, and the tools/call among them must not run its tool
    // either. The line with an id and a result but no method is a reply, so it is skipped too.
    // "\r" is what remains of an empty line that ended in CRLF.
    for (const char* line : {R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
                             R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})",
                             R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"plain"}})",
                             R"({"jsonrpc":"2.0","id":9,"result":{}})", "", "   ", "\r"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(answer(line).is_null());
    }
    EXPECT_TRUE(calls.empty());
}

struct ErrorCase {
    const char* line;
    // The id the answer must carry: the request's own when it is a usable string or number,
    // otherwise null.
    nlohmann::json id;
    int code;
};

TEST_F(McpServerTest, AnswersBrokenMessagesWithJsonRpcErrors)
{
    // The codes stand for text that is no JSON (-32700), JSON that is no valid request (-32600),
    // an unknown method (-32601) and bad parameters (-32602). A batch is refused as a whole with a
    // single answer. A null id is an error and does not make the message a notification. A missing
    // or wrong jsonrpc member still lets the id 1 be echoed.
    const ErrorCase cases[] = {
        {"{not json", nullptr, -32700},
        {"\xff\xfe", nullptr, -32700},
        {R"({"jsonrpc":"2.0","id":1,"method":"ping"} trailing)", nullptr, -32700},
        {R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", nullptr, -32600},
        {"42", nullptr, -32600},
        {R"({"id":1,"method":"ping"})", 1, -32600},
        {R"({"jsonrpc":"1.0","id":1,"method":"ping"})", 1, -32600},
        {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})", nullptr, -32600},
        {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", nullptr, -32600},
        {R"({"jsonrpc":"2.0","id":2,"method":7})", 2, -32600},
        {R"({"jsonrpc":"2.0","id":3})", 3, -32600},
        {R"({"jsonrpc":"2.0","id":"x","method":"resources/list"})", "x", -32601},
        {R"({"jsonrpc":"2.0","id":4,"method":"tools/list","params":[1]})", 4, -32602},
        {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{}})", 5, -32602},
        {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":3}})", 6, -32602},
        {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"plain","arguments":[1]}})", 7, -32602},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.line);
        const auto reply = answer(c.line);
        EXPECT_EQ(reply["jsonrpc"], "2.0");
        EXPECT_EQ(reply["id"], c.id);
        EXPECT_EQ(reply["error"]["code"], c.code);
        EXPECT_TRUE(reply["error"]["message"].is_string());
        EXPECT_FALSE(reply.contains("result"));
    }
    EXPECT_TRUE(calls.empty());
}

TEST_F(McpServerTest, AnswersPingAndKeepsTheIdsType)
{
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":"req-1","method":"ping"})"),
              nlohmann::json::parse(R"({"jsonrpc":"2.0","id":"req-1","result":{}})"));
    // The value is larger than 32 bits can hold, so an id squeezed into an int would come back
    // changed.
    EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":12345678901,"method":"ping"})")["id"], 12345678901);
}

TEST_F(McpServerTest, ReplacesBrokenUtf8InAnswersInsteadOfDroppingThem)
{
    // Hides the fixture's server, because this test needs a handler that returns a byte which is
    // not valid UTF-8.
    McpServer server(ZelvioMCPServer::info(), tools, [](const std::string&, const Json&) {
        return ToolCallOutcome(CallToolResult{"bad \xff byte"});
    });
    std::vector<std::string> lines;
    server.onOutput = [&](const std::string& message) { lines.push_back(message); };

    server.handleLine(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})");

    ASSERT_EQ(lines.size(), 1u);
    // EF BF BD is U+FFFD, the replacement character. By default nlohmann::json throws when it
    // serialises invalid UTF-8, and the request with id 1 would then go unanswered.
    EXPECT_EQ(nlohmann::json::parse(lines[0])["result"]["content"][0]["text"], "bad \xEF\xBF\xBD byte");
}

// Nesting is refused before anything copies it; a depth that real arguments reach still works.
TEST_F(McpServerTest, RefusesNestingDeeperThanTheLimitWherever)
{
    // Opens and closes the given number of arrays, so nested(3) is "[[[]]]".
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    const std::string tooDeep = nested(65000);
    // The deep value sits in the id, in the params of a method that does not need them, and in
    // tool arguments. The last line is only just too deep: three enclosing objects plus 513 arrays
    // make 516 levels.
    const std::string lines[] = {
        R"({"jsonrpc":"2.0","id":)" + tooDeep + R"(,"method":"ping"})",
        R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"p":)" + tooDeep + "}}",
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"a","arguments":{"x":)" + tooDeep + "}}}",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"a","arguments":{"x":)" + nested(513) + "}}}",
    };
    for (const std::string& line : lines) {
        // Keeps a failure message short, as some of these lines run to 130000 characters.
        SCOPED_TRACE(line.substr(0, 60));
        const auto reply = answer(line);
        // Null even for the lines with ids 1 to 3, because the line is refused as unparsable
        // before its id is used.
        EXPECT_TRUE(reply["id"].is_null());
        EXPECT_EQ(reply["error"]["code"], McpServer::parseError);
    }
    EXPECT_TRUE(calls.empty());

    // Brackets inside strings are text, not nesting.
    const std::string withinLimit = R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"a","arguments":{"x":)"
        + nested(500) + R"(,"t":")" + std::string(2000, '[') + "\"}}}";
    // Three objects plus 500 arrays make 503 levels, which pass. Were the 2000 brackets in the
    // string counted, the line would be refused.
    EXPECT_EQ(answer(withinLimit)["result"]["content"][0]["text"], "ran a");
    ASSERT_EQ(calls.size(), 1u);
}

TEST_F(McpServerTest, EchoesOnlyTheStartOfAnUnknownMethodName)
{
    const std::string name = "tools/" + std::string(100000, 'x');
    const auto reply = answer(R"({"jsonrpc":"2.0","id":1,"method":")" + name + "\"}");
    EXPECT_EQ(reply["error"]["code"], McpServer::methodNotFound);
    const std::string message = reply["error"]["message"];
    // The name has 100006 characters, so the bound holds only if it is cut before it enters the
    // message.
    EXPECT_LT(message.size(), 200u);
    // rfind with position 0 tests for a prefix without searching the rest.
    EXPECT_EQ(message.rfind("Method not found: tools/xxx", 0), 0u);
}

TEST_F(McpServerTest, AnswersAnOverlongLineWithoutAnId)
{
    output.clear();
    // Only the size is passed in, here 16 MiB, not the line. No id can be known, so the answer
    // carries null.
    server.handleOversizedLine(16 * 1024 * 1024);
    ASSERT_EQ(output.size(), 1u);
    const auto reply = nlohmann::json::parse(output[0]);
    EXPECT_TRUE(reply["id"].is_null());
    EXPECT_EQ(reply["error"]["code"], McpServer::invalidRequest);
}

} // namespace
} // namespace zelvio::bridge
