/*
 * Paints the building blocks of the chat's cards: a framed container, a pill-shaped button that
 * can be highlighted, and a larger choice button with wrapped text. The pill button's setters
 * store a value and then ask for a repaint, or for a new layout where the size hint depends on it.
 * Its highlight is one number from 0 to 1, moved by setHighlighted and read by paintEvent. Label
 * texts go through setPlainLabelText, which limits their length and keeps the whole text in a
 * tooltip.
 */
#include "chat/views/chat_card_widgets.h"

#include "chat/views/chat_style.h"
#include "chat/views/chat_symbols.h"
#include "chat/views/chat_text.h"

#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace zelvio {

ChatCardFrame::ChatCardFrame(QWidget* parent) : QWidget(parent), m_layout(new QVBoxLayout(this))
{
    setMaximumWidth(kMaxWidth);
    // Leaves the corners outside the rounded rectangle see-through, as paintEvent fills only the
    // shape itself.
    setAttribute(Qt::WA_TranslucentBackground);
    m_layout->setSpacing(12);
    m_layout->setContentsMargins(16, 16, 16, 16);
    // The effect derives the shadow from what the card paints, so it follows the rounded corners.
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, int(255 * 0.15)));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);
}

QSize ChatCardFrame::sizeHint() const
{
    // Its wrapped texts alone would settle on a narrow preferred width.
    const QSize content = QWidget::sizeHint();
    // Asks for the full width and the height the wrapped content needs at that width. A layout
    // whose height does not depend on its width gives the plain hint's height instead.
    return { kMaxWidth, hasHeightForWidth() ? heightForWidth(kMaxWidth) : content.height() };
}

void ChatCardFrame::paintEvent(QPaintEvent*)
{
    const ChatStyle style = ChatStyle::fromPalette(palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the 1-pixel outline on whole pixels; on the bare rectangle its
    // outer half would be cut off.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(ChatStyle::withAlpha(style.orange, 0.3), 1));
    painter.setBrush(style.material);
    painter.drawRoundedRect(frame, 16, 16);
}

ChatCapsuleButton::ChatCapsuleButton(const QString& title, const QColor& color, QWidget* parent)
    : QAbstractButton(parent), m_color(color), m_textColor(color), m_highlightAnimation(new QVariantAnimation(this))
{
    m_highlightAnimation->setDuration(200);
    m_highlightAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    // Animation steps reach the screen only through this connection, which stores the progress and
    // asks for a repaint.
    connect(m_highlightAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_highlightProgress = value.toDouble();
        update();
    });
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFontPixelSize(15, QFont::Medium);
}

// The title follows this colour until setTextColor is called; from then on it keeps its own.
void ChatCapsuleButton::setColor(const QColor& color)
{
    m_color = color;
    if (!m_hasOwnTextColor)
        m_textColor = color;
    update();
}

void ChatCapsuleButton::setTextColor(const QColor& color)
{
    m_textColor = color;
    m_hasOwnTextColor = true;
    update();
}

// An invalid colour means no fill of its own: paintEvent then uses the style's material.
void ChatCapsuleButton::setFill(const QColor& fill)
{
    m_fill = fill;
    update();
}

// Both size hints are measured from the font, so the layout has to be told.
void ChatCapsuleButton::setFontPixelSize(int pixels, QFont::Weight weight)
{
    setFont(ChatStyle::systemFont(pixels, weight));
    updateGeometry();
}

void ChatCapsuleButton::setVerticalPadding(int padding)
{
    m_padding = padding;
    updateGeometry();
}

void ChatCapsuleButton::setOutlineOpacity(double normal, double highlighted)
{
    m_outlineOpacity = normal;
    m_highlightedOutlineOpacity = highlighted;
    update();
}

void ChatCapsuleButton::setHighlighted(bool highlighted)
{
    if (m_isHighlighted == highlighted)
        return;
    m_isHighlighted = highlighted;
    m_highlightAnimation->stop();
    if (!isVisible()) {
        // Nothing to watch change: show the new look at once.
        m_highlightProgress = highlighted ? 1.0 : 0.0;
        update();
        return;
    }
    // Starting from the progress reached so far avoids a jump when the state flips midway:
    // switched off at 0.6, it runs from 0.6 down to 0.
    m_highlightAnimation->setStartValue(m_highlightProgress);
    m_highlightAnimation->setEndValue(highlighted ? 1.0 : 0.0);
    m_highlightAnimation->start();
}

QSize ChatCapsuleButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Room for the 5% enlargement of a highlighted button.
    return QSize(metrics.horizontalAdvance(text()) + 40, metrics.height() + 2 * m_padding + 4);
}

QSize ChatCapsuleButton::minimumSizeHint() const
{
    // An answer must stay readable: the card grows, its buttons never shrink below their title.
    const QFontMetrics metrics(font());
    // 16 and 18 are what paintEvent takes off before eliding, and 4 is its 2-pixel inset on both
    // sides. A 100-pixel title gives 138; the inset leaves 134, and 134 - 34 is 100 again, so the
    // title just fits.
    return QSize(metrics.horizontalAdvance(text()) + 16 + 18 + 4, sizeHint().height());
}

void ChatCapsuleButton::paintEvent(QPaintEvent*)
{
    const ChatStyle style = ChatStyle::fromPalette(palette());
    const double p = m_highlightProgress;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF base = QRectF(rect()).adjusted(2, 2, -2, -2);
    const double scale = 1.0 + 0.05 * p;
    // Moving the centre to the origin before scaling makes the button grow evenly on all sides
    // instead of away from its top left corner. Everything painted below is scaled with it.
    painter.translate(base.center());
    painter.scale(scale, scale);
    painter.translate(-base.center());
    const double radius = base.height() / 2;
    QColor fill = m_fill.isValid() ? m_fill : style.material;
    if (isDown())
        fill = fill.darker(110);
    painter.setBrush(fill);
    // Blends the two opacities by progress: 0.3 and 0.9 at p = 0.5 would give 0.6.
    const double outline = m_outlineOpacity + (m_highlightedOutlineOpacity - m_outlineOpacity) * p;
    painter.setPen(QPen(ChatStyle::withAlpha(m_color, outline), 1));
    painter.drawRoundedRect(base.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    // The check mark grows from nothing and fades in before the title.
    const QFontMetrics metrics(font());
    const double checkSize = 14 * p;
    const double gap = 4 * p;
    // The 18 for the check mark (14) and gap (4) is held back even while neither shows, so the
    // title is not cut differently as the highlight grows.
    const QString title = metrics.elidedText(text(), Qt::ElideRight, int(base.width()) - 16 - 18);
    const double contentWidth = checkSize + gap + metrics.horizontalAdvance(title);
    // Check mark, gap and title are centred as one block. A 100-pixel title starts 50 pixels left
    // of the centre at p = 0; at p = 1 the block is 118 wide and the title starts 41 pixels left
    // of it.
    const double left = base.center().x() - contentWidth / 2.0;
    if (p > 0.001) {
        // Saving and restoring keeps the fading opacity away from the title, which stays fully
        // visible.
        painter.save();
        painter.setOpacity(p);
        ChatSymbols::paint(painter, QRectF(left, base.center().y() - checkSize / 2.0, checkSize, checkSize),
                           QStringLiteral("checkmark.circle.fill"), m_textColor);
        painter.restore();
    }
    painter.setPen(m_textColor);
    painter.setFont(font());
    painter.drawText(QRectF(left + checkSize + gap, base.top(), contentWidth - checkSize - gap + 1, base.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    if (hasFocus()) {
        // On a fill of its own the ring takes the title's colour, which reads on that fill.
        painter.setPen(QPen(ChatStyle::withAlpha(m_fill.isValid() ? m_textColor : style.blue, 0.8), 1.5));
        painter.setBrush(Qt::NoBrush);
        // The radius shrinks by the same 1.5 as the inset, so the ring runs parallel to the
        // outline.
        painter.drawRoundedRect(base.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1.5, radius - 1.5);
    }
}

ChatOptionButton::ChatOptionButton(const QString& label, const std::optional<QString>& description, QWidget* parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(2);
    m_label = makePlainLabel(label, 300, this);
    m_label->setFont(ChatStyle::systemFont(15, QFont::Medium));
    m_label->setWordWrap(true);
    // Lets clicks on the text reach the button beneath.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(m_label);
    // paintEvent does not draw this text; it gives the button a name of its own for accessibility
    // tools, as the visible words belong to child labels.
    setText(label);
    if (description && !description->isEmpty()) {
        // The description is what the choice means: shown whole, wrapped to the card's width.
        m_description = makePlainLabel(*description, 2000, this);
        m_description->setFont(ChatStyle::systemFont(12));
        m_description->setWordWrap(true);
        m_description->setText(breakableText(m_description->text()));
        m_description->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_description->setAttribute(Qt::WA_TransparentForMouseEvents);
        QPalette secondary = m_description->palette();
        secondary.setColor(QPalette::WindowText, ChatStyle::fromPalette(palette()).secondary);
        m_description->setPalette(secondary);
        layout->addWidget(m_description);
        // Set on the button, because the description label lets the mouse through.
        setToolTip(plainToolTip(*description));
    }
}

QSize ChatOptionButton::sizeHint() const
{
    return layout()->sizeHint();
}

QSize ChatOptionButton::minimumSizeHint() const
{
    return layout()->minimumSize();
}

// Wrapped labels need more lines on a narrow card, so the layout works out the height for the
// width given.
int ChatOptionButton::heightForWidth(int width) const
{
    return layout()->totalHeightForWidth(width);
}

void ChatOptionButton::paintEvent(QPaintEvent*)
{
    const ChatStyle style = ChatStyle::fromPalette(palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = style.material;
    if (isDown())
        fill = fill.darker(110);
    painter.setBrush(fill);
    painter.setPen(QPen(ChatStyle::withAlpha(style.blue, hasFocus() ? 0.8 : 0.3), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

QLabel* makePlainLabel(const QString& text, qsizetype maxLength, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Has to be set explicitly: by default a QLabel detects markup and would render tags found in
    // the text.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    label->setOpenExternalLinks(false);
    setPlainLabelText(label, text, maxLength);
    return label;
}

void setPlainLabelText(QLabel* label, const QString& text, qsizetype maxLength)
{
    // Cutting comes first, so maxLength applies to the text as given and not to what
    // displaySafeText makes of it.
    const QString shown = displaySafeText(cutText(text, maxLength));
    label->setText(shown);
    // The tooltip offers the whole text when the label shows something different. Otherwise it is
    // emptied, which also removes one left from an earlier call on the same label.
    label->setToolTip(shown.size() < text.size() || shown != text ? plainToolTip(text) : QString());
}

} // namespace zelvio
