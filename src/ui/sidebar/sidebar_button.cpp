/*
 * Paints a flat push button without the style's help, from two animated numbers: the hover amount
 * (0 to 1) and the opacity (1 down to 0.7). Pointer and press events start an animation through
 * animate(), its ticks write the number and request a repaint, and paintEvent() reads it. The size
 * hints and paintEvent() share the same padding constants and must change together, or the text is
 * cut short.
 */
#include "ui/sidebar/sidebar_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

namespace zelvio::sidebar {

namespace {

constexpr int paddingX = 12;
constexpr int paddingY = 8;
constexpr int spacing = 8;
constexpr qreal cornerRadius = 6;

} // namespace

SidebarButton::SidebarButton(const QIcon& icon, const QString& text, QWidget* parent)
    : QPushButton(icon, text, parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab, never taken by a click: a click leaves the focus where the user types.
    setFocusPolicy(Qt::TabFocus);
    setIconSize(QSize(16, 16));
    // The label ends in a flexible space: the button takes the width it is given.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(this, &QPushButton::pressed, this, [this] { animate(m_pressAnimation, m_opacity, 0.7, 100); });
    connect(this, &QPushButton::released, this, [this] { animate(m_pressAnimation, m_opacity, 1.0, 100); });
}

void SidebarButton::setLabelBackground(const QColor& color)
{
    if (m_labelBackground == color)
        return;
    m_labelBackground = color;
    update();
}

QSize SidebarButton::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    // For a 50 wide text with the 16 wide icon this gives 24 + 50 + 16 + 8 = 98; paintEvent()
    // takes off the same 48 and has exactly 50 left for the text.
    int width = paddingX * 2 + metrics.horizontalAdvance(text());
    if (!icon().isNull())
        width += iconSize().width() + spacing;
    const int height = std::max(iconSize().height(), metrics.height()) + paddingY * 2;
    return { width, height };
}

QSize SidebarButton::minimumSizeHint() const
{
    // Room for the padding and the icon alone, 24 + 16 = 40. At that width the text rectangle
    // shrinks to zero.
    return { paddingX * 2 + iconSize().width(), sizeHint().height() };
}

void SidebarButton::animate(QPointer<QVariantAnimation>& running, qreal& value, qreal target, int durationMs)
{
    // The old animation is stopped first, so two of them do not write the same value. Started with
    // DeleteWhenStopped, it deletes itself and the QPointer clears.
    if (running)
        running->stop();
    auto* animation = new QVariantAnimation(this);
    running = animation;
    // Starting from the current value avoids a jump: a pointer that leaves at hover 0.4 fades from
    // 0.4 to 0, still over the full 150 ms.
    animation->setStartValue(value);
    animation->setEndValue(target);
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    // The value is captured by reference, so it must be a member of this button; a caller's local
    // variable would be gone by the first tick.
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
    // Set before anything is drawn, so a press dims the fills, the focus ring, the icon and the
    // text together.
    painter.setOpacity(m_opacity);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    if (m_hover > 0) {
        QColor fill = palette().color(QPalette::WindowText);
        fill.setAlphaF(float(0.08 * m_hover));
        painter.fillPath(shape, fill);
    }
    if (m_labelBackground.alpha() > 0)
        painter.fillPath(shape, m_labelBackground);

    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // Half of the 2 wide pen falls outside the path; the inset of 1 keeps the whole ring
        // within the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), cornerRadius - 1, cornerRadius - 1);
    }

    const QRect content = rect().adjusted(paddingX, paddingY, -paddingX, -paddingY);
    int left = content.left();
    if (!icon().isNull()) {
        const QRect iconRect(left, content.center().y() - iconSize().height() / 2, iconSize().width(), iconSize().height());
        icon().paint(&painter, iconRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
        left = iconRect.right() + 1 + spacing;
    }
    const QRect textRect(left, content.top(), std::max(0, content.right() + 1 - left), content.height());
    painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     fontMetrics().elidedText(text(), Qt::ElideRight, textRect.width()));
}

} // namespace zelvio::sidebar
