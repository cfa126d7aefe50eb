#include "sessions/pty/pty_manager.h"

#include "core/log_categories.h"
#include "core/main_thread.h"
#include "core/own_thread.h"
#include "sessions/pty/chunked_input.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <utility>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelvio {

// What one run of a child shares between the main thread and the run's threads: the
// reader/writer thread, the thread blocked in waitpid, and while stopping, the terminator.
// Each thread holds the run, so the descriptors stay open until the last of them is done.
struct PtyRun : std::enable_shared_from_this<PtyRun> {
    PtyRun(pid_t childPid, int master, int wake, const PTYManagerConfig& runConfig,
           PTYManager::OutputInterpreter outputInterpreter)
        : pid(childPid), masterFd(master), wakeFd(wake), config(runConfig), interpreter(std::move(outputInterpreter)) { }
    ~PtyRun()
    {
        ::close(masterFd);
        ::close(wakeFd);
    }

    // Called on the main thread from posted work; the owner checks that this run is current.
    void deliverToOwner()
    {
        if (owner)
            owner->handleOutputAvailable(shared_from_this());
    }
    void reportExitToOwner(int exitCode)
    {
        if (owner)
            owner->handleChildExit(shared_from_this(), exitCode);
    }

    void wake() const
    {
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wakeFd, &one, sizeof one);
    }

    const pid_t pid;
    const int masterFd;
    const int wakeFd;
    const PTYManagerConfig config;
    const PTYManager::OutputInterpreter interpreter; // reader thread only

    PTYManager* owner = nullptr; // main thread only

    std::mutex mutex;
    std::condition_variable childEnded;
    bool hasExited = false;
    int waitStatus = 0;
    bool stopRequested = false;
    std::deque<QByteArray> output; // read, not yet delivered
    qsizetype outputSize = 0;
    bool isDeliveryPosted = false;
    bool isReaderWaiting = false;
    std::deque<QByteArray> input; // queued for the child
};

namespace {

constexpr size_t kReadSize = 4096;

void postOutputAvailable(const std::shared_ptr<PtyRun>& run)
{
    postToMainThread([weak = std::weak_ptr<PtyRun>(run)] {
        if (const auto run = weak.lock())
            run->deliverToOwner();
    });
}

// A C string array for exec, built before fork: the child of a threaded process must not
// allocate.
struct CStringList {
    explicit CStringList(std::vector<std::string> items) : storage(std::move(items))
    {
        for (std::string& item : storage)
            pointers.push_back(item.data());
        pointers.push_back(nullptr);
    }
    char* const* data() { return pointers.data(); }

    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

void closeDescriptorsAbove2()
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3U, ~0U, 0U) == 0)
        return;
#endif
    const long limit = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
    for (long fd = 3; fd < limit; ++fd)
        ::close(int(fd));
}

// Runs in the forked child: only async-signal-safe calls from here on.
[[noreturn]] void execChild(int slaveFd, const char* executable, char* const* argv, char* const* envp,
                            const char* workingDirectory, const std::string& failureMessage)
{
    ::setsid();
    ::ioctl(slaveFd, TIOCSCTTY, 0);
    ::dup2(slaveFd, 0);
    ::dup2(slaveFd, 1);
    ::dup2(slaveFd, 2);
    // Nothing of the application's may reach the child: another session's terminal, the
    // hook server's socket, files. Signals the application ignores or blocks are restored.
    closeDescriptorsAbove2();
    struct sigaction defaultAction = {};
    defaultAction.sa_handler = SIG_DFL;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (::sigaction(signalNumber, &defaultAction, nullptr) == 0)
            continue;
        // glibc refuses the two real-time signals it keeps for itself; an ignored one would
        // still pass through exec, so reset it with the kernel call directly.
        struct {
            void (*handler)(int);
            unsigned long flags;
            void (*restorer)();
            unsigned long mask;
        } kernelAction = { SIG_DFL, 0, nullptr, 0 };
        ::syscall(SYS_rt_sigaction, signalNumber, &kernelAction, nullptr, sizeof(kernelAction.mask));
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    if (workingDirectory)
        [[maybe_unused]] int ignored = ::chdir(workingDirectory);
    // The program was resolved before the fork; without one there is nothing to run.
    if (executable)
        ::execve(executable, argv, envp);
    [[maybe_unused]] ssize_t ignored = ::write(2, failureMessage.data(), failureMessage.size());
    ::_exit(127);
}

struct OpenedTerminal {
    int master = -1;
    int slave = -1;
};

std::optional<OpenedTerminal> openTerminal(int cols, int rows)
{
    // Close-on-exec from the start: a program that another thread forks meanwhile never
    // inherits this terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return std::nullopt;
    char name[128] = {};
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        ::close(master);
        return std::nullopt;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        ::close(master);
        return std::nullopt;
    }
    struct termios settings = {};
    if (::tcgetattr(slave, &settings) == 0) {
        settings.c_iflag |= IUTF8; // line editing erases whole UTF-8 characters
        ::tcsetattr(slave, TCSANOW, &settings);
    }
    struct winsize size = {};
    size.ws_col = (unsigned short)std::clamp(cols, 0, 65535);
    size.ws_row = (unsigned short)std::clamp(rows, 0, 65535);
    ::ioctl(slave, TIOCSWINSZ, &size);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    return OpenedTerminal { master, slave };
}

void waitForChild(std::shared_ptr<PtyRun> run)
{
    int status = 0;
    pid_t result;
    do {
        result = ::waitpid(run->pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    if (result != run->pid) {
        qCCritical(lcPTY, "waitpid failed: errno=%d", errno);
        status = SIGKILL; // report the child as gone rather than leave the session hanging
    }
    {
        std::lock_guard lock(run->mutex);
        run->hasExited = true;
        run->waitStatus = status;
    }
    run->childEnded.notify_all();
    run->wake();
}

// Posted after the last delivery of output, so the owner sees all of it first.
void reportExit(const std::shared_ptr<PtyRun>& run)
{
    int status;
    {
        std::lock_guard lock(run->mutex);
        status = run->waitStatus;
    }
    const int exitCode = exitCodeFromWaitStatus(status);
    postToMainThread([weak = std::weak_ptr<PtyRun>(run), exitCode] {
        if (const auto run = weak.lock())
            run->reportExitToOwner(exitCode);
    });
}

void readAndWrite(std::shared_ptr<PtyRun> run)
{
    using Clock = std::chrono::steady_clock;
    std::optional<PendingInput> pending;
    Clock::time_point nextWriteAt = Clock::now();
    bool isReading = true;
    char buffer[kReadSize];

    for (;;) {
        bool hasExited;
        bool hasRoom;
        {
            std::lock_guard lock(run->mutex);
            if (run->stopRequested)
                return;
            hasExited = run->hasExited;
            hasRoom = run->outputSize < run->config.maxBufferedOutput;
            run->isReaderWaiting = isReading && !hasRoom;
            if (!isReading)
                run->input.clear();
            if (!pending && !run->input.empty()) {
                pending = PendingInput { std::move(run->input.front()) };
                run->input.pop_front();
            }
        }
        if (hasExited && !isReading) {
            reportExit(run);
            return;
        }

        const Clock::time_point now = Clock::now();
        int timeout = -1;
        bool wantsWrite = false;
        if (pending && isReading) {
            if (now >= nextWriteAt)
                wantsWrite = true;
            else
                timeout = int(std::chrono::ceil<std::chrono::milliseconds>(nextWriteAt - now).count());
        }
        const bool wantsRead = isReading && hasRoom;
        if (hasExited && wantsRead)
            timeout = 0; // the child is gone: take what is left, never wait for more

        pollfd fds[2] = {
            { run->wakeFd, POLLIN, 0 },
            { isReading ? run->masterFd : -1, short((wantsRead ? POLLIN : 0) | (wantsWrite ? POLLOUT : 0)), 0 },
        };
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            qCCritical(lcPTY, "poll failed: errno=%d", errno);
            isReading = false;
        }
        if (fds[0].revents & POLLIN) {
            uint64_t count;
            [[maybe_unused]] ssize_t ignored = ::read(run->wakeFd, &count, sizeof count);
        }

        if (wantsWrite && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            int error = 0;
            const auto result = writeNextChunk(*pending, [&](const char* data, size_t length) -> ssize_t {
                const ssize_t written = ::write(run->masterFd, data, length);
                return written < 0 ? -errno : written;
            }, &error);
            switch (result) {
            case ChunkResult::Finished:
                pending.reset();
                break;
            case ChunkResult::Wrote:
                nextWriteAt = Clock::now() + run->config.chunkPause;
                break;
            case ChunkResult::Full:
                nextWriteAt = Clock::now() + run->config.fullPause;
                break;
            case ChunkResult::Failed:
                qCCritical(lcPTY, "write error: errno=%d", error);
                pending.reset();
                break;
            }
        }

        bool isDrained = !isReading;
        if (wantsRead && (ready == 0 || (fds[1].revents & (POLLIN | POLLHUP | POLLERR)))) {
            // Read until the terminal is empty or the buffer full; one post per batch, so a
            // flood costs the main thread one event per delivery, not one per read.
            for (;;) {
                const ssize_t count = ::read(run->masterFd, buffer, sizeof buffer);
                if (count > 0) {
                    bool isStopped = false;
                    bool isFull = false;
                    auto enqueue = [&] {
                        std::lock_guard lock(run->mutex);
                        if (run->stopRequested) {
                            isStopped = true;
                            return;
                        }
                        auto& output = run->output;
                        if (output.empty() || output.back().size() + count > run->config.maxDeliveryBytes)
                            output.emplace_back();
                        output.back().append(buffer, count);
                        run->outputSize += count;
                        if (!run->isDeliveryPosted) {
                            run->isDeliveryPosted = true;
                            postOutputAvailable(run);
                        }
                        isFull = run->outputSize >= run->config.maxBufferedOutput;
                    };
                    {
                        // A stopped run's output goes nowhere, not even to the screen.
                        std::lock_guard lock(run->mutex);
                        if (run->stopRequested)
                            return;
                    }
                    // The run's lock is not held here: the interpreter takes its own first.
                    QByteArray answers;
                    if (run->interpreter)
                        answers = run->interpreter(buffer, size_t(count), enqueue);
                    else
                        enqueue();
                    if (isStopped)
                        return;
                    if (!answers.isEmpty()) {
                        std::lock_guard lock(run->mutex);
                        run->input.push_back(answers);
                    }
                    if (isFull)
                        break;
                    continue;
                }
                if (count < 0 && errno == EINTR)
                    continue;
                if (count < 0 && errno == EAGAIN) {
                    isDrained = true;
                    break;
                }
                // End of file, or EIO once every holder of the terminal's other side has
                // closed it: nothing more will come. The exit report waits for waitpid.
                isReading = false;
                isDrained = true;
                break;
            }
        }

        if (hasExited && isDrained) {
            reportExit(run);
            return;
        }
    }
}

void terminateChild(std::shared_ptr<PtyRun> run, pid_t foregroundGroup)
{
    const pid_t pid = run->pid;
    const bool hasOtherForeground = foregroundGroup > 0 && foregroundGroup != pid;
    ::kill(-pid, SIGTERM);
    if (hasOtherForeground)
        ::kill(-foregroundGroup, SIGTERM);
    std::unique_lock lock(run->mutex);
    const bool ended = run->childEnded.wait_for(lock, run->config.killTimeout, [&] { return run->hasExited; });
    lock.unlock();
    if (ended)
        return;
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    if (hasOtherForeground)
        ::kill(-foregroundGroup, SIGKILL);
}

} // namespace

int exitCodeFromWaitStatus(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSTOPPED(status))
        return -1;
    return -WTERMSIG(status);
}

PTYManager::PTYManager(PTYManagerConfig config) : m_config(config)
{
    // One piece of output per pass of the event loop: a timer, unlike posted events, lets
    // painting, input and other timers run between the pieces of a flood.
    m_pump.setInterval(0);
    QObject::connect(&m_pump, &QTimer::timeout, [this] { pumpOutput(); });
}

PTYManager::~PTYManager()
{
    stop();
    if (m_run)
        m_run->owner = nullptr;
}

int PTYManager::masterFd() const
{
    return m_isRunning && m_run ? m_run->masterFd : -1;
}

bool PTYManager::start(const QString& executable, const QStringList& arguments,
                       const std::optional<EnvironmentMap>& environment,
                       const std::optional<QString>& workingDirectory, int cols, int rows)
{
    if (m_isRunning)
        return false;

    const EnvironmentMap childEnv = childEnvironment(environment,
                                                     environment ? EnvironmentMap() : processEnvironment(),
                                                     currentHostName());
    std::vector<std::string> envItems;
    for (auto it = childEnv.begin(); it != childEnv.end(); ++it)
        envItems.push_back((it.key() + QLatin1Char('=') + it.value()).toStdString());
    std::vector<std::string> argItems { executable.toStdString() };
    for (const QString& argument : arguments)
        argItems.push_back(argument.toStdString());
    CStringList envp(std::move(envItems));
    CStringList argv(std::move(argItems));
    // A bare name is looked up on the child's PATH here, before the fork and the change of
    // folder, and never in the session's folder.
    const std::optional<QString> resolved = programForExecutable(
        executable, childEnv.contains(QStringLiteral("PATH")) ? childEnv.value(QStringLiteral("PATH"))
                                                              : QStringLiteral("/usr/local/bin:/usr/bin:/bin"));
    if (!resolved)
        qCWarning(lcPTY, "Program not found on PATH: %s", qPrintable(executable));
    const std::string program = resolved ? resolved->toStdString() : std::string();
    const std::string directory = workingDirectory ? workingDirectory->toStdString() : std::string();
    const std::string failureMessage = "zelvio: cannot run " + executable.toStdString() + "\r\n";

    const auto terminal = openTerminal(cols, rows);
    const int eventFd = terminal ? ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK) : -1;
    if (!terminal || eventFd < 0) {
        qCCritical(lcPTY, "Error in forkpty: %d", errno);
        if (terminal) {
            ::close(terminal->master);
            ::close(terminal->slave);
        }
        return false;
    }

    // No signal handler of the application may run in the child before it resets them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::fork();
    if (pid == 0)
        execChild(terminal->slave, resolved ? program.c_str() : nullptr, argv.data(), envp.data(),
                  workingDirectory ? directory.c_str() : nullptr, failureMessage);
    const int forkError = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(terminal->slave);
    if (pid < 0) {
        qCCritical(lcPTY, "Error in forkpty: %d", forkError);
        ::close(terminal->master);
        ::close(eventFd);
        return false;
    }

    auto run = std::make_shared<PtyRun>(pid, terminal->master, eventFd, m_config, m_interpreter);
    run->owner = this;
    m_pendingExitCode.reset();
    if (m_run)
        m_run->owner = nullptr;
    m_run = run;
    m_childPid = pid;
    m_isRunning = true;
    runOnOwnThread(QStringLiteral("pty.read.%1").arg(pid), [run] { readAndWrite(run); });
    runOnOwnThread(QStringLiteral("pty.wait.%1").arg(pid), [run] { waitForChild(run); });
    return true;
}

void PTYManager::write(const QByteArray& bytes)
{
    if (!m_isRunning || !m_run) {
        qCCritical(lcPTY, "write failed: not running or invalid fd");
        return;
    }
    if (bytes.isEmpty())
        return;
    {
        std::lock_guard lock(m_run->mutex);
        m_run->input.push_back(bytes);
    }
    m_run->wake();
}

void PTYManager::resize(int cols, int rows)
{
    if (!m_isRunning || !m_run || cols < 1 || rows < 1)
        return;
    struct winsize size = {};
    size.ws_col = (unsigned short)std::min(cols, 65535);
    size.ws_row = (unsigned short)std::min(rows, 65535);
    ::ioctl(m_run->masterFd, TIOCSWINSZ, &size);
}

void PTYManager::stop()
{
    if (!m_isRunning || !m_run)
        return;
    m_isRunning = false;
    m_pump.stop();
    m_pendingExitCode.reset();
    const std::shared_ptr<PtyRun> run = std::move(m_run);
    m_childPid = -1;
    run->owner = nullptr;
    // A login shell with job control runs the agent in a process group of its own; that
    // group is the terminal's foreground group and must be stopped too.
    const pid_t foregroundGroup = ::tcgetpgrp(run->masterFd);
    {
        std::lock_guard lock(run->mutex);
        run->stopRequested = true;
    }
    run->wake();
    runOnOwnThread(QStringLiteral("pty.stop.%1").arg(run->pid), [run, foregroundGroup] { terminateChild(run, foregroundGroup); });
}

QByteArray PTYManager::takeUndelivered()
{
    if (!m_run || !m_isRunning)
        return {};
    QByteArray bytes;
    bool wakeReader = false;
    {
        std::lock_guard lock(m_run->mutex);
        for (QByteArray& chunk : m_run->output)
            bytes += chunk;
        m_run->output.clear();
        m_run->outputSize = 0;
        wakeReader = std::exchange(m_run->isReaderWaiting, false);
    }
    if (wakeReader)
        m_run->wake();
    return bytes;
}

void PTYManager::handleOutputAvailable(const std::shared_ptr<PtyRun>& run)
{
    if (run != m_run || !m_isRunning)
        return;
    if (!m_pump.isActive())
        m_pump.start();
}

void PTYManager::handleChildExit(const std::shared_ptr<PtyRun>& run, int exitCode)
{
    if (run != m_run || !m_isRunning)
        return;
    // Output always reaches the owner before the end of the program that wrote it.
    m_pendingExitCode = exitCode;
    if (!m_pump.isActive())
        m_pump.start();
}

void PTYManager::pumpOutput()
{
    const std::shared_ptr<PtyRun> run = m_run;
    if (!run || !m_isRunning) {
        m_pump.stop();
        return;
    }
    QByteArray chunk;
    bool wakeReader = false;
    {
        std::lock_guard lock(run->mutex);
        if (!run->output.empty()) {
            chunk = std::move(run->output.front());
            run->output.pop_front();
            run->outputSize -= chunk.size();
            if (run->isReaderWaiting) {
                run->isReaderWaiting = false;
                wakeReader = true;
            }
        } else {
            run->isDeliveryPosted = false;
        }
    }
    if (wakeReader)
        run->wake();
    if (!chunk.isEmpty()) {
        if (onData)
            onData(chunk); // may stop or destroy this manager: nothing after it
        return;
    }
    m_pump.stop();
    if (!m_pendingExitCode)
        return;
    const int exitCode = *std::exchange(m_pendingExitCode, std::nullopt);
    m_isRunning = false;
    run->owner = nullptr;
    m_run.reset();
    if (onExit)
        onExit(exitCode);
}

} // namespace zelvio
