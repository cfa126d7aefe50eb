#pragma once

#include <QObject>
#include <QString>
#include <functional>

#include "core/result.h"

class QLocalServer;

namespace zelvio {

// One application per user: the first `zelvio` listens on a per-user local socket, and a
// later one only asks it to bring its window back, then exits.
//
// The socket lives in the user's private folder (checked like the hook server's: ours, 0700,
// no link) and only a socket of the same user is ever asked or taken over. Main thread.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // "instance" in the private folder that also holds the hook server's socket.
    static QString defaultSocketPath();

    // Whether this process may start here: the folder is ours and nothing of another user's
    // (or a link) holds the socket's place. A failure says why it must not.
    zelvio::Result<zelvio::Ok, QString> checkPlace() const;
    // Asks a running instance of this user to show its window. True when one answered: this
    // process should then end. Waits at most `timeoutMs` (before the event loop runs).
    bool activateRunningInstance(int timeoutMs = 1000);
    // Takes the socket for this process (replacing one left behind by a process that died).
    bool listen();
    bool isListening() const;
    QString socketPath() const { return m_socketPath; }

    // A later instance asked for the window.
    std::function<void()> onActivationRequested;

private:
    void handleConnection();

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};

} // namespace zelvio
