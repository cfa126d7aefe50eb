/*
 * Takes a line of text through two stages: handleLine rejects what cannot be a single JSON
 * message, then handleMessage checks the JSON-RPC envelope and picks the method. Answers are built
 * by sendResult or sendError and leave through send, which writes them as text to onOutput. A tool
 * call is packed into a closure that owns its data, so with runCall set it may finish on another
 * thread and after later requests. Set onOutput and runCall before the first line arrives, since
 * they are read without a lock.
 */
#include "mcp_server.h"

#include "json_nesting.h"

namespace zelvio::bridge {

namespace {

// MCP ids are strings or numbers; null and structured ids are not valid request ids.
bool isValidId(const Json& id)
{
    return id.is_string() || id.is_number();
}

} // namespace

// Only a reference to the tool list is kept, so a temporary passed here would dangle after
// construction.
McpServer::McpServer(McpServerInfo info, const Json& tools, ToolCallHandler onToolCall)
    : m_info(std::move(info))
    , m_tools(tools)
    , m_onToolCall(std::move(onToolCall))
{
}

const std::vector<std::string>& McpServer::supportedProtocolVersions()
{
    static const std::vector<std::string> versions{"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"};
    return versions;
}

void McpServer::handleLine(std::string_view line)
{
    // Lines are split at the line feed alone, so a client that ends lines with CR LF leaves the CR
    // here.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos)
        return;

    if (exceedsJsonNesting(line)) {
        sendError(nullptr, parseError, "Parse error: nested deeper than " + std::to_string(maxJsonNesting) + " levels");
        return;
    }
    // The false argument turns parser exceptions off; bad text comes back as a discarded value
    // instead.
    Json message = Json::parse(line, nullptr, false);
    if (message.is_discarded()) {
        sendError(nullptr, parseError, "Parse error");
        return;
    }
    if (message.is_array()) {
        // Batches left the protocol in 2025-06-18 and no client we serve sends them.
        sendError(nullptr, invalidRequest, "Invalid Request: batches are not supported");
        return;
    }
    try {
        handleMessage(message);
    } catch (const Json::exception& error) {
        // handleMessage's copy of the id is gone once it has thrown, so it is looked up again. An
        // absent or unusable id is answered as null.
        const auto id = message.is_object() ? message.find("id") : message.end();
        sendError(id != message.end() && isValidId(*id) ? *id : Json(), internalError, error.what());
    }
}

void McpServer::handleMessage(const Json& message)
{
    if (!message.is_object()) {
        sendError(nullptr, invalidRequest, "Invalid Request");
        return;
    }
    const auto idMember = message.find("id");
    const bool hasId = idMember != message.end();
    // Settled before the other checks so that their errors can carry it: a message with id 7 and
    // no "jsonrpc" is refused with id 7, one with id true is refused with id null.
    const Json id = hasId && isValidId(*idMember) ? *idMember : Json();
    const auto version = message.find("jsonrpc");
    if (version == message.end() || *version != "2.0" || (hasId && !isValidId(*idMember))) {
        sendError(id, invalidRequest, "Invalid Request");
        return;
    }

    const auto method = message.find("method");
    if (method == message.end()) {
        // A reply to a request of ours: we send none, so there is nothing to match it with.
        if (hasId && (message.contains("result") || message.contains("error")))
            return;
        sendError(id, invalidRequest, "Invalid Request");
        return;
    }
    if (!method->is_string()) {
        sendError(id, invalidRequest, "Invalid Request: method must be a string");
        return;
    }
    const std::string& name = method->get_ref<const std::string&>();

    // Static and const, so that both branches below yield a reference and the params are never
    // copied.
    static const Json noParams = Json::object();
    const auto paramsMember = message.find("params");
    const Json& params = paramsMember == message.end() || paramsMember->is_null() ? noParams : *paramsMember;

    // Comes before the params check, so a notification with malformed params is dropped silently
    // too. A tools/call without an id is not run either.
    if (!hasId)
        return;   // a notification: initialized, cancelled, progress... none needs an answer here
    if (!params.is_object()) {
        sendError(id, invalidParams, "Invalid params: params must be an object");
        return;
    }

    if (name == "initialize") {
        sendResult(id, initializeResult(params));
        return;
    }
    if (name == "ping") {
        sendResult(id, Json::object());
        return;
    }
    if (name == "tools/list") {
        sendResult(id, Json{{"tools", m_tools}});
        return;
    }
    if (name == "tools/call") {
        handleToolCall(id, params);
        return;
    }
    sendError(id, methodNotFound, "Method not found: " + echoedName(name));
}

void McpServer::handleOversizedLine(std::size_t limit)
{
    sendError(nullptr, invalidRequest,
              "Invalid Request: a message longer than " + std::to_string(limit) + " bytes is not read");
}

Json McpServer::initializeResult(const Json& params) const
{
    const auto& versions = supportedProtocolVersions();
    std::string version = versions.front();
    // A request for "2025-03-26" gets that version back; an unknown, missing or non-string version
    // leaves the newest in place.
    if (const auto requested = params.find("protocolVersion"); requested != params.end() && requested->is_string()) {
        for (const std::string& supported : versions) {
            if (*requested == supported)
                version = supported;
        }
    }
    return Json{{"protocolVersion", version},
                {"capabilities", {{"tools", {{"listChanged", false}}}}},
                {"serverInfo", {{"name", m_info.name}, {"version", m_info.version}}},
                {"instructions", m_info.instructions}};
}

void McpServer::handleToolCall(const Json& id, const Json& params)
{
    const auto name = params.find("name");
    if (name == params.end() || !name->is_string()) {
        sendError(id, invalidParams, "Invalid params: the tool name is missing");
        return;
    }
    const auto arguments = params.find("arguments");
    if (arguments != params.end() && !arguments->is_null() && !arguments->is_object()) {
        sendError(id, invalidParams, "Invalid params: arguments must be an object");
        return;
    }

    // Copies the id, name and arguments, because the parsed message belongs to handleLine and may
    // be gone when the work runs. The server itself is captured by pointer and must outlive the
    // call.
    auto work = [this, id, name = name->get<std::string>(),
                 arguments = arguments == params.end() ? Json() : *arguments] {
        ToolCallOutcome outcome;
        try {
            outcome = m_onToolCall(name, arguments);
        } catch (const std::exception& error) {
            outcome = ToolCallError{error.what()};
        }
        // A ToolCallError becomes a JSON-RPC error, while a result with isError set is still a
        // JSON-RPC success whose content describes the failure.
        if (const auto* failure = std::get_if<ToolCallError>(&outcome)) {
            sendError(id, internalError, failure->description);
            return;
        }
        const auto& result = std::get<CallToolResult>(outcome);
        Json answer{{"content", Json::array({Json{{"type", "text"}, {"text", result.text}}})}};
        if (result.isError)
            answer["isError"] = true;
        sendResult(id, std::move(answer));
    };
    if (runCall)
        runCall(std::move(work));
    else
        work();
}

void McpServer::sendResult(const Json& id, Json result)
{
    send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

void McpServer::sendError(const Json& id, int code, std::string message)
{
    send(Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", std::move(message)}}}});
}

// Without indentation, dump puts everything on one line and escapes line breaks inside strings,
// which newline-delimited output depends on.
void McpServer::send(const Json& message)
{
    if (!onOutput)
        return;
    // Texts from the application or the environment may hold broken UTF-8: replace it rather
    // than fail, so every request gets an answer.
    onOutput(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

} // namespace zelvio::bridge
