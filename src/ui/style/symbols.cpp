/*
 * Turns a symbol name into a tinted pixmap or icon. The name is looked up in a table read from the
 * resources, which gives an SVG file; its bytes are recoloured, rendered and kept. Table rows, raw
 * SVG bytes and finished pixmaps each stay in a function-local store, so a repeated request skips
 * reading and rendering.
 */
#include "ui/style/symbols.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace zelvio::ui::Symbols {

namespace {

const QHash<QString, QString>& table()
{
    static const QHash<QString, QString> rows = [] {
        QHash<QString, QString> result;
        QFile file(QStringLiteral(":/ui/symbol_table.tsv"));
        // A failed open leaves the table empty for the rest of the process, since it is built only
        // once.
        if (!file.open(QIODevice::ReadOnly))
            return result;
        const QList<QByteArray> lines = file.readAll().split('\n');
        for (const QByteArray& line : lines) {
            if (line.isEmpty() || line.startsWith('#'))
                continue;
            const QList<QByteArray> fields = line.split('\t');
            // Rows without exactly two fields are skipped; for a repeated name the last row wins.
            if (fields.size() == 2)
                result.insert(QString::fromUtf8(fields[0]), QString::fromUtf8(fields[1].trimmed()));
        }
        return result;
    }();
    return rows;
}

QByteArray svgSource(const QString& fileName)
{
    static QHash<QString, QByteArray> cache;
    auto it = cache.find(fileName);
    if (it != cache.end())
        return *it;
    QFile file(QStringLiteral(":/symbols/%1.svg").arg(fileName));
    QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    cache.insert(fileName, bytes);
    return bytes;
}

} // namespace

QString fileFor(const QString& symbolName)
{
    return table().value(symbolName);
}

bool contains(const QString& symbolName)
{
    return table().contains(symbolName);
}

QPixmap pixmap(const QString& symbolName, const QColor& color, int pointSize, qreal devicePixelRatio)
{
    const QString file = fileFor(symbolName);
    if (file.isEmpty() || pointSize <= 0)
        return {};
    if (devicePixelRatio <= 0)
        devicePixelRatio = qApp ? qApp->devicePixelRatio() : 1.0;
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(file, color.name(QColor::HexArgb)).arg(pointSize).arg(devicePixelRatio);
    if (auto it = cache.find(key); it != cache.end())
        return *it;

    QByteArray source = svgSource(file);
    // This edit detaches the copy, so the cached bytes keep their placeholder for other colours.
    // Alpha is left out here and applied as painter opacity.
    source.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
    QSvgRenderer renderer(source);
    // Rounds up: 15 at ratio 1.5 is 22.5, so 23 pixels.
    const int pixels = qCeil(pointSize * devicePixelRatio);
    QPixmap result(pixels, pixels);
    result.fill(Qt::transparent);
    {
        QPainter painter(&result);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(color.alphaF());
        renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    }
    // Set after painting, because the drawing above counts raw pixels and would otherwise be
    // scaled twice.
    result.setDevicePixelRatio(devicePixelRatio);
    cache.insert(key, result);
    return result;
}

QIcon icon(const QString& symbolName, const QColor& color, int pointSize)
{
    return QIcon(pixmap(symbolName, color, pointSize));
}

} // namespace zelvio::ui::Symbols
