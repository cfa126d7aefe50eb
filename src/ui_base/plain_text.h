#pragma once

#include <QColor>
#include <QString>

class QLabel;

namespace zelvio::ui_base {

// Sets a label's text as plain text, so that outside text never becomes markup, and, when
// `color` is valid, its text colour.
void setPlainText(QLabel* label, const QString& text, const QColor& color = QColor());

} // namespace zelvio::ui_base
