/*
 * Draws a one-pixel line, fixed in thickness and free in length, with its colour read from the
 * palette at each paint; QFrame's own painting is bypassed.
 */
#include "ui_base/divider.h"

#include "ui_base/theme.h"

#include <QPainter>

namespace zelvio::ui_base {

Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("divider"));
    setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    setFrameShadow(QFrame::Plain);
    if (orientation == Qt::Horizontal)
        setFixedHeight(1);
    else
        setFixedWidth(1);
}

void Divider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::separator(palette()));
}

} // namespace zelvio::ui_base
