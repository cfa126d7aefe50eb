/*
 * Draws a white tick on a green disc, both steered by m_progress, which a half-second animation
 * moves from 0 to 1. Showing the widget restarts the animation, and each value it reports is
 * stored and asks for a repaint. Hiding stops it and puts the number back to 0, so the next show
 * starts small and transparent again.
 */
#include "ui/onboarding/animated_check.h"

#include <QEasingCurve>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace zelvio {

AnimatedCheck::AnimatedCheck(int size, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
{
    setObjectName(QStringLiteral("animatedCheck"));
    setFixedSize(size, size);
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(500);
    m_animation->setEasingCurve(QEasingCurve::OutBack);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_progress = value.toDouble();
        update();
    });
}

void AnimatedCheck::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_visible = true;
    m_animation->stop();
    m_animation->start();
}

void AnimatedCheck::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_visible = false;
    m_animation->stop();
    m_progress = 0;
}

void AnimatedCheck::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // OutBack runs past its end value before settling, so m_progress is above 1 for a moment: the
    // scale may follow it, but the opacity is clamped. At 0.5 the scale is 0.65.
    const double scale = 0.3 + 0.7 * m_progress;
    painter.setOpacity(std::clamp(m_progress, 0.0, 1.0));
    painter.translate(width() / 2.0, height() / 2.0);
    painter.scale(scale, scale);
    const double radius = m_size / 2.0 - 1;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(52, 199, 89));
    painter.drawEllipse(QPointF(0, 0), radius, radius);
    QPainterPath tick;
    tick.moveTo(-radius * 0.45, 0);
    tick.lineTo(-radius * 0.1, radius * 0.35);
    tick.lineTo(radius * 0.5, -radius * 0.35);
    painter.setPen(QPen(Qt::white, std::max(2.0, radius * 0.16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(tick);
}

} // namespace zelvio
