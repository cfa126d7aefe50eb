#include "ipc_client.h"

#include "json_nesting.h"

#include <thread>

namespace zelvio::bridge {

IPCClient::IPCClient(std::string sessionId, HookToken::Environment environment)
    : pause([](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); })
    , m_sessionId(std::move(sessionId))
    , m_environment(std::move(environment))
{
    locateApp = [environment = m_environment] { return AppChannel::locate(environment); };
    token = [environment = m_environment](const std::string& folder) { return HookToken::read(environment, folder); };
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

    IPCError lastError{IPCError::Kind::Transport, {}};
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (attempt > 1 && pause)
            pause(std::chrono::milliseconds(500 * (attempt - 1)));

        // Looked up on every attempt: the application may be starting meanwhile.
        const auto located = locateApp ? locateApp() : AppChannel::locate(m_environment);
        if (const auto* problem = std::get_if<std::string>(&located)) {
            lastError = {IPCError::Kind::Transport, "Cannot reach the Zelvio app: " + *problem};
            continue;
        }
        const auto& location = std::get<AppChannel::Location>(located);

        HttpRequest request;
        request.socketPath = location.socketPath;
        request.path = "/mcp-action";
        request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
        if (const std::string secret = token ? token(location.folder) : std::string(); HookToken::isUsable(secret))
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
        // A body that is not a JSON object carries no error, so it reads as an empty reply.
        Json reply = exceedsJsonNesting(response.body) ? Json() : Json::parse(response.body, nullptr, false);
        if (!reply.is_object())
            return Json::object();
        return reply;
    }
    return lastError;
}

} // namespace zelvio::bridge
