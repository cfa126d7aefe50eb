/*
 * Reduces the client count, the known device names and the trust flag to one connection state, and
 * shows that state as a rounded, clickable chip. A new state goes through setState() to refresh(),
 * which fills the three labels and asks for a repaint; paintEvent() then adds the background and
 * the focus ring. Both take their colours from lookOf(), so labels and background agree. The full
 * text is kept apart from the label, because each resize shortens it afresh.
 */
#include "companion/views/device_connection_indicator.h"

#include "l10n/l10n.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace zelvio {

namespace {

struct Look {
    QColor colour;
    QColor background;
    QString mark;
};

Look lookOf(const DeviceConnectionState& state, const QPalette& palette)
{
    const QColor green(0x34, 0xc7, 0x59);
    const QColor orange(0xff, 0x95, 0x00);
    const QColor blue(0x0a, 0x84, 0xff);
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    // Takes the colour by value, so the opaque one is still there for the text.
    auto faded = [](QColor c, double alpha) { c.setAlphaF(float(alpha)); return c; };
    if (std::holds_alternative<connection::Connected>(state) || std::holds_alternative<connection::ConnectedMultiple>(state))
        return { green, faded(green, 0.10), QStringLiteral("●") };
    if (std::holds_alternative<connection::Connecting>(state))
        return { orange, faded(orange, 0.10), QStringLiteral("…") };
    // Zero alpha makes paintEvent() leave the fill out.
    if (std::holds_alternative<connection::Disconnected>(state))
        return { secondary, Qt::transparent, QStringLiteral("●") };
    return { blue, faded(blue, 0.05), QStringLiteral("⊕") };
}

} // namespace

// The client count decides first, and the names matter only from one client up: 0 clients with a
// trusted device give Disconnected, 2 clients with one name give Connected with that name, 3
// clients with two names give ConnectedMultiple with 2. Connecting is never returned here.
DeviceConnectionState deviceConnectionState(qint64 connectedClients, const QStringList& connectedDevices, bool hasTrustedDevices)
{
    if (connectedClients < 1) {
        if (hasTrustedDevices)
            return connection::Disconnected {};
        return connection::NotPaired {};
    }
    if (connectedDevices.size() == 1)
        return connection::Connected { connectedDevices.first() };
    // A client may be there without a known name; a general text then stands in for it.
    if (connectedDevices.isEmpty())
        return connection::Connected { L10n::lookup(QStringLiteral("ios_connected")) };
    return connection::ConnectedMultiple { connectedDevices.size() };
}

DeviceConnectionIndicator::DeviceConnectionIndicator(DeviceConnectionState state, QString icon, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_state(std::move(state))
    , m_icon(std::move(icon))
    , m_onTap(std::move(onTap))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    m_iconLabel = new QLabel(this);
    m_textLabel = new QLabel(this);
    m_markLabel = new QLabel(this);
    // Left to itself a QLabel guesses the format, and a device name that looks like markup would
    // be rendered as such.
    for (QLabel* label : { m_iconLabel, m_textLabel, m_markLabel })
        label->setTextFormat(Qt::PlainText);
    m_textLabel->setMinimumWidth(1);
    // The text's own width no longer counts in the layout, so a long name is shortened instead of
    // widening the chip.
    m_textLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    layout->addWidget(m_iconLabel);
    layout->addWidget(m_textLabel, 1);
    layout->addWidget(m_markLabel);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setObjectName(QStringLiteral("deviceConnectionIndicator"));
    refresh();
}

void DeviceConnectionIndicator::setIconPainter(std::function<QPixmap(const QString&, const QColor&, int)> painter)
{
    m_iconPainter = std::move(painter);
    refresh();
}

void DeviceConnectionIndicator::setState(const DeviceConnectionState& state)
{
    // Also compares the name or count inside, so a renamed device still gets through.
    if (m_state == state)
        return;
    m_state = state;
    refresh();
}

QString DeviceConnectionIndicator::text() const
{
    return m_fullText;
}

void DeviceConnectionIndicator::refresh()
{
    if (const auto* connected = std::get_if<connection::Connected>(&m_state))
        m_fullText = connected->name;
    else if (const auto* multiple = std::get_if<connection::ConnectedMultiple>(&m_state))
        m_fullText = L10n::devicesConnected(multiple->count);
    else if (std::holds_alternative<connection::Connecting>(m_state))
        m_fullText = L10n::lookup(QStringLiteral("connecting"));
    else if (std::holds_alternative<connection::Disconnected>(m_state))
        m_fullText = L10n::lookup(QStringLiteral("no_device_connected"));
    else
        m_fullText = L10n::lookup(QStringLiteral("pair_device"));
    const Look look = lookOf(m_state, palette());
    const QString style = QStringLiteral("color: %1;").arg(look.colour.name());
    if (m_iconPainter) {
        const int size = m_textLabel->fontMetrics().height();
        m_iconLabel->setPixmap(m_iconPainter(m_icon, look.colour, size));
    } else {
        m_iconLabel->setText(m_icon);
    }
    m_iconLabel->setStyleSheet(style);
    m_textLabel->setStyleSheet(style);
    m_markLabel->setStyleSheet(style);
    m_markLabel->setText(look.mark);
    m_textLabel->setToolTip(m_fullText);
    // The width is unchanged but the text may not be, so the shortening is run by hand; the
    // handler ignores its argument, so null will do.
    resizeEvent(nullptr);
    update();
}

void DeviceConnectionIndicator::resizeEvent(QResizeEvent*)
{
    // One line, elided, so the mark stays at the right edge with a long device name.
    m_textLabel->setText(m_textLabel->fontMetrics().elidedText(m_fullText, Qt::ElideRight, std::max(m_textLabel->width(), 1)));
}

void DeviceConnectionIndicator::paintEvent(QPaintEvent*)
{
    const Look look = lookOf(m_state, palette());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (look.background.alpha() > 0) {
        QPainterPath path;
        path.addRoundedRect(rect(), 6, 6);
        painter.fillPath(path, look.background);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        // A 2 pixel pen reaches 1 pixel to either side of its line; the inset of 1 keeps the ring
        // inside the widget, and the radius drops from 6 to 5 to match.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
}

void DeviceConnectionIndicator::keyPressEvent(QKeyEvent* event)
{
    // Space or Return does what a click does.
    if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_onTap) {
        m_onTap();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DeviceConnectionIndicator::mouseReleaseEvent(QMouseEvent* event)
{
    // A press that is dragged off the chip and released outside does nothing.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && m_onTap)
        m_onTap();
}

} // namespace zelvio
