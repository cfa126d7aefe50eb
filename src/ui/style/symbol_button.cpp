/*
 * A fixed-size square button that paints itself entirely from stored state. The setters and the
 * hover events record a value and schedule a repaint, and paintEvent() then layers the background,
 * outline, symbol, focus ring and badge in that order, so later layers cover earlier ones. Clicks
 * and the pressed state come from QAbstractButton.
 */
#include "ui/style/symbol_button.h"

#include "ui/style/symbols.h"
#include "ui/style/theme.h"

#include <QEnterEvent>
#include <QPainter>
#include <QPainterPath>

namespace zelvio::ui {

SymbolButton::SymbolButton(const QString& symbol, int frameSize, int symbolSize, QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_frame(frameSize), m_symbolSize(symbolSize)
{
    setFixedSize(frameSize, frameSize);
    setCursor(Qt::PointingHandCursor);
    // Reached by Tab, never taken by a click: a click leaves the focus where the user
    // types (the terminal, the chat's field).
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    // The colour is read from the palette once, at construction; it stays until setForeground()
    // replaces it and does not follow later palette changes.
    m_foreground = Theme::primary(palette());
}

void SymbolButton::setSymbol(const QString& symbol)
{
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    update();
}

void SymbolButton::setSymbolSize(int size)
{
    m_symbolSize = size;
    update();
}

void SymbolButton::setShape(Shape shape, qreal cornerRadius)
{
    m_shape = shape;
    m_radius = cornerRadius;
    update();
}

void SymbolButton::setForeground(const QColor& color)
{
    // An unchanged colour skips the repaint, so callers may set it repeatedly at little cost.
    if (m_foreground == color)
        return;
    m_foreground = color;
    update();
}

void SymbolButton::setBackground(const QColor& color)
{
    if (m_background == color)
        return;
    m_background = color;
    update();
}

void SymbolButton::setHoverBackground(const QColor& color)
{
    m_hoverBackground = color;
    update();
}

void SymbolButton::setOutline(const QColor& color)
{
    m_outline = color;
    update();
}

void SymbolButton::setBadgeText(const QString& text)
{
    if (m_badge == text)
        return;
    m_badge = text;
    update();
}

void SymbolButton::setEmphasised(bool emphasised)
{
    m_emphasised = emphasised;
    update();
}

QSize SymbolButton::sizeHint() const
{
    return { m_frame, m_frame };
}

void SymbolButton::enterEvent(QEnterEvent* event)
{
    m_isHovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SymbolButton::leaveEvent(QEvent* event)
{
    m_isHovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SymbolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(0, 0, m_frame, m_frame);
    QPainterPath shape;
    // Half a pixel of inset keeps the one-pixel outline of the circle wholly inside the widget.
    if (m_shape == Shape::Circle)
        shape.addEllipse(frame.adjusted(0.5, 0.5, -0.5, -0.5));
    else
        shape.addRoundedRect(frame, m_radius, m_radius);

    QColor fill = m_background;
    // The hover colour appears only where the background is fully transparent; a background with
    // any opacity is kept under the pointer.
    if (m_isHovered && m_hoverBackground.isValid() && fill.alpha() == 0)
        fill = m_hoverBackground;
    // This opacity dims the fill, outline and symbol while pressed; the focus ring and the badge
    // set it back to 1.0 before they draw.
    if (isDown())
        painter.setOpacity(0.7);
    if (fill.alpha() > 0)
        painter.fillPath(shape, fill);
    if (m_outline.isValid()) {
        painter.setPen(QPen(m_outline, 1));
        painter.drawPath(shape);
    }

    const int size = m_emphasised ? m_symbolSize + 1 : m_symbolSize;
    // Disabling fades the symbol alone. The device pixel ratio is passed along so the pixmap can
    // be made for the screen's real resolution.
    const QPixmap symbol = Symbols::pixmap(m_symbol, isEnabled() ? m_foreground : Theme::withOpacity(m_foreground, 0.4),
                                           size, devicePixelRatioF());
    // Centres by the size in use: a frame of 28 with a symbol of 16 puts it 6 from the left and
    // top, and emphasis moves that to 5.5.
    painter.drawPixmap(QPointF((m_frame - size) / 2.0, (m_frame - size) / 2.0), symbol);

    if (hasFocus()) {
        painter.setOpacity(1.0);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        QPainterPath ring;
        // The pen is 2 wide and centred on the path, so an inset of 1 makes the ring fill exactly
        // the outermost 2 units. The corner radius shrinks by the same 1, from 6 to 5 for example,
        // and stops at 0 for square corners.
        const QRectF inner = frame.adjusted(1, 1, -1, -1);
        if (m_shape == Shape::Circle)
            ring.addEllipse(inner);
        else
            ring.addRoundedRect(inner, std::max<qreal>(0, m_radius - 1), std::max<qreal>(0, m_radius - 1));
        painter.drawPath(ring);
    }

    if (!m_badge.isEmpty()) {
        QFont font = this->font();
        font.setPixelSize(qRound(Theme::textStyleSize(QStringLiteral("caption2"))));
        font.setBold(true);
        painter.setFont(font);
        const QFontMetricsF metrics(font);
        // The text's advance plus 5 on each side, so the badge grows with its text and is not
        // limited to the frame's width.
        const qreal width = metrics.horizontalAdvance(m_badge) + 10;
        const qreal height = metrics.height() + 2;
        // Bottom centre, two points lower than its aligned place.
        const QRectF badge((m_frame - width) / 2.0, m_frame - height + 2, width, height);
        QPainterPath capsule;
        // A radius of half the height turns the short sides into semicircles.
        capsule.addRoundedRect(badge, height / 2, height / 2);
        painter.setOpacity(1.0);
        painter.fillPath(capsule, Theme::systemColor(QStringLiteral("orange"), palette()));
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, m_badge);
    }
}

} // namespace zelvio::ui
