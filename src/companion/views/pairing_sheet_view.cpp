/*
 * Builds a fixed-size modal sheet that brings the companion server into pairing mode and shows the
 * PIN. Each show runs startPairingProcess(), which starts the server if needed;
 * continuePairingProcess() follows from the start's callback or, after a failed listen, from
 * onServerRunningChanged(). The sheet keeps no copy of the services' state: their signals lead to
 * refresh(), which reads everything anew. It closes through onStateChange() after a successful
 * pairing and through cancelAndDismiss() otherwise. The generation counter and the dismissed flag
 * keep late answers from acting on a sheet that has been closed.
 */
#include "companion/views/pairing_sheet_view.h"

#include "companion/certificate_service.h"
#include "companion/pairing_service.h"
#include "companion/websocket_server.h"
#include "core/log_categories.h"
#include "l10n/l10n.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkInterface>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace zelvio {

namespace {

QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    return label;
}

// The address a phone on the local network can reach the listener at: its own when it
// listens on one, else the first of this computer's.
QString reachableAddress(const QHostAddress& listening)
{
    // A wildcard address only says that the server listens everywhere; it is nothing a phone could
    // connect to.
    if (listening != QHostAddress::Any && listening != QHostAddress::AnyIPv4 && listening != QHostAddress::AnyIPv6)
        return listening.toString();
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback())
            return address.toString();
    }
    return QStringLiteral("127.0.0.1");
}

} // namespace

// The services are not owned; the QPointers turn null when one is destroyed, which is why the
// other methods test them before use.
PairingSheetView::PairingSheetView(PairingService& pairingService, WebSocketServer& webSocketServer,
                                   CertificateService& certificateService, QWidget* parent)
    : QDialog(parent)
    , m_pairingService(&pairingService)
    , m_webSocketServer(&webSocketServer)
    , m_certificateService(&certificateService)
{
    setModal(true);
    setFixedSize(340, 380);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 28, 28, 28);
    layout->setSpacing(0);

    auto* close = new QToolButton(this);
    close->setText(QStringLiteral("✕"));
    close->setAutoRaise(true);
    close->setAccessibleName(L10n::lookup(QStringLiteral("cancel")));
    connect(close, &QToolButton::clicked, this, &PairingSheetView::cancelAndDismiss);
    // The button is outside the layout and placed by hand: 340 - 16 - 24 = 300 leaves room for 24
    // pixels of button and a 16 pixel margin. The 340 is the fixed width set above and has to
    // change with it.
    close->move(340 - 16 - 24, 16);

    layout->addStretch(1);
    auto* symbol = plainLabel(QStringLiteral("📱→"), this);
    QFont symbolFont = symbol->font();
    symbolFont.setPointSize(36);
    symbol->setFont(symbolFont);
    layout->addWidget(symbol);
    layout->addSpacing(16);
    auto* title = plainLabel(L10n::lookup(QStringLiteral("pair_device")), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    title->setFont(titleFont);
    layout->addWidget(title);
    layout->addSpacing(8);
    auto* instruction = plainLabel(L10n::lookup(QStringLiteral("enter_pin_on_ios")), this);
    instruction->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(instruction);
    layout->addSpacing(20);

    m_pinRow = new QWidget(this);
    m_pinLayout = new QHBoxLayout(m_pinRow);
    m_pinLayout->setContentsMargins(0, 0, 0, 16);
    m_pinLayout->setSpacing(8);
    QFont pinFont(QStringLiteral("monospace"));
    pinFont.setStyleHint(QFont::Monospace);
    pinFont.setPointSize(24);
    pinFont.setBold(true);
    // Six boxes of 40 and five gaps of 8 make 280 pixels, which just fits the 340 - 2 * 28 = 284
    // between the margins.
    for (int i = 0; i < 6; ++i) {
        auto* box = plainLabel(QString(), m_pinRow);
        box->setFont(pinFont);
        box->setFixedSize(40, 52);
        box->setStyleSheet(QStringLiteral("background: rgba(10,132,255,0.10); border-radius: 8px;"));
        m_pinLayout->addWidget(box);
        m_pinBoxes.append(box);
    }
    layout->addWidget(m_pinRow, 0, Qt::AlignHCenter);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    statusRow->addStretch(1);
    m_statusIcon = plainLabel(QString(), this);
    m_status = plainLabel(QString(), this);
    m_status->setForegroundRole(QPalette::PlaceholderText);
    statusRow->addWidget(m_statusIcon);
    statusRow->addWidget(m_status);
    statusRow->addStretch(1);
    layout->addLayout(statusRow);
    m_address = plainLabel(QString(), this);
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_address);
    layout->addStretch(1);

    auto* hint = plainLabel(QStringLiteral("🔒 ") + L10n::lookup(QStringLiteral("secure_connection_hint")), this);
    hint->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(hint);
    layout->addSpacing(20);
    auto* cancel = new QPushButton(L10n::lookup(QStringLiteral("cancel")), this);
    connect(cancel, &QPushButton::clicked, this, &PairingSheetView::cancelAndDismiss);
    layout->addWidget(cancel, 0, Qt::AlignHCenter);

    connect(&pairingService, &PairingService::stateChanged, this, &PairingSheetView::onStateChange);
    connect(&pairingService, &PairingService::bonjourPublishedChanged, this, &PairingSheetView::refresh);
    connect(&pairingService, &PairingService::bonjourUnavailableChanged, this, &PairingSheetView::refresh);
    connect(&webSocketServer, &WebSocketServer::isRunningChanged, this, &PairingSheetView::onServerRunningChanged);
    connect(&webSocketServer, &WebSocketServer::isRetryingChanged, this, &PairingSheetView::refresh);
    connect(&certificateService, &CertificateService::identityErrorChanged, this, &PairingSheetView::refresh);
    refresh();
}

PairingSheetView::~PairingSheetView() = default;

QStringList PairingSheetView::pinBoxTexts() const
{
    QStringList texts;
    if (m_pinRow->isHidden())
        return texts;
    for (const QLabel* box : m_pinBoxes)
        texts.append(box->text());
    return texts;
}

QString PairingSheetView::statusText() const
{
    return m_status->text();
}

QString PairingSheetView::addressText() const
{
    // refresh() leaves the old text in the label when it hides it, so a hidden label counts as
    // empty.
    return m_address->isHidden() ? QString() : m_address->text();
}

void PairingSheetView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Lets a sheet that was closed before be used again; it has to be reset before the start,
    // whose callback gives up when the flag is set.
    m_dismissed = false;
    startPairingProcess();
}

void PairingSheetView::startPairingProcess()
{
    if (!m_pairingService || !m_webSocketServer)
        return;
    qCDebug(lcPairing).noquote() << "onAppear; state:" << describeWithoutPin(m_pairingService->state())
                                 << "isRunning:" << m_webSocketServer->isRunning();
    if (m_pairingService->currentPin()) {
        qCDebug(lcPairing) << "Already in pairing mode; nothing to do";
        refresh();
        return;
    }
    qCDebug(lcPairing) << "Starting pairing";
    if (m_webSocketServer->isRunning()) {
        qCDebug(lcPairing) << "The server is already running";
        continuePairingProcess();
        return;
    }
    qCDebug(lcPairing) << "The server is not running; starting it";
    // The dismissed flag alone would not do: after a cancel and a second show it is false again,
    // and the first start's answer would pass. With the number, an answer that carries 3 is
    // dropped once the cancel has made it 4.
    const quint64 generation = m_generation;
    QPointer<PairingSheetView> self = this;
    m_webSocketServer->start([self, generation] {
        if (!self || self->m_generation != generation || self->m_dismissed)
            return;
        qCDebug(lcPairing) << "Server start answered; running:" << (self->m_webSocketServer && self->m_webSocketServer->isRunning());
        // A PIN is no use while the identity the phones know cannot be read: the sheet
        // says why instead.
        if (self->m_certificateService && self->m_certificateService->identityError()) {
            self->refresh();
            return;
        }
        // A listener that could not be made is tried again by the server; pairing mode
        // waits for it, and the sheet says why meanwhile.
        if (!self->m_webSocketServer || !self->m_webSocketServer->isRunning()) {
            self->m_isWaitingForListener = true;
            self->refresh();
            return;
        }
        self->continuePairingProcess();
    });
}

// On an ordinary start this signal comes before the start's callback, so the waiting flag is still
// false and only a refresh happens; the callback then goes on. The server's own retries have no
// callback from here, so after a failed listen this signal is what continues the pairing.
void PairingSheetView::onServerRunningChanged()
{
    if (m_isWaitingForListener && !m_dismissed && isVisible() && m_webSocketServer && m_webSocketServer->isRunning()) {
        m_isWaitingForListener = false;
        continuePairingProcess();
        return;
    }
    refresh();
}

// Called only once the server runs, since startBonjourAdvertising() returns without advertising
// otherwise. Whether the advertisement gets published is learned later, through the signals wired
// to refresh().
void PairingSheetView::continuePairingProcess()
{
    if (!m_pairingService || !m_webSocketServer)
        return;
    qCDebug(lcPairing) << "Calling startBonjourAdvertising";
    m_webSocketServer->startBonjourAdvertising();
    qCDebug(lcPairing) << "Calling startPairingMode";
    m_pairingService->startPairingMode();
    qCDebug(lcPairing).noquote() << "Pairing process done; state:" << describeWithoutPin(m_pairingService->state());
    refresh();
}

// The sheet closes only on Paired, and only while it is on screen. The advertisement ends then,
// but the server is left running for the phone.
void PairingSheetView::onStateChange()
{
    refresh();
    if (!m_pairingService || !std::holds_alternative<pairing::Paired>(m_pairingService->state()) || m_dismissed || !isVisible())
        return;
    if (m_webSocketServer)
        m_webSocketServer->stopBonjourAdvertising();
    m_dismissed = true;
    accept();
}

void PairingSheetView::cancelAndDismiss()
{
    // These come first because the calls below can answer at once: stop() runs the callbacks of a
    // start in progress, ours among them, and that one must already find a new generation.
    ++m_generation;
    m_dismissed = true;
    m_isWaitingForListener = false;
    if (m_pairingService)
        m_pairingService->cancelPairing();
    if (m_webSocketServer)
        m_webSocketServer->stopBonjourAdvertising();
    // With a trusted device left the server goes on running, so that phone can still connect.
    if (m_certificateService && m_certificateService->trustedDevices().isEmpty() && m_webSocketServer)
        m_webSocketServer->stop();
    // The base class is named because reject() here leads back to this method and would never end.
    QDialog::reject();
}

void PairingSheetView::reject()
{
    // Escape and the window's close button behave like "cancel".
    cancelAndDismiss();
}

void PairingSheetView::refresh()
{
    const std::optional<QString> pin = m_pairingService ? m_pairingService->currentPin() : std::nullopt;
    m_pinRow->setVisible(pin.has_value());
    // One character a box: a PIN of 4 characters would fill the first four and empty the other
    // two, and without a PIN all are emptied.
    for (int i = 0; i < m_pinBoxes.size(); ++i)
        m_pinBoxes.at(i)->setText(pin && i < pin->size() ? QString(pin->at(i)) : QString());
    const bool published = m_pairingService && m_pairingService->bonjourPublished();
    const auto identityError = m_certificateService ? m_certificateService->identityError() : std::nullopt;
    const bool listening = m_webSocketServer && m_webSocketServer->isRunning();
    const QString listenError = m_webSocketServer ? m_webSocketServer->listenError() : QString();
    // The first match wins: an identity error hides all else, a listen error counts only while the
    // server is not listening, and the last branch covers the time before there is a listener and
    // a PIN.
    if (identityError) {
        m_statusIcon->setText(QStringLiteral("⚠️"));
        m_status->setText(identityError->localizedDescription());
    } else if (!listening && !listenError.isEmpty()) {
        m_statusIcon->setText(QStringLiteral("⚠️"));
        m_status->setText(L10n::lookup(QStringLiteral("pairing_listen_failed")).arg(listenError));
    } else if (published) {
        m_statusIcon->setText(QStringLiteral("📶"));
        m_status->setText(L10n::lookup(QStringLiteral("visible_to_ios")));
    } else if (listening && pin) {
        // Not announced (yet, or at all): the phone takes the address below.
        m_statusIcon->setText(QStringLiteral("⏳"));
        m_status->setText(L10n::lookup(QStringLiteral("pairing_waiting_for_phone")));
    } else {
        m_statusIcon->setText(QStringLiteral("⏳"));
        m_status->setText(L10n::lookup(QStringLiteral("starting")));
    }
    // The same case as the waiting text above. It implies that the server exists, which the
    // pointer use below relies on.
    const bool showAddress = !identityError && !published && listening && pin;
    m_address->setVisible(showAddress);
    if (showAddress) {
        m_address->setText(L10n::lookup(QStringLiteral("This computer is not announced on the network. Enter this address on the phone: %1:%2"))
                               .arg(reachableAddress(m_webSocketServer->listenAddress()))
                               .arg(m_webSocketServer->serverPort()));
    }
}

} // namespace zelvio
