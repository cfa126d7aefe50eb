/*
 * Fills a label with literal text, fixing the format before the text goes in; an invalid colour
 * leaves the label's palette alone.
 */
#include "ui_base/plain_text.h"

#include <QLabel>
#include <QPalette>

namespace zelvio::ui_base {

void setPlainText(QLabel* label, const QString& text, const QColor& color)
{
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    if (!color.isValid())
        return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

} // namespace zelvio::ui_base
