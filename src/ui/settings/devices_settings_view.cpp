/*
 * Builds a settings page that shows the companion server's connection state, the paired phones and
 * the stored remote-access address, and lets the user pair or unpair phones. The constructor lays
 * out the lasting widgets once, and refresh() fills them from the DevicesLink, again each time the
 * link emits changed. Unpairing goes back through the same link: messages go out first, trust is
 * removed next, and the server is stopped after both through a shared countdown. Without a link
 * the page still opens, with pairing disabled and the remote section hidden.
 */
#include "ui/settings/devices_settings_view.h"

#include "l10n/l10n.h"
#include "ui/settings/devices_link.h"
#include "ui/settings/settings_form.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QToolButton>

#include <memory>

namespace zelvio {

namespace {

// Looks the key up anew on each call, so texts set in refresh() are looked up on every redraw,
// while section titles and button texts keep what they got at construction. Keys must be Latin-1.
QString text(const char* key)
{
    return L10n::lookup(QString::fromLatin1(key));
}

// The radius is half of the fixed 8 pixel side, which makes the square label a circle. The label
// has no parent until the caller adds it to a layout.
QLabel* dot(const QString& colour)
{
    auto* label = new QLabel;
    label->setFixedSize(8, 8);
    label->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(colour));
    return label;
}

} // namespace

// Texts that depend on the link start empty here and get their first values from the refresh() at
// the end, so that call must come after the widgets it touches have been created.
DevicesSettingsView::DevicesSettingsView(DevicesLink* link, QWidget* parent)
    : QWidget(parent)
    , m_link(link)
{
    using namespace settings_form;
    QVBoxLayout* layout = pageLayout(this);

    QGroupBox* status = addSection(layout, text("connection_status"), {}, QStringLiteral("statusSection"),
                                   QStringLiteral("antenna.radiowaves.left.and.right"));
    auto* statusRow = new QHBoxLayout;
    statusRow->addWidget(plainLabel(text("connection_status")));
    statusRow->addStretch();
    m_statusDot = dot(QStringLiteral("orange"));
    statusRow->addWidget(m_statusDot);
    m_statusLabel = captionLabel({});
    m_statusLabel->setObjectName(QStringLiteral("statusLabel"));
    m_statusLabel->setWordWrap(false);
    statusRow->addWidget(m_statusLabel);
    rows(status)->addLayout(statusRow);

    QGroupBox* phones = addSection(layout, text("ios_remote_control"), {}, QStringLiteral("phonesSection"),
                                   QStringLiteral("iphone"));
    m_deviceRows = new QWidget;
    m_deviceRows->setObjectName(QStringLiteral("deviceRows"));
    m_deviceRowsLayout = new QVBoxLayout(m_deviceRows);
    m_deviceRowsLayout->setContentsMargins(0, 0, 0, 0);
    rows(phones)->addWidget(m_deviceRows);
    auto* buttons = new QHBoxLayout;
    m_pairButton = new QPushButton(text("pair_device"));
    m_pairButton->setObjectName(QStringLiteral("pairButton"));
    m_pairButton->setDefault(true);
    m_unpairAllButton = new QPushButton(text("unpair_all"));
    m_unpairAllButton->setObjectName(QStringLiteral("unpairAllButton"));
    buttons->addWidget(m_pairButton);
    buttons->addWidget(m_unpairAllButton);
    buttons->addStretch();
    rows(phones)->addLayout(buttons);

    m_remoteSection = addSection(layout, text("remote_access"), text("remote_access_available"),
                                 QStringLiteral("remoteSection"), QStringLiteral("globe"));
    auto* remoteRow = new QHBoxLayout;
    auto* remoteLines = new QVBoxLayout;
    remoteLines->setSpacing(2);
    m_remoteLabel = plainLabel({});
    m_remoteLabel->setObjectName(QStringLiteral("remoteLabel"));
    m_remoteAddress = captionLabel({});
    m_remoteAddress->setObjectName(QStringLiteral("remoteAddress"));
    remoteLines->addWidget(m_remoteLabel);
    remoteLines->addWidget(m_remoteAddress);
    remoteRow->addLayout(remoteLines, 1);
    rows(m_remoteSection)->addLayout(remoteRow);
    layout->addStretch();

    connect(m_pairButton, &QPushButton::clicked, this, [this] {
        if (m_link)
            m_link->openPairingSheet();
    });
    connect(m_unpairAllButton, &QPushButton::clicked, this, &DevicesSettingsView::unpairAll);
    if (m_link)
        connect(m_link, &DevicesLink::changed, this, &DevicesSettingsView::refresh);
    refresh();
}

// The three known types get fixed names; another type is shown by its own text, so "my vpn"
// becomes "My Vpn". Only white space starts a new word: "my-vpn" becomes "My-vpn". An empty type
// gives an empty label.
QString DevicesSettingsView::remoteAccessLabel(const QString& type)
{
    if (type == QStringLiteral("tailscale"))
        return QStringLiteral("Tailscale");
    if (type == QStringLiteral("zerotier"))
        return QStringLiteral("ZeroTier");
    if (type == QStringLiteral("manual"))
        return text("remote_access_manual");
    // Each word with its first letter in capitals.
    QString label = type;
    bool wordStart = true;
    for (QChar& c : label) {
        if (c.isSpace()) {
            wordStart = true;
            continue;
        }
        if (wordStart)
            c = c.toUpper();
        wordStart = false;
    }
    return label;
}

// Gives a symbol name, not an image; refresh() shows it as the tooltip of the remote-access label.
// Types are compared exactly, so a differently capitalised one takes the last return.
QString DevicesSettingsView::remoteAccessSymbol(const QString& type)
{
    if (type == QStringLiteral("tailscale"))
        return QStringLiteral("network");
    if (type == QStringLiteral("zerotier"))
        return QStringLiteral("globe");
    if (type == QStringLiteral("manual"))
        return QStringLiteral("server.rack");
    return QStringLiteral("antenna.radiowaves.left.and.right");
}

void DevicesSettingsView::unpairDevice(const PairedDevice& device)
{
    if (!m_link)
        return;
    QPointer<DevicesLink> link = m_link;
    // The phone is told first and its trust removed next; the server stops (when no phone is
    // left) only once the message has left, so the phone does hear it.
    auto steps = std::make_shared<int>(2);
    // Runs twice, once from the link when the messages are out and once below after the removal,
    // in either order: 2 becomes 1, then 0, and only the second run looks at the trusted list. The
    // lambda holds the counter and a guarded link pointer but not the view, so it can still run
    // after the page is gone.
    const auto stopWhenDone = [link, steps] {
        if (--*steps == 0 && link && link->trustedDevices().isEmpty())
            link->stopServer();
    };
    link->unpairDevice(device.id, stopWhenDone);
    link->removeTrustedDevice(device.id);
    stopWhenDone();
}

void DevicesSettingsView::unpairAll()
{
    if (!m_link)
        return;
    QPointer<DevicesLink> link = m_link;
    // Taken once before anything is unpaired, because the countdown must match the number of
    // unpairDevice() calls made from this list.
    const QList<QUuid> connected = link->connectionDeviceIds();
    // One step per listed connection plus one for the unpairAll() call: two connections give 3.
    // The extra step keeps callbacks that run at once from stopping the server before the trust is
    // removed. With no connections the count is 1, and the final call stops the server straight
    // away.
    auto steps = std::make_shared<int>(int(connected.size()) + 1);
    const auto stopWhenDone = [link, steps] {
        if (--*steps == 0 && link)
            link->stopServer();
    };
    for (const QUuid& id : connected)
        link->unpairDevice(id, stopWhenDone);
    link->unpairAll();
    stopWhenDone();
}

void DevicesSettingsView::refresh()
{
    // A layout item does not own its widget, so both are deleted; otherwise the old row would stay
    // behind as a child of m_deviceRows.
    while (QLayoutItem* item = m_deviceRowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!m_link) {
        m_statusDot->hide();
        m_statusLabel->setText(L10n::lookup(QStringLiteral("The companion link is not available in this run.")));
        m_deviceRowsLayout->addWidget(settings_form::captionLabel(text("no_devices_paired")));
        m_pairButton->setEnabled(false);
        m_unpairAllButton->hide();
        m_remoteSection->hide();
        return;
    }
    const int clients = m_link->connectedClients();
    // A new style sheet replaces the old one whole, so the radius is repeated to keep the dot
    // round.
    m_statusDot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                                   .arg(clients >= 1 ? QStringLiteral("green") : QStringLiteral("orange")));
    // The number counts connections, not phones: one phone connected twice shows as 2.
    m_statusLabel->setText(clients >= 1 ? L10n::lookup(QStringLiteral("%1 %2")).arg(clients).arg(text("connected"))
                                        : text("waiting_connection"));

    const QList<PairedDevice> devices = m_link->trustedDevices();
    const QSet<QUuid> connectedIds = m_link->connectedDeviceIds();
    if (devices.isEmpty()) {
        QLabel* none = settings_form::captionLabel(text("no_devices_paired"));
        none->setObjectName(QStringLiteral("noDevices"));
        m_deviceRowsLayout->addWidget(none);
    }
    for (const PairedDevice& device : devices) {
        const bool connected = connectedIds.contains(device.id);
        auto* row = new QWidget;
        // The id in upper case and without braces gives each row a distinct name by which it can
        // be found.
        row->setObjectName(QStringLiteral("device_") + device.id.toString(QUuid::WithoutBraces).toUpper());
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        // The alpha of 77 out of 255 leaves the grey dot of an unconnected phone about 30% opaque.
        rowLayout->addWidget(dot(connected ? QStringLiteral("green") : QStringLiteral("rgba(128,128,128,77)")));
        auto* lines = new QVBoxLayout;
        lines->setSpacing(2);
        auto* nameLine = new QHBoxLayout;
        nameLine->setSpacing(4);
        QLabel* name = settings_form::plainLabel(device.name);
        name->setObjectName(QStringLiteral("name"));
        nameLine->addWidget(name);
        if (connected) {
            QLabel* badge = settings_form::captionLabel(text("connected"));
            badge->setObjectName(QStringLiteral("connectedBadge"));
            badge->setStyleSheet(QStringLiteral("color: green;"));
            nameLine->addWidget(badge);
        }
        nameLine->addStretch();
        lines->addLayout(nameLine);
        const QString when = QLocale().toString(device.addedAt.toLocalTime(), QLocale::ShortFormat);
        lines->addWidget(settings_form::captionLabel(L10n::pairedOn(when)));
        rowLayout->addLayout(lines, 1);
        auto* unpair = new QToolButton;
        unpair->setObjectName(QStringLiteral("unpairButton"));
        unpair->setAutoRaise(true);
        unpair->setText(QStringLiteral("✕"));
        unpair->setToolTip(text("unpair_device"));
        // The device is captured by value, since the list it comes from ends with this call and
        // the click comes later.
        connect(unpair, &QToolButton::clicked, this, [this, device] { unpairDevice(device); });
        rowLayout->addWidget(unpair);
        m_deviceRowsLayout->addWidget(row);
    }
    m_pairButton->setEnabled(true);
    m_unpairAllButton->setVisible(!devices.isEmpty());

    const std::optional<RemoteAccessEntry> remote = m_link->remoteAccess();
    // The section shows only while an entry is stored; hidden, its labels keep their former texts,
    // which are set again before they are next seen.
    m_remoteSection->setVisible(remote.has_value());
    if (remote) {
        m_remoteLabel->setText(remoteAccessLabel(remote->type));
        m_remoteLabel->setToolTip(remoteAccessSymbol(remote->type));
        m_remoteAddress->setText(L10n::lookup(QStringLiteral("%1:%2")).arg(remote->hostname).arg(remote->port));
    }
}

} // namespace zelvio
