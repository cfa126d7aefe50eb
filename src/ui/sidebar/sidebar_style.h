#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

namespace zelvio::sidebar {

// The symbol named by its design name ("folder.fill", "chevron.right"), drawn from the
// bundled SVG set and tinted with `color`. An unknown name gives an empty icon.
QIcon symbol(const QString& designName, const QColor& color, int size = 16);
// The bundled SVG that stands for a design symbol name; empty when none does.
QString symbolFile(const QString& designName);

// The palette's colour of a colour name ("blue", "teal", ...) for the application's light or
// dark palette; any other name gives gray.
QColor systemColor(const QString& name);

// Names from outside are shown as plain text of at most this many characters; the whole
// name goes into the tooltip.
inline constexpr int maxShownNameLength = 60;
QString cappedName(const QString& name);

} // namespace zelvio::sidebar
