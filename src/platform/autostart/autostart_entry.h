#pragma once

#include "core/result.h"

#include <QString>

namespace zelvio {

// The XDG autostart entry that starts the application hidden when the user logs in:
// "$XDG_CONFIG_HOME/autostart/zelvio.desktop". Written whole through a temporary file and a
// rename, so a session manager never reads half an entry; removed with one unlink.
class AutostartEntry {
public:
    // `path` empty: the default entry; `program` empty: the running program when it is
    // called "zelvio", else "zelvio" found on the PATH.
    explicit AutostartEntry(QString path = {}, QString program = {});

    static QString defaultPath();

    QString path() const { return m_path; }
    // The Exec line of the entry: the program, quoted where it needs quoting, and "--hidden".
    QString execLine() const;
    QByteArray desktopEntry() const;

    bool isEnabled() const;
    // Writes or removes the entry; the error text says what failed.
    Result<Ok, QString> setEnabled(bool enabled) const;

private:
    QString m_path;
    QString m_program;
};

} // namespace zelvio
