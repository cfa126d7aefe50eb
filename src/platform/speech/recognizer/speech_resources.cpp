/*
 * Builds an ordered list of paths below several share folders and returns the first that names a
 * regular file, checking the disk afresh on each lookup.
 */
#include "platform/speech/recognizer/speech_resources.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace zelvio {

QStringList SpeechResources::candidatePaths(const QString& relativePath)
{
    const QString relative = QStringLiteral("zelvio/") + relativePath;
    QStringList paths;
    // applicationDirPath() needs the application object; with it, a program in /opt/app/bin looks
    // in /opt/app/share/zelvio/ first.
    if (QCoreApplication::instance())
        paths << QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/") + relative);
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
        paths << QDir::cleanPath(dir + QLatin1Char('/') + relative);
    // Test mode replaces the standard locations; the system folders still hold an installation.
    for (const QString& dir : {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")}) {
        const QString path = dir + QLatin1Char('/') + relative;
        // The standard locations often include these folders already; a repeat keeps its earlier
        // place.
        if (!paths.contains(path))
            paths << path;
    }
    return paths;
}

QString SpeechResources::find(const QString& relativePath)
{
    for (const QString& path : candidatePaths(relativePath)) {
        // A directory of that name doesn't count, so the search goes on.
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

} // namespace zelvio
