#pragma once

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <optional>

namespace zelvio::sidebar {

// Custom project icons, decoded on a worker thread and kept by path and modification time,
// so drawing a row never reads a file and a large or broken image never stalls the window.
class CustomIconCache : public QObject {
    Q_OBJECT
public:
    explicit CustomIconCache(int edge = 96, QObject* parent = nullptr);

    // The decoded image, or null while it loads or when the file cannot be read as one (the
    // caller then draws the symbol). A changed file is read again.
    QImage icon(const QString& path);
    // Waits for nothing; true while some file is being decoded.
    bool isLoading() const { return !m_loading.isEmpty(); }

    // Drops what is kept for the file, so its next use reads it again (a rewritten file may
    // keep its modification time to the resolution of the file system).
    void forget(const QString& path);

signals:
    void iconLoaded(const QString& path);

private:
    struct Entry {
        QDateTime modified;
        QImage image;
    };
    int m_edge;
    QHash<QString, Entry> m_entries;
    QSet<QString> m_loading;
};

// Scales the image file at `source` to `edge` x `edge` (stretched, as the icon square is) and
// writes it as PNG to "<iconsFolder>/<PROJECT-ID>.png", replacing an older one. Returns the
// written file's absolute path, or none when the image cannot be read or the file not
// written (the write failure is logged). Blocks: run it on a worker thread.
std::optional<QString> saveCustomIcon(const QString& source, const QString& projectIdText, const QString& iconsFolder,
                                      int edge = 256);
// "$XDG_DATA_HOME/Zelvio/ProjectIcons"; empty when there is no data folder.
QString projectIconsFolder();

} // namespace zelvio::sidebar
