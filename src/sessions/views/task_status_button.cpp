/*
 * Paints a task's status symbol, or a turning arc while the task runs. setTask stores the state
 * that paintEvent reads later, and a timer advances the arc's angle and asks for a repaint. That
 * timer runs only while the task is running and the button is visible, so setTask, showEvent and
 * hideEvent all go through updateSpinnerTimer.
 */
#include "sessions/views/task_status_button.h"

#include "sessions/views/task_colors.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <cmath>

namespace zelvio {

namespace {

constexpr double symbolDiameter = 18.0;

// The corners are fractions of the box, so the mark scales with it. In an 18 by 18 box at the
// origin it runs from (5.04, 9.36) down to (7.92, 12.24) and up to (12.96, 6.48).
QPainterPath checkMark(const QRectF& box)
{
    QPainterPath path;
    path.moveTo(box.left() + box.width() * 0.28, box.top() + box.height() * 0.52);
    path.lineTo(box.left() + box.width() * 0.44, box.top() + box.height() * 0.68);
    path.lineTo(box.left() + box.width() * 0.72, box.top() + box.height() * 0.36);
    return path;
}

// A rosette of twelve soft points, the outline of a seal.
QPainterPath seal(const QRectF& box)
{
    QPainterPath path;
    const QPointF centre = box.center();
    const double outer = box.width() / 2.0;
    const double inner = outer * 0.84;
    // Outer and inner corners alternate 15 degrees apart, so 24 corners give twelve points. For an
    // 18 wide box the radii are 9 and 7.56.
    constexpr int points = 24;
    for (int index = 0; index < points; ++index) {
        const double angle = index * 2.0 * M_PI / points;
        const double radius = index % 2 == 0 ? outer : inner;
        const QPointF point(centre.x() + radius * std::cos(angle), centre.y() + radius * std::sin(angle));
        if (index == 0)
            path.moveTo(point);
        else
            path.lineTo(point);
    }
    path.closeSubpath();
    return path;
}

} // namespace

TaskStatusButton::TaskStatusButton(QWidget* parent)
    : QAbstractButton(parent)
    , m_spinnerTimer(new QTimer(this))
{
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    m_spinnerTimer->setInterval(80);
    // Steps of 30 degrees every 80 ms make a full turn in 960 ms. The modulo keeps the angle from
    // 0 to 330.
    connect(m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerAngle = (m_spinnerAngle + 30) % 360;
        update();
    });
}

void TaskStatusButton::setTask(const TaskItem& task)
{
    m_status = task.status;
    m_priority = task.priority;
    m_isRunning = task.isRunning;
    setAccessibleName(statusIcon(task.status));
    updateSpinnerTimer();
    update();
}

QColor TaskStatusButton::symbolColor() const
{
    if (m_status == TaskStatus::Pending)
        return taskColor(priorityIconColor(m_priority), palette());
    return taskColor(statusColor(m_status), palette());
}

void TaskStatusButton::updateSpinnerTimer()
{
    if (m_isRunning && isVisible())
        m_spinnerTimer->start();
    else
        m_spinnerTimer->stop();
}

void TaskStatusButton::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    updateSpinnerTimer();
}

void TaskStatusButton::hideEvent(QHideEvent* event)
{
    QAbstractButton::hideEvent(event);
    updateSpinnerTimer();
}

void TaskStatusButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Centres the symbol: in the 24 by 24 button it leaves a margin of 3 on each side.
    const QRectF box(QPointF((width() - symbolDiameter) / 2.0, (height() - symbolDiameter) / 2.0),
                     QSizeF(symbolDiameter, symbolDiameter));

    if (m_isRunning) {
        const QRectF ring = box.adjusted(3, 3, -3, -3);
        QPen pen(secondaryTextColor(palette()), 2.0, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        // drawArc counts in sixteenths of a degree and anticlockwise, so the negated start turns
        // the arc clockwise. The span of 270 degrees leaves a quarter open, which makes the
        // turning visible.
        painter.drawArc(ring, -m_spinnerAngle * 16, 270 * 16);
        return;
    }

    const QColor color = symbolColor();
    switch (m_status) {
    case TaskStatus::Pending:
        painter.setPen(QPen(color, 1.5));
        painter.setBrush(Qt::NoBrush);
        // The inset of 1 keeps the outer half of the 1.5 wide pen, 0.75, inside the box.
        painter.drawEllipse(box.adjusted(1, 1, -1, -1));
        return;
    case TaskStatus::Done:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(box);
        break;
    case TaskStatus::Verified:
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(seal(box));
        break;
    }
    // Only Done and Verified get here, and both carry the white check mark on their filled shape.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(checkMark(box));
}

} // namespace zelvio
