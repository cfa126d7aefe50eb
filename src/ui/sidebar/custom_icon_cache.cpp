/*
 * Decodes custom project icons in the background for drawing code that must not wait, and writes
 * new icon files. icon() answers at once with what it has and starts a decode when the file is new
 * or changed; the finished handler stores the result and emits iconLoaded, which is the cue to ask
 * again. Both hashes are touched only by the object's own methods and that handler, never by the
 * worker.
 */
#include "ui/sidebar/custom_icon_cache.h"

#include "core/log_categories.h"
#include "ui/sidebar/project_icon_drawing.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QImageReader>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

namespace zelvio::sidebar {

CustomIconCache::CustomIconCache(int edge, QObject* parent)
    : QObject(parent)
    , m_edge(edge)
{
}

QImage CustomIconCache::icon(const QString& path)
{
    if (path.isEmpty())
        return {};
    const QDateTime modified = QFileInfo(path).lastModified();
    const auto found = m_entries.constFind(path);
    // A null image is an answer too: a file that could not be decoded is not tried again until its
    // time changes or forget() is called.
    if (found != m_entries.constEnd() && found->modified == modified)
        return found->image;
    // One decode per path at a time; meanwhile the older image, if there is one, stays on show.
    if (m_loading.contains(path))
        return found != m_entries.constEnd() ? found->image : QImage();
    m_loading.insert(path);
    auto* watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, path, modified] {
        // The time was read before decoding began, so a file rewritten during the decode counts as
        // changed at the next call.
        m_entries.insert(path, { modified, watcher->result() });
        m_loading.remove(path);
        watcher->deleteLater();
        emit iconLoaded(path);
    });
    const int edge = m_edge;
    // The worker gets copies of the path and the edge and does not touch the cache object.
    watcher->setFuture(QtConcurrent::run([path, edge] {
        if (!QFileInfo(path).isFile())
            return QImage();
        return decodeIcon(path, edge);
    }));
    return found != m_entries.constEnd() ? found->image : QImage();
}

void CustomIconCache::forget(const QString& path)
{
    m_entries.remove(path);
}

QString projectIconsFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        return {};
    return data + QStringLiteral("/Zelvio/ProjectIcons");
}

std::optional<QString> saveCustomIcon(const QString& source, const QString& projectIdText, const QString& iconsFolder,
                                      int edge)
{
    if (iconsFolder.isEmpty())
        return std::nullopt;
    QDir().mkpath(iconsFolder);
    // Decoded straight to the icon's size: a huge photo never occupies memory in full.
    QImageReader reader(source);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > 16384 || size.height() > 16384))
        return std::nullopt;
    if (size.isValid())
        reader.setScaledSize(QSize(edge, edge));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    // Catches images whose size was not known before reading, and those that did not come out at
    // the requested size.
    if (image.size() != QSize(edge, edge))
        image = image.scaled(edge, edge, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QString target = QDir(iconsFolder).absoluteFilePath(projectIdText + QStringLiteral(".png"));
    QSaveFile file(target);
    // QSaveFile replaces the target only in commit(), so a failure in any of the three steps
    // leaves an older icon as it was.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit()) {
        qCWarning(lcUI, "Error saving icon: %s", qPrintable(file.errorString()));
        return std::nullopt;
    }
    return target;
}

} // namespace zelvio::sidebar
