#include "ipc_client.h"

#include "hook_token.h"
#include "json_nesting.h"

#include <algorithm>
#include <charconv>
#include <thread>

namespace zelvio::bridge {

IPCClient::IPCClient(std::string port, std::string sessionId)
    : pause([](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); })
    , token([] { return HookToken::read(); })
    , m_port(std::move(port))
    , m_sessionId(std::move(sessionId))
{
}

std::optional<std::uint16_t> IPCClient::parsePort(std::string_view text)
{
    if (text.empty() || text.size() > 5
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

IPCClient::Outcome IPCClient::send(std::string_view action, Json payload) const
{
    payload["action"] = action;
    payload["session_id"] = m_sessionId;

    std::string body;
    try {
        body = payload.dump();
    } catch (const Json::exception& error) {
        return IPCError{IPCError::Kind::Serialization, std::string("cannot encode the request: ") + error.what()};
    }

    const auto port = parsePort(m_port);
    if (!port) {
        // Quoted as JSON so that a stray control character shows instead of acting.
        const std::string shown = Json(m_port).dump(-1, ' ', false, Json::error_handler_t::replace);
        return IPCError{IPCError::Kind::InvalidPort, "ZELVIO_IPC_PORT " + shown + " is not a TCP port number"};
    }

    IPCError lastError{IPCError::Kind::Transport, {}};
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (attempt > 1 && pause)
            pause(std::chrono::milliseconds(500 * (attempt - 1)));

        HttpRequest request;
        request.port = *port;
        request.path = "/mcp-action";
        request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
        if (const std::string secret = token ? token() : std::string(); HookToken::isUsable(secret))
            request.headers.emplace_back(HookToken::headerName, secret);
        request.body = body;
        request.timeout = timeout;

        const HttpOutcome outcome = transport(request);
        if (const auto* failure = std::get_if<HttpFailure>(&outcome)) {
            // Only a request that never left is safe to send again: "create_task" sent twice
            // makes two tasks.
            if (failure->requestSent)
                return IPCError{IPCError::Kind::NoAnswer, noAnswerDescription};
            lastError = {IPCError::Kind::Transport, "Cannot reach the Zelvio app: " + failure->description};
            continue;
        }
        const auto& response = std::get<HttpResponse>(outcome);
        if (response.status < 200 || response.status > 299)
            return IPCError{IPCError::Kind::RequestFailed, requestFailedDescription};
        // The application has taken the action: never send it again, whatever the body says.
        Json reply = exceedsJsonNesting(response.body) ? Json() : Json::parse(response.body, nullptr, false);
        if (!reply.is_object())
            return IPCError{IPCError::Kind::InvalidReply, "the Zelvio app sent a reply that is not a JSON object"};
        return reply;
    }
    return lastError;
}

} // namespace zelvio::bridge
