#pragma once

#include "ui_base/plain_text.h"
#include "ui_base/theme.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>


namespace zelvio::diagnostics {

// A lucide symbol from the library's resources ("trash-2"), drawn in `color`.
QIcon symbol(const QString& name, const QColor& color, int size = 16);

// The small text styles of the debug views.
QFont captionFont(bool bold = false, bool monospaced = false);
QFont caption2Font(bool bold = false, bool monospaced = false);

// The palette's secondary text colour.
QColor secondaryColor();
QColor withAlpha(QColor color, double opacity);
// A named colour of the palette, its dark value while the application's palette is dark.
using ui_base::Theme::SystemColor;
QColor systemColor(SystemColor color);

using ui_base::setPlainText;

// The text the catalog gives for `key`, or the key itself.
QString catalogText(const QString& key);
// "12 events": the catalog's text for "%lld eventos" with the count put in.
QString eventCountText(qsizetype count);

} // namespace zelvio::diagnostics
