#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zelvio::bridge {

// The application's per-run token, which every request to its hook endpoint must carry in
// the header "X-Zelvio-Token". The application puts it into the environment of the agents
// it starts and writes it to a file in its private folder for everyone else.
class HookToken {
public:
    static constexpr const char* headerName = "X-Zelvio-Token";

    // Looks up one environment variable; nullopt when it is not set.
    using Environment = std::function<std::optional<std::string>(const char* name)>;
    static Environment processEnvironment();

    static constexpr const char* fileName = "hook-token";

    // ZELVIO_HOOK_TOKEN when it is set and usable, else the token file in the application's
    // private `folder` (the one whose socket the token goes to); the empty text when neither
    // holds one. Read afresh on every call: the application writes a new token each time it
    // starts.
    static std::string read(const Environment& environment, const std::string& folder);

    // A token goes verbatim into a header line, so anything but visible ASCII (a line break
    // above all) would let it reshape the request.
    static bool isUsable(std::string_view token);
};

} // namespace zelvio::bridge
