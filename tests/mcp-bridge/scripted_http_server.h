#pragma once

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelvio::bridge::test {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;   // names in lower case
    std::string body;

    // The body as JSON (objects compare regardless of member order); null when it is not JSON.
    nlohmann::json json() const;
};

// What the server does with one connection once it has read the request.
struct ScriptedReply {
    std::vector<std::string> pieces;                  // sent in order, `pauseBetween` apart
    std::chrono::milliseconds pauseBetween{0};
    std::shared_future<void> gate;                    // when valid, waited for before replying

    // The application's own form of an answer.
    static ScriptedReply json(int status, const std::string& body);
    static ScriptedReply raw(std::string bytes);
    static ScriptedReply closeWithoutReply();
};

// An HTTP server standing in for the application, on a Unix domain socket in a private
// folder laid out as the application's (<runtime>/zelvio/hook.sock): it records every
// request and answers with the next scripted reply (or `fallback` once the script has run
// out). Each connection is served on its own thread; everything is joined on destruction.
class ScriptedHttpServer {
public:
    ScriptedHttpServer();
    ~ScriptedHttpServer();

    // What XDG_RUNTIME_DIR must name for a client to find this server.
    const std::string& runtimeDir() const { return m_runtimeDir; }
    std::string folder() const { return m_runtimeDir + "/zelvio"; }
    std::string socketPath() const { return folder() + "/hook.sock"; }
    // An environment in which only XDG_RUNTIME_DIR is set, to this server's.
    std::function<std::optional<std::string>(const char*)> environment() const;

    void enqueue(ScriptedReply reply);
    std::function<ScriptedReply(const RecordedRequest&)> fallback;

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;

    // Releases every gated reply; the destructor does it too.
    void openGates();
    std::shared_future<void> gate() const { return m_gate; }

    // A fresh runtime folder whose private folder holds a socket that nobody listens on
    // (bound once, then closed).
    static std::string runtimeDirWithoutListener();
    // Makes <runtime>/zelvio, owner only; returns <runtime>.
    static std::string makeRuntimeDir();

private:
    void acceptLoop();
    void serve(int fd);

    int m_listenFd = -1;
    std::string m_runtimeDir;
    std::atomic<bool> m_stopping{false};
    std::promise<void> m_gatePromise;
    std::shared_future<void> m_gate;
    bool m_gateOpen = false;
    mutable std::mutex m_mutex;
    std::vector<ScriptedReply> m_script;
    std::size_t m_nextReply = 0;
    std::vector<RecordedRequest> m_requests;
    std::vector<std::thread> m_connections;
    std::thread m_acceptThread;
};

} // namespace zelvio::bridge::test
