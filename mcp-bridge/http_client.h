#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zelvio::bridge {

struct HttpRequest {
    std::string socketPath;   // the Unix domain socket the application listens on
    std::string method = "POST";
    std::string path = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The whole exchange (connect, send, read the reply) must finish within this time.
    std::chrono::milliseconds timeout{5000};
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

struct HttpFailure {
    std::string description;
    // Some of the request reached the peer before the failure: it may have been acted on.
    bool requestSent = false;
};

using HttpOutcome = std::variant<HttpResponse, HttpFailure>;

// A minimal blocking HTTP/1.1 client over one Unix domain socket connection per request. It
// sends nothing to a listener run by another user (the request carries the app's token),
// and blocks only the calling thread, never longer than the request's time-out.
class HttpClient {
public:
    static HttpOutcome send(const HttpRequest& request);
};

} // namespace zelvio::bridge
