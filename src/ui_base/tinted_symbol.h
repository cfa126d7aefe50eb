#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QString>

namespace zelvio::ui_base {

// How a symbol's shapes are drawn: the icon set draws outlines; `filled` fills them too.
enum class SymbolFill { outline, filled };

// The SVG at `resourcePath` (":/git/icons/plus.svg") drawn `pixels` square in `color`: the
// drawing's coverage is kept and every covered pixel takes the colour, its alpha included.
// A missing file gives a null image.
QImage tintedSymbolImage(const QString& resourcePath, const QColor& color, int pixels,
                         SymbolFill fill = SymbolFill::outline);

// The same at `size` logical pixels for the application's device pixel ratio; a missing file
// gives a null icon.
QIcon tintedSymbol(const QString& resourcePath, const QColor& color, int size, SymbolFill fill = SymbolFill::outline);

} // namespace zelvio::ui_base
