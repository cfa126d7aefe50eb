/*
 * Paints a faint full ring with a stronger arc over it, and turns the arc with a timer that the
 * show and hide events start and stop, so a hidden spinner asks for no repaints.
 */
#include "ui/style/busy_spinner.h"

#include "ui/style/theme.h"

#include <QPainter>

namespace zelvio::ui {

BusySpinner::BusySpinner(int diameter, QWidget* parent) : QWidget(parent)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Twelve degrees every 33 ms makes 30 steps, about one second, for a full turn.
        m_angle = (m_angle + 12) % 360;
        update();
    });
}

void BusySpinner::setColor(const QColor& color)
{
    m_color = color;
    update();
}

void BusySpinner::showEvent(QShowEvent* event)
{
    m_timer.start();
    QWidget::showEvent(event);
}

void BusySpinner::hideEvent(QHideEvent* event)
{
    m_timer.stop();
    QWidget::hideEvent(event);
}

void BusySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = std::max(1.5, width() / 10.0);
    // The stroke is centred on the box edge, so the inset keeps its outer half inside the widget.
    const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
    const QColor color = m_color.isValid() ? m_color : Theme::secondary(palette());
    painter.setPen(QPen(Theme::withOpacity(color, 0.25), pen));
    painter.drawEllipse(box);
    painter.setPen(QPen(color, pen, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs in sixteenths of a degree, counter-clockwise; the minus sign makes the arc
    // turn clockwise.
    painter.drawArc(box, -m_angle * 16, 100 * 16);
}

} // namespace zelvio::ui
