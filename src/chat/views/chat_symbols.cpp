/*
 * Draws named symbols as tinted pixmaps. paint() works out the size and pixel ratio, pixmap()
 * answers from a cache or renders the SVG that resourcePath() finds in the name table. Table and
 * cache are function-level statics shared by all callers; since the cache holds QPixmaps and has
 * no lock, drawing belongs on the GUI thread.
 */
#include "chat/views/chat_symbols.h"

#include "ui_base/tinted_symbol.h"

#include <QHash>
#include <QPainter>
#include <QPixmap>

namespace zelvio {
namespace {

// The symbol names the views draw against the icon set's file names. Keep in step with the file
// list in CMakeLists.txt.
const QHash<QString, QString>& symbolFiles()
{
    // Built on the first call and constant afterwards. A new entry also needs its SVG in the
    // resources, as nothing here checks that the file exists.
    static const QHash<QString, QString> files {
        { QStringLiteral("doc.text"), QStringLiteral("file-text") },
        { QStringLiteral("doc.badge.plus"), QStringLiteral("file-plus") },
        { QStringLiteral("doc.badge.ellipsis"), QStringLiteral("file-pen") },
        { QStringLiteral("pencil"), QStringLiteral("pencil") },
        { QStringLiteral("terminal"), QStringLiteral("terminal") },
        { QStringLiteral("magnifyingglass"), QStringLiteral("search") },
        { QStringLiteral("text.magnifyingglass"), QStringLiteral("text-search") },
        { QStringLiteral("magnifyingglass.circle"), QStringLiteral("scan-search") },
        { QStringLiteral("person.2"), QStringLiteral("users") },
        { QStringLiteral("globe"), QStringLiteral("globe") },
        { QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("code-xml") },
        { QStringLiteral("book"), QStringLiteral("book") },
        { QStringLiteral("checklist"), QStringLiteral("list-checks") },
        { QStringLiteral("wrench"), QStringLiteral("wrench") },
        { QStringLiteral("folder"), QStringLiteral("folder") },
        { QStringLiteral("arrow.down.doc"), QStringLiteral("file-down") },
        { QStringLiteral("chevron.up"), QStringLiteral("chevron-up") },
        { QStringLiteral("chevron.down"), QStringLiteral("chevron-down") },
        { QStringLiteral("info.circle"), QStringLiteral("info") },
        { QStringLiteral("exclamationmark.shield"), QStringLiteral("shield-alert") },
        { QStringLiteral("questionmark.bubble"), QStringLiteral("message-circle-question") },
        { QStringLiteral("checkmark.circle.fill"), QStringLiteral("circle-check") },
        { QStringLiteral("checkmark"), QStringLiteral("check") },
        { QStringLiteral("clock"), QStringLiteral("clock") },
    };
    return files;
}

} // namespace

QString ChatSymbols::resourcePath(const QString& symbol)
{
    const QString file = symbolFiles().value(symbol, QStringLiteral("wrench"));
    return QStringLiteral(":/chat-symbols/%1.svg").arg(file);
}

bool ChatSymbols::isKnown(const QString& symbol)
{
    // The path alone cannot tell an unknown name from "wrench", because both lead to the same
    // file.
    return symbolFiles().contains(symbol);
}

QPixmap ChatSymbols::pixmap(const QString& symbol, const QColor& color, int size, qreal devicePixelRatio)
{
    static QHash<QString, QPixmap> cache;
    // Size in device pixels: 16 at a ratio of 1.5 gives 24. The lower bound of 1 keeps a zero size
    // from asking for an empty image.
    const int pixels = std::max(1, qRound(size * devicePixelRatio));
    // HexArgb keeps the alpha in the key; the default name() drops it, and a translucent tint
    // would then be served the opaque pixmap.
    const QString key = QStringLiteral("%1|%2|%3").arg(symbol, color.name(QColor::HexArgb)).arg(pixels);
    if (auto found = cache.constFind(key); found != cache.constEnd())
        return *found;
    QPixmap pixmap = QPixmap::fromImage(ui_base::tintedSymbolImage(resourcePath(symbol), color, pixels));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A simple bound: once more than 512 entries are held, all are dropped and rendered again on
    // demand. Pixmaps already handed out stay valid, since QPixmap shares its data by reference
    // count.
    if (cache.size() > 512)
        cache.clear();
    cache.insert(key, pixmap);
    return pixmap;
}

void ChatSymbols::paint(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color)
{
    // The largest whole square that fits, rounded down: a 20 by 16.9 rectangle gives 16. An empty
    // rectangle draws nothing.
    const int side = int(std::min(rect.width(), rect.height()));
    if (side <= 0)
        return;
    // The ratio comes from the device being painted on, so the symbol is rendered at that device's
    // own resolution.
    const QPixmap image = pixmap(symbol, color, side, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
    // Centres the square: in a 20 by 16 rectangle at the origin, the side is 16 and the corner
    // lands at (2, 0).
    const QPointF topLeft(rect.center().x() - side / 2.0, rect.center().y() - side / 2.0);
    painter.drawPixmap(topLeft, image);
}

} // namespace zelvio
