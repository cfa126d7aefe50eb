#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvio::bridge {

// The application's per-run token, which every request to its hook endpoint must carry in
// the header "X-Zelvio-Token". The application puts it into the environment of the agents
// it starts and writes it to a private file for everyone else.
class HookToken {
public:
    static constexpr const char* headerName = "X-Zelvio-Token";

    // Looks up one environment variable; nullopt when it is not set.
    using Environment = std::function<std::optional<std::string>(const char* name)>;
    static Environment processEnvironment();

    // Where the application may have written the token, most likely first:
    // $XDG_RUNTIME_DIR/zelvio/hook-token, then $XDG_CACHE_HOME (else ~/.cache)/zelvio/hook-token.
    static std::vector<std::string> candidateFiles(const Environment& environment);

    // ZELVIO_HOOK_TOKEN when it is set and usable, else the first usable token file; the
    // empty text when there is none. Read afresh on every call: the application writes a new
    // token each time it starts.
    static std::string read(const Environment& environment = processEnvironment());

    // A token goes verbatim into a header line, so anything but visible ASCII (a line break
    // above all) would let it reshape the request.
    static bool isUsable(std::string_view token);
};

} // namespace zelvio::bridge
