// The program entry: `zelvio` starts the desktop application (or brings the running one's
// window back), `zelvio --hidden` starts it without showing the window (the autostart entry
// uses it), `zelvio --version` prints the version and `zelvio --help` the usage, both
// without a display.

#include "agents/hooks/hook_token.h"
#include "shell/single_instance.h"
#include "shell/zelvio_app.h"

#include "core/process_shutdown.h"

#include <QApplication>
#include <cstdio>
#include <cstring>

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
    if (instance.activateRunningInstance())
        return 0;
    instance.listen();

    zelvio::ZelvioAppOptions options;
    options.startHidden = startHidden;
    options.platform.hookToken = HookToken::establish();
    zelvio::ZelvioApp app(std::move(options));
    instance.onActivationRequested = [&app] { app.reopen(); };
    app.start();
    const int status = application.exec();
    // The speech engines' threads end while the application object still exists.
    zelvio::shutdownProcessEngines();
    return status;
}
