#pragma once

#include "app_channel.h"
#include "hook_token.h"
#include "http_client.h"
#include "json.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zelvio::bridge {

// Posts one bridge action to the running application ("POST /mcp-action" on the socket in
// its private folder, see AppChannel) and returns its JSON reply. A plain value, made afresh
// for every tool call.
class IPCClient {
public:
    struct IPCError {
        enum class Kind {
            RequestFailed,   // an answer outside 200-299
            Transport,       // the request could not be sent: no app, refused, not this user's
            NoAnswer,        // sent, but no usable answer came back: timed out, reset, malformed
            Serialization,   // the request body cannot be written as JSON
        };
        Kind kind;
        std::string description;
    };
    using Outcome = std::variant<Json, IPCError>;

    static constexpr const char* requestFailedDescription = "IPC request to Zelvio app failed";
    static constexpr const char* noAnswerDescription = "the app did not answer; the action may have run";
    static constexpr int attempts = 3;

    // `environment` names the folders where the application may listen (see AppChannel).
    explicit IPCClient(std::string sessionId, HookToken::Environment environment = HookToken::processEnvironment());

    const std::string& sessionId() const { return m_sessionId; }

    // Sends the payload with "action" and "session_id" set. Only a request that could not be
    // sent at all is tried again (three attempts in all); once it went out, any answer or its
    // absence is final, since the application may have acted on it. Returns the reply object
    // (empty when a 2xx body is not a JSON object) or the error.
    Outcome send(std::string_view action, Json payload) const;

    // Seams for tests: where the application listens, how a request travels, how the pause
    // between attempts passes, where the token comes from (given the application's private
    // folder), and how long one attempt may take.
    std::function<std::variant<AppChannel::Location, std::string>()> locateApp;
    std::function<HttpOutcome(const HttpRequest&)> transport = &HttpClient::send;
    std::function<void(std::chrono::milliseconds)> pause;
    std::function<std::string(const std::string& folder)> token;
    std::chrono::milliseconds timeout{5000};

private:
    std::string m_sessionId;
    HookToken::Environment m_environment;
};

} // namespace zelvio::bridge
