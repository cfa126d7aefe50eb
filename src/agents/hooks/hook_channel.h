#pragma once

#include <QByteArray>
#include <QString>

#include "core/result.h"

class QProcessEnvironment;

namespace zelvio {

// Where Zelvio and its own helpers (the hook scripts, ZelvioMCP, Claude Code's per-session
// settings and bridge registration) meet: a folder that only this user can enter, holding the
// per-run token, the sockets and every file Zelvio hands to an agent. Nobody else can create,
// replace or listen on anything in it, which a fixed TCP port on the loopback interface, or a
// file in a folder others can write, cannot promise.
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
    // link to one) owned by this user, in a parent that others cannot rename it out of (not
    // writable by them, or sticky like /tmp), and narrows it to 0700: otherwise a secret would
    // land where someone else can read it or swap it, or our chmod would open up a folder we
    // were pointed at. Returns the open descriptor, which the caller closes.
    static zelvio::Result<int, QString> openPrivateFolder(const QString& folder);

    // Writes `bytes` as `name` in the checked `folder` (created as above) with `mode`: a fresh
    // file made exclusively and renamed over the old one, so a link or another user's file in
    // its place is replaced, never followed or kept. Answers the file's path.
    static zelvio::Result<QString, QString> writePrivateFile(const QString& folder, const QString& name,
                                                             const QByteArray& bytes, int mode = 0600);

    // Nothing at `path`, or an entry this user owns (a leftover of ours, which its taker
    // replaces without following it). A socket (or anything else) of another user's in the
    // private folder means someone with more rights than ours listens in our place: whoever
    // talks to it hands over the token and what the agents report.
    static zelvio::Result<zelvio::Ok, QString> checkOwnSocket(const QString& path);
};

} // namespace zelvio
