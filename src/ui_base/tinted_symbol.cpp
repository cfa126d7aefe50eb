/*
 * Draws an SVG resource as a square image or icon in one colour. tintedSymbol turns its logical
 * size into device pixels and leaves the drawing to tintedSymbolImage, whose null image it passes
 * on as a null icon.
 */
#include "ui_base/tinted_symbol.h"

#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace zelvio::ui_base {

QImage tintedSymbolImage(const QString& resourcePath, const QColor& color, int pixels, SymbolFill fill)
{
    QFile file(resourcePath);
    if (pixels <= 0 || !file.open(QIODevice::ReadOnly))
        return {};
    QByteArray svg = file.readAll();
    // Works on the SVG text before parsing, so only this exact spelling is filled. Which colour
    // the fill gets does not matter, as the tint replaces it below.
    if (fill == SymbolFill::filled)
        svg.replace("fill=\"none\"", "fill=\"currentColor\"");
    QSvgRenderer renderer(svg);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, pixels, pixels));
    // One colour throughout: keep the coverage, take the tint. Painting the colour over the
    // coverage (rather than drawing each shape translucent) keeps overlapping strokes even.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    painter.end();
    return image;
}

QIcon tintedSymbol(const QString& resourcePath, const QColor& color, int size, SymbolFill fill)
{
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QImage image = tintedSymbolImage(resourcePath, color, qRound(size * ratio), fill);
    if (image.isNull())
        return {};
    // Keeps the logical size: 16 at a ratio of 1.5 is drawn 24 pixels wide but still counts as 16.
    image.setDevicePixelRatio(ratio);
    return QIcon(QPixmap::fromImage(image));
}

} // namespace zelvio::ui_base
