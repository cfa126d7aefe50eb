#include "ui/sidebar/sidebar_button.h"

#include "ui/style/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVariantAnimation>

namespace zelvio {

SidebarButton::SidebarButton(const QIcon& icon, const QString& text, QWidget* parent) : QPushButton(icon, text, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QPushButton::pressed, this, [this] { animate(m_pressAnimation, m_opacity, 0.7, 100); });
    connect(this, &QPushButton::released, this, [this] { animate(m_pressAnimation, m_opacity, 1.0, 100); });
}

void SidebarButton::animate(QPointer<QVariantAnimation>& running, qreal& value, qreal target, int durationMs)
{
    if (running)
        running->stop();
    auto* animation = new QVariantAnimation(this);
    running = animation;
    animation->setStartValue(value);
    animation->setEndValue(target);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, &value](const QVariant& v) {
        value = v.toDouble();
        update();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void SidebarButton::enterEvent(QEnterEvent* event)
{
    m_isHovered = true;
    animate(m_hoverAnimation, m_hover, 1.0, 150);
    QPushButton::enterEvent(event);
}

void SidebarButton::leaveEvent(QEvent* event)
{
    m_isHovered = false;
    animate(m_hoverAnimation, m_hover, 0.0, 150);
    QPushButton::leaveEvent(event);
}

void SidebarButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(m_opacity);
    if (m_hover > 0) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, ui::Theme::withOpacity(ui::Theme::primary(palette()), 0.08 * m_hover));
    }
    QStyleOptionButton option;
    initStyleOption(&option);
    option.features |= QStyleOptionButton::Flat;
    option.state &= ~(QStyle::State_Sunken | QStyle::State_MouseOver);
    style()->drawControl(QStyle::CE_PushButtonLabel, &option, &painter, this);
}

} // namespace zelvio
