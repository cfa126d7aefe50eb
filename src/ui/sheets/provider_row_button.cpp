/*
 * A self-painted button for one provider, showing a logo, a name and an optional second line. The
 * owner pushes installed, selected and version in together through setState(), which also sets the
 * enabled state and requests a repaint. The row never changes its own selection: a click only
 * emits the signal, and the new look arrives with the owner's next setState().
 */
#include "ui/sheets/provider_row_button.h"

#include "l10n/l10n.h"
#include "ui_base/theme.h"
#include "ui_base/tinted_symbol.h"
#include "ui/sheets/new_session_view.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace zelvio {

namespace {

// Colours the logo and the check mark; the selection frame uses the palette's Highlight instead.
QColor accentOf(AgentProviderType type)
{
    return type == AgentProviderType::ClaudeCode ? QColor::fromRgbF(0.85f, 0.47f, 0.34f)
                                                 : QColor::fromRgbF(0.75f, 0.75f, 0.78f);
}

// The symbol at `resourcePath` drawn into `rect` (logical pixels) in `color`, sharp at the
// painter's device pixel ratio.
void paintSymbol(QPainter& painter, const QString& resourcePath, const QRectF& rect, const QColor& color)
{
    // A 22-pixel symbol on a device with ratio 2 is rendered 44 pixels wide and drawn at 22
    // logical ones.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QImage symbol = ui_base::tintedSymbolImage(resourcePath, color, qRound(rect.width() * ratio));
    if (symbol.isNull())
        return;
    symbol.setDevicePixelRatio(ratio);
    painter.drawImage(rect.topLeft(), symbol);
}

} // namespace

ProviderRowButton::ProviderRowButton(AgentProviderType type, QWidget* parent)
    : QAbstractButton(parent)
    , m_type(type)
{
    setObjectName(QStringLiteral("provider_") + toString(type));
    setCursor(Qt::PointingHandCursor);
    // Starts as not installed, and so disabled, until the owner reports what the detector found.
    setState(false, false, std::nullopt);
}

void ProviderRowButton::setState(bool installed, bool selected, const std::optional<QString>& version)
{
    m_installed = installed;
    m_selected = selected;
    m_version = version;
    setEnabled(installed);
    const QString name = NewSessionView::displayName(m_type);
    setToolTip(installed ? name : L10n::installToUse(name));
    setAccessibleName(name);
    update();
}

QString ProviderRowButton::detailText() const
{
    // An installed agent without a version yields an empty string, for which paintEvent() centres
    // the name alone.
    if (m_version)
        return *m_version;
    if (!m_installed)
        return L10n::lookup(QStringLiteral("not_installed"));
    return {};
}

QSize ProviderRowButton::sizeHint() const
{
    // Two text lines plus 18: the 8-pixel insets above and below, the 1-pixel gap between the
    // lines and one spare pixel. A line height of 17 gives 52.
    return { 380, QFontMetrics(font()).height() * 2 + 18 };
}

void ProviderRowButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Applies to everything drawn below, so a missing agent's row fades as a whole, on top of its
    // grey colours.
    painter.setOpacity(m_installed ? 1.0 : 0.6);
    // The inset of 1 leaves room for the outer half of the 1.5-pixel selection pen, which is 0.75.
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath path;
    path.addRoundedRect(frame, 8, 8);
    const QColor accent = palette().color(QPalette::Highlight);
    if (m_selected) {
        QColor fill = accent;
        fill.setAlphaF(0.08);
        painter.fillPath(path, fill);
        painter.setPen(QPen(accent, 1.5));
    } else {
        painter.fillPath(path, palette().color(QPalette::Base));
        painter.setPen(QPen(palette().color(QPalette::Mid), 0.5));
    }
    painter.drawPath(path);

    const QRect inner = rect().adjusted(12, 8, -12, -8);
    const QColor logoColor = m_installed ? accentOf(m_type) : QColor(128, 128, 128);
    paintSymbol(painter,
                m_type == AgentProviderType::ClaudeCode ? QStringLiteral(":/sheets/icons/sparkles.svg")
                                                        : QStringLiteral(":/sheets/icons/code-xml.svg"),
                QRectF(inner.left(), inner.center().y() - 11, 22, 22), logoColor);

    QFont nameFont = font();
    nameFont.setWeight(QFont::Medium);
    QColor nameColor = m_installed ? palette().color(QPalette::Text) : QColor(128, 128, 128, 102);
    const QFontMetrics metrics(nameFont);
    // The 22-pixel logo plus a gap of 10. Text is inner.width() - 60 wide, so it ends 28 pixels
    // before the right edge and stays clear of the 16-pixel check mark.
    const int textLeft = inner.left() + 32;
    const QString detail = detailText();
    // In a row 52 high with 17-pixel lines the centre is y 25: two lines start at 8 and 26, and a
    // name alone starts at 17.
    const int top = detail.isEmpty() ? inner.center().y() - metrics.height() / 2
                                     : inner.center().y() - metrics.height();
    painter.setFont(nameFont);
    painter.setPen(nameColor);
    painter.drawText(QRect(textLeft, top, inner.width() - 60, metrics.height()), Qt::AlignLeft,
                     NewSessionView::displayName(m_type));
    if (!detail.isEmpty()) {
        QFont small = font();
        small.setPointSizeF((font().pointSizeF() > 0 ? font().pointSizeF() : 10.0) * 0.8);
        painter.setFont(small);
        QColor detailColor = palette().color(QPalette::Text);
        detailColor.setAlphaF(0.45);
        // A version is secondary and drawn faint; the only other detail is the "not installed"
        // note, which gets the orange.
        painter.setPen(m_version ? detailColor : ui_base::Theme::systemColor(ui_base::Theme::SystemColor::orange, palette()));
        painter.drawText(QRect(textLeft, top + metrics.height() + 1, inner.width() - 60, metrics.height()),
                         Qt::AlignLeft, detail);
    }
    // A preset provider can be selected without being installed; it gets the highlighted frame but
    // no check mark.
    if (m_selected && m_installed)
        paintSymbol(painter, QStringLiteral(":/sheets/icons/circle-check.svg"),
                    QRectF(inner.right() - 16, inner.center().y() - 8, 16, 16), accentOf(m_type));
}

} // namespace zelvio
