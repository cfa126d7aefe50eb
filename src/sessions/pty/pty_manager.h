#pragma once

#include "sessions/pty/child_environment.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

namespace zelvio {

struct PtyRun;

struct PTYManagerConfig {
    // How long a stopped child has to end after SIGTERM before it gets SIGKILL.
    std::chrono::milliseconds killTimeout { 5000 };
    // Pause after each piece of input, and while the terminal's input buffer is full.
    std::chrono::microseconds chunkPause { 1000 };
    std::chrono::milliseconds fullPause { 10 };
    // Output handed to onData in one call at most; the rest follows in later event-loop
    // passes, so a flood of output never holds the main thread for long.
    qsizetype maxDeliveryBytes = 16 * 1024;
    // Output read but not yet delivered; beyond this the reader waits, which slows a
    // flooding child down instead of filling memory.
    qsizetype maxBufferedOutput = 1024 * 1024;
};

// Runs one child program on a pseudo-terminal of its own. Output is read on a thread of the
// run and delivered on the main thread; input is written by that thread too, so no call here
// blocks the caller. At most one child runs at a time; after a stop or an exit report the
// manager can be started again at once, while the old child is still being ended.
class PTYManager {
public:
    explicit PTYManager(PTYManagerConfig config = {});
    ~PTYManager();

    PTYManager(const PTYManager&) = delete;
    PTYManager& operator=(const PTYManager&) = delete;

    // Starts `executable` (a path, or a bare program name looked up on the child's PATH alone,
    // see programForExecutable()) with `arguments`
    // (without the program name). Without `environment` the child gets the application's
    // environment; see childEnvironment() for what is always set. False when a child already
    // runs or the terminal could not be made.
    bool start(const QString& executable, const QStringList& arguments,
               const std::optional<EnvironmentMap>& environment,
               const std::optional<QString>& workingDirectory, int cols, int rows);

    // Queues bytes for the child's input, written in pieces of at most 1024 bytes in order.
    void write(const QByteArray& bytes);

    // Sets the terminal's window size; ignored unless running and both values are at least 1.
    void resize(int cols, int rows);

    // Ends the child: SIGTERM to its process group and the terminal's foreground group,
    // SIGKILL after the kill timeout. No exit report follows.
    void stop();

    // The output read and not yet handed to onData, taken now: onData will not get it.
    QByteArray takeUndelivered();

    bool isRunning() const { return m_isRunning; }
    pid_t childPid() const { return m_childPid; }
    int masterFd() const;

    // Called on the reader thread with each piece of output as it is read. It must call
    // `enqueue` once, which queues the piece for onData, and may hold a lock of its own
    // meanwhile, so whoever takes that lock sees the piece both interpreted and queued (see
    // takeUndelivered()). Returns bytes for the child's input (a terminal's answers to
    // queries), queued after what is already queued. Runs that start later use it; the
    // function may outlive the manager, for as long as the run's threads do.
    using OutputInterpreter
        = std::function<QByteArray(const char* bytes, size_t length, const std::function<void()>& enqueue)>;
    void setOutputInterpreter(OutputInterpreter interpreter) { m_interpreter = std::move(interpreter); }

    // Each piece of the child's output, on the main thread.
    std::function<void(const QByteArray&)> onData;
    // Once per run when the child ended by itself: its exit status, or the negated signal
    // number that killed it; on the main thread, after all of its output.
    std::function<void(int exitCode)> onExit;

private:
    friend struct PtyRun;
    void handleOutputAvailable(const std::shared_ptr<PtyRun>& run);
    void handleChildExit(const std::shared_ptr<PtyRun>& run, int exitCode);
    void pumpOutput();

    PTYManagerConfig m_config;
    OutputInterpreter m_interpreter;
    QTimer m_pump;
    std::optional<int> m_pendingExitCode;
    std::shared_ptr<PtyRun> m_run;
    pid_t m_childPid = -1;
    bool m_isRunning = false;
};

// The exit code reported for a waitpid() status: the exit status, -1 for a stopped child,
// or the negated number of the signal that ended it.
int exitCodeFromWaitStatus(int status);

} // namespace zelvio
