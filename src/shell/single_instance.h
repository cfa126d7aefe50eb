#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;

namespace zelvio {

// One application per user: the first `zelvio` listens on a per-user local socket, and a
// later one only asks it to bring its window back, then exits.
//
// The socket lives in a 0700 folder of the user's runtime folder and accepts only the same
// user. Main thread.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    explicit SingleInstance(QString socketPath = defaultSocketPath(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // $XDG_RUNTIME_DIR/zelvio/instance, else the cache folder's zelvio/instance.
    static QString defaultSocketPath();

    // Asks a running instance to show its window. True when one answered: this process
    // should then end. Waits at most `timeoutMs` (before the event loop runs).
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
