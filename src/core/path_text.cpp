/*
 * Shortens slash-separated paths by plain text work, without touching the file system.
 */
#include "core/path_text.h"

#include <QDir>

namespace zelvio {

QString lastPathComponent(const QString& path)
{
    if (path.isEmpty())
        return path;
    qsizetype end = path.size();
    while (end > 0 && path.at(end - 1) == u'/')
        --end;
    if (end == 0)
        return QStringLiteral("/");
    // For "/usr/lib/", end is 8 and slash 4, giving "lib"; without a slash, -1 makes the text
    // start at 0.
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

QString tildePath(const QString& path)
{
    const QString home = QDir::homePath();
    if (home.isEmpty() || home == QLatin1String("/"))
        return path;
    if (path == home)
        return QStringLiteral("~");
    // The added slash keeps "/home/annex" from matching "/home/ann".
    if (path.startsWith(home + QLatin1Char('/')))
        return QStringLiteral("~") + path.mid(home.size());
    return path;
}

} // namespace zelvio
