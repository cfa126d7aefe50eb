#pragma once

#include <QString>

#include "core/result.h"

class QProcessEnvironment;

// Where Zelvio and its own helpers (the hook scripts, ZelvioMCP) meet: a folder that only
// this user can enter, holding the per-run token and the hook server's Unix domain socket.
// Nobody else can create, replace or listen on anything in it, which a fixed TCP port on the
// loopback interface cannot promise: any local program may bind that first.
class HookChannel {
public:
    HookChannel() = delete;

    static constexpr const char* socketName = "hook.sock";

    // $XDG_RUNTIME_DIR/zelvio, else $XDG_CACHE_HOME/zelvio, else ~/.cache/zelvio.
    static QString privateFolder();
    static QString privateFolder(const QProcessEnvironment& environment);
    // The hook server's socket in that folder.
    static QString defaultSocketPath();

    // Opens `folder`, made 0700 when missing, after checking that it is a real folder (not a
    // link to one) owned by this user, and narrows it to 0700: otherwise a secret would land
    // where someone else can read it, or our chmod would open up a folder we were pointed at.
    // Returns the open descriptor, which the caller closes.
    static zelvio::Result<int, QString> openPrivateFolder(const QString& folder);
};
