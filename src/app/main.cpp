// The program entry: `zelvio` starts the desktop application (or brings the running one's
// window back), `zelvio --hidden` starts it without showing the window (the autostart entry
// uses it), `zelvio --version` prints the version and `zelvio --help` the usage, both
// without a display.

#include "agents/hooks/hook_channel.h"
#include "agents/hooks/hook_token.h"
#include "shell/single_instance.h"
#include "shell/zelvio_app.h"

#include "core/log_categories.h"
#include "core/own_thread.h"
#include "core/process_shutdown.h"

#include <QApplication>
#include <QThreadPool>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written by the signal handler, read on the main thread.
int terminationSignalPipe[2] = { -1, -1 };

// A logout, a shutdown or Ctrl+C in the terminal that started `zelvio` ends it as the Quit
// command does, without asking: the running sessions are recorded for the next start, the
// agents are stopped and the status is 0. The handler only wakes the event loop.
void quitOnTerminationSignals(zelvio::ZelvioApp& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, terminationSignalPipe) != 0) {
        std::perror("zelvio: termination signals stay unhandled");
        return;
    }
    struct sigaction action {};
    action.sa_handler = [](int signal) {
        const int savedErrno = errno;
        const char byte = char(signal);
        [[maybe_unused]] const ssize_t written = ::write(terminationSignalPipe[0], &byte, 1);
        errno = savedErrno;
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : { SIGTERM, SIGHUP, SIGINT })
        ::sigaction(signal, &action, nullptr);

    auto* notifier = new QSocketNotifier(terminationSignalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char bytes[16];
        ssize_t count = 0;
        int signal = 0;
        while ((count = ::read(terminationSignalPipe[1], bytes, sizeof bytes)) > 0)
            signal = bytes[count - 1];
        // An end that nobody asked for in the window must leave a trace in the log.
        qCInfo(lcPlatformServices, "Quitting on signal %d (%s)", signal, ::strsignal(signal));
        app.quitWithoutAsking();
    });
}

} // namespace

int main(int argc, char** argv)
{
    bool startHidden = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: zelvio [--hidden] [--version] [--help]\n"
                        "Drives command-line coding agents and shells by voice.\n\n"
                        "  --hidden   start without showing the window (the window comes back when\n"
                        "             zelvio is run again)\n"
                        "  --version  print the version and exit\n"
                        "  --help     print this help and exit\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zelvio %s\n", ZELVIO_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--hidden") == 0)
            startHidden = true;
    }

    QApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zelvio"));
    QCoreApplication::setApplicationName(QStringLiteral("Zelvio"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZELVIO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("zelvio"));

    zelvio::SingleInstance instance;
    // A private folder that is not ours alone, or another user's socket where ours go, means
    // someone could take the token and every event: nothing starts beside them.
    for (const auto& place : { instance.checkPlace(), zelvio::HookChannel::checkOwnSocket(zelvio::HookChannel::defaultSocketPath()) }) {
        if (!place) {
            qCCritical(lcPlatformServices).noquote() << QStringLiteral("Not starting: %1").arg(place.error());
            return 1;
        }
    }
    if (instance.activateRunningInstance())
        return 0;
    instance.listen();

    // Threads of the global pool (QtConcurrent) carry this name; the application object waits
    // for them when it goes.
    QThreadPool::globalInstance()->setObjectName(QStringLiteral("zelvio-pool"));

    int status = 0;
    {
        zelvio::ZelvioAppOptions options;
        options.startHidden = startHidden;
        options.platform.hookToken = zelvio::HookToken::establish();
        zelvio::ZelvioApp app(std::move(options));
        quitOnTerminationSignals(app);
        instance.onActivationRequested = [&app] { app.reopen(); };
        app.start();
        status = application.exec();
        // The engines' threads (speech, recognition, git) end while the application object
        // still exists.
        zelvio::shutdownProcessEngines();
    }
    // The app's end stopped the terminals' programs: their threads end with them.
    zelvio::joinOwnThreads();
    return status;
}
