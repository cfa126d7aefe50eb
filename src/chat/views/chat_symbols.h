#pragma once

#include <QColor>
#include <QString>

class QPainter;
class QPixmap;
class QRectF;

namespace zelvio {

// The symbols of the chat views: each symbol name the views use maps to one SVG of the icon
// set compiled into the chat views' resources, drawn tinted in the colour asked for.
class ChatSymbols {
public:
    ChatSymbols() = delete;

    // The resource file of `symbol`; an unknown name falls back to the wrench.
    static QString resourcePath(const QString& symbol);
    // Whether `symbol` has an entry of its own in the table.
    static bool isKnown(const QString& symbol);
    // `symbol` at `size` logical pixels, tinted, for a device pixel ratio; cached.
    static QPixmap pixmap(const QString& symbol, const QColor& color, int size, qreal devicePixelRatio);
    // Draws `symbol` centred in `rect`, as large as fits.
    static void paint(QPainter& painter, const QRectF& rect, const QString& symbol, const QColor& color);
};

} // namespace zelvio
