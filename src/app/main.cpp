// The program entry: `zelvio` starts the desktop application, `zelvio --version` prints
// the version and exits.

#include "l10n/l10n.h"

#include <QApplication>
#include <QMainWindow>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("zelvio %s\n", ZELVIO_VERSION);
            return 0;
        }
    }

    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zelvio"));
    QCoreApplication::setApplicationName(QStringLiteral("Zelvio"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZELVIO_VERSION));

    QMainWindow window;
    window.setWindowTitle(L10n::appName());
    window.resize(1100, 720);
    window.show();
    return app.exec();
}
