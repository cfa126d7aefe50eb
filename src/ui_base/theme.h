#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include <optional>

namespace zelvio::ui_base {

// The one palette of the views: the named system colours, each with a light and a dark
// value, and the text, background and separator colours, taken from the widget's palette so
// that they follow the light or dark desktop.
namespace Theme {

enum class SystemColor { blue, green, orange, red, purple, pink, yellow, teal, gray };

// A palette whose window is darker than mid grey.
bool isDark(const QPalette& palette);

// The colour's dark value on a dark palette, else its light value.
QColor systemColor(SystemColor color, const QPalette& palette);
QColor systemColor(SystemColor color, bool dark);
// "blue", "green", "orange", "red", "purple", "pink", "yellow", "teal", "gray"; any other
// name gives gray.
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

} // namespace zelvio::ui_base
