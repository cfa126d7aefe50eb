#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QWidget;

namespace zelvio::ui {

// The colours the views name (accent, primary, secondary, tertiary, the window and control
// backgrounds and the named system colours), taken from the widget's palette so that they
// follow the light or dark desktop.
namespace Theme {

bool isDark(const QPalette& palette);

// "blue", "green", "orange", "red", "purple", "pink", "yellow", "teal", "gray"; any other
// name gives gray. Dark palettes get the brighter variants.
QColor systemColor(const QString& name, const QPalette& palette);

QColor accent(const QPalette& palette);
QColor primary(const QPalette& palette);
QColor secondary(const QPalette& palette);
QColor tertiary(const QPalette& palette);
QColor quaternaryFill(const QPalette& palette);
QColor windowBackground(const QPalette& palette);
QColor controlBackground(const QPalette& palette);
QColor textBackground(const QPalette& palette);
QColor separator(const QPalette& palette);

QColor withOpacity(QColor color, qreal opacity);

// "#RRGGBB" (or "RRGGBB") as a colour; none when the text is not six hex digits.
std::optional<QColor> colorFromHex(const QString& text);

// A point size for the design's text styles ("caption", "caption2", "callout", "headline",
// "subheadline", "title2", "body").
qreal textStyleSize(const QString& style);

} // namespace Theme

} // namespace zelvio::ui
