#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace zelvio::ui {

// The design names its symbols ("mic.slash.fill"); each is drawn from one lucide-static SVG,
// chosen in symbol_table.tsv. The files are outline drawings whose strokes take the colour
// given here, so every symbol can be tinted from the palette.
namespace Symbols {

// The lucide file name for a design name; empty when the table has no such symbol.
QString fileFor(const QString& symbolName);
bool contains(const QString& symbolName);

// The symbol drawn `pointSize` device-independent pixels square in `color`, at the screen's
// pixel ratio. An unknown name gives an empty pixmap.
QPixmap pixmap(const QString& symbolName, const QColor& color, int pointSize, qreal devicePixelRatio = 0);
QIcon icon(const QString& symbolName, const QColor& color, int pointSize);

} // namespace Symbols

} // namespace zelvio::ui
