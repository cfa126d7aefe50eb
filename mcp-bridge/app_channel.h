#pragma once

#include "hook_token.h"

#include <string>
#include <variant>
#include <vector>

namespace zelvio::bridge {

// Where the running application listens: a Unix domain socket in the user's private Zelvio
// folder, beside its token file. The bridge finds it from the environment's folders alone,
// so a bridge registered by hand, without any Zelvio variable, reaches the app too.
class AppChannel {
public:
    static constexpr const char* socketName = "hook.sock";

    struct Location {
        std::string folder;       // the private folder, where the token file is
        std::string socketPath;
    };

    // $XDG_RUNTIME_DIR/zelvio, then $XDG_CACHE_HOME (else ~/.cache)/zelvio: where the
    // application puts its folder, most likely first.
    static std::vector<std::string> candidateFolders(const HookToken::Environment& environment);

    // The first candidate that is a private folder of this user with a socket in it; else
    // why none is usable.
    static std::variant<Location, std::string> locate(const HookToken::Environment& environment);

    // Empty when `folder` is a real folder (not a link) of this user that nobody else may
    // enter; else the reason. Anyone who can enter it could put a socket of their own there
    // and receive the token.
    static std::string privateFolderProblem(const std::string& folder);
};

} // namespace zelvio::bridge
