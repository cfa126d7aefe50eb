/*
 * Draws the rounded box behind a debug card and makes the thin lines that divide its content. The
 * border colour is the one part of the look that callers change, and a change schedules a repaint.
 */
#include "diagnostics/views/debug_card.h"

#include "diagnostics/views/diagnostic_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace zelvio {

DebugCard::DebugCard(QWidget* parent)
    : QFrame(parent)
    , m_layout(new QVBoxLayout(this))
    , m_borderColor(diagnostics::withAlpha(Qt::white, 0.2))
{
    setFixedWidth(220);
    m_layout->setContentsMargins(14, 14, 14, 14);
    m_layout->setSpacing(12);
}

void DebugCard::setBorderColor(const QColor& color)
{
    if (m_borderColor == color)
        return;
    m_borderColor = color;
    update();
}

void DebugCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen 1 wide is centred on its path, so the path runs half a unit inside the edge. For the
    // width of 220 it goes from 0.5 to 219.5, and the border fills 0 to 1 and 219 to 220 without
    // being cut off.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, 12, 12);
    QColor fill = palette().color(QPalette::Base);
    fill.setAlphaF(0.85);
    painter.fillPath(path, fill);
    painter.setPen(QPen(m_borderColor, 1));
    painter.drawPath(path);
}

QFrame* makeDivider(double opacity, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, diagnostics::withAlpha(palette.color(QPalette::Mid), opacity));
    line->setPalette(palette);
    return line;
}

} // namespace zelvio
