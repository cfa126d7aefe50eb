#pragma once

#include <QByteArray>
#include <QString>

class QProcessEnvironment;

#include "core/result.h"

namespace zelvio {

// The per-run secret that every request to the hook server must carry. The application
// makes one at start, writes it where the hook scripts and the bridge find it, and puts it
// into the prepared environment of each program it starts (never into its own: changing the
// process environment while other threads run races with their getenv calls).
class HookToken {
public:
    HookToken() = delete;

    static constexpr const char* environmentVariable = "ZELVIO_HOOK_TOKEN";
    static constexpr const char* headerName = "X-Zelvio-Token";

    // 256 random bits from the system's secure generator, as 64 lower-case hex digits.
    static QByteArray generate();

    // $XDG_RUNTIME_DIR/zelvio/hook-token, else $XDG_CACHE_HOME/zelvio/hook-token, else
    // ~/.cache/zelvio/hook-token.
    static QString defaultPath();
    static QString defaultPath(const QProcessEnvironment& environment);

    // Writes the token to `path`: the folder is made (or narrowed to) 0700 and must be a real
    // folder of this user, not a link; the file is replaced atomically (a link in its place is
    // replaced, not followed) and is 0600.
    static zelvio::Result<zelvio::Ok, QString> write(const QByteArray& token, const QString& path = defaultPath());

    // The token in the environment, else the one in the file; empty when neither holds a
    // well-formed token.
    static QByteArray read(const QString& path = defaultPath());
    // The same with the environment's value given.
    static QByteArray read(const QString& path, const QByteArray& environmentValue);

    // Generates a token and writes it to the default file. Returns the token, which the
    // caller hands to the hook server and to whatever prepares its children's environment;
    // a failed write is logged and the token still works for children and the server.
    static QByteArray establish();

    static bool isWellFormed(const QByteArray& token);

    // Compares in time independent of where the two differ.
    static bool constantTimeEquals(const QByteArray& a, const QByteArray& b);
};

} // namespace zelvio
