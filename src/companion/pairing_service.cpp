/*
 * Keeps the pairing state in step with the certificate service's list of trusted devices, holds
 * the PIN while pairing mode runs, and tracks which phones are connected. The constructor and
 * cancelPairing() pick idle or paired from that list, while startPairingMode() puts a fresh PIN
 * into the state, where currentPin() finds it. The setters signal only a real change. The
 * remote-access record arrives from the secret store through a callback, and unpairAll() clears it
 * with the rest.
 */
#include "companion/pairing_service.h"

#include "companion/certificate_service.h"
#include "core/log_categories.h"
#include "core/uuid_text.h"
#include "platform/secrets/secret_store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>

namespace zelvio {

QString describeWithoutPin(const PairingState& state)
{
    if (std::holds_alternative<pairing::AwaitingPairing>(state))
        return QStringLiteral("awaitingPairing");
    if (std::holds_alternative<pairing::Paired>(state))
        return QStringLiteral("paired");
    // Idle is what remains after the two tests, so a state added to the variant needs its own test
    // above or it is logged as idle.
    return QStringLiteral("idle");
}

std::optional<RemoteAccessInfo> RemoteAccessInfo::fromJson(const QByteArray& json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue type = object.value(QStringLiteral("type"));
    const QJsonValue hostname = object.value(QStringLiteral("hostname"));
    const QJsonValue port = object.value(QStringLiteral("port"));
    // A missing key reads as an undefined value, which fails these type tests, so all three keys
    // are required. Other keys are ignored.
    if (!type.isString() || !hostname.isString() || !port.isDouble())
        return std::nullopt;
    const double number = port.toDouble();
    // JSON numbers are doubles, so the port is checked for range and wholeness: 8765 passes,
    // 8765.5 truncates to 8765 and is refused, 70000 is out of range. The range tests come first
    // so that the casts see only values they can hold. 0 is accepted.
    if (number < 0 || number > 65535 || number != double(qint64(number)))
        return std::nullopt;
    return RemoteAccessInfo { type.toString(), hostname.toString(), quint16(number) };
}

// Writes the same three keys that fromJson() requires; a key renamed in only one of them makes
// stored records unreadable.
QByteArray RemoteAccessInfo::toJson() const
{
    QJsonObject object;
    object.insert(QStringLiteral("type"), type);
    object.insert(QStringLiteral("hostname"), hostname);
    object.insert(QStringLiteral("port"), int(port));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

PairingService::PairingService(CertificateService& certificateService, SecretStore* secrets, QObject* parent)
    : QObject(parent)
    , m_certificateService(certificateService)
    , m_secrets(secrets)
{
    // Assigned directly rather than through setState(), since nothing can be connected to
    // stateChanged() during construction.
    if (!m_certificateService.trustedDevices().isEmpty())
        m_state = pairing::Paired {};
}

void PairingService::setState(const PairingState& state)
{
    // States compare with their PIN, so a new PIN during pairing mode counts as a change and is
    // signalled.
    if (m_state == state)
        return;
    m_state = state;
    emit stateChanged();
}

void PairingService::setConnectedDeviceIds(const QSet<QUuid>& ids)
{
    if (m_connectedDeviceIds == ids)
        return;
    m_connectedDeviceIds = ids;
    emit connectedDeviceIdsChanged();
}

void PairingService::setBonjourPublished(bool published)
{
    if (m_bonjourPublished == published)
        return;
    m_bonjourPublished = published;
    emit bonjourPublishedChanged();
}

void PairingService::setBonjourUnavailable(bool unavailable)
{
    if (m_bonjourUnavailable == unavailable)
        return;
    m_bonjourUnavailable = unavailable;
    emit bonjourUnavailableChanged();
}

QString PairingService::deviceName(const QUuid& id) const
{
    for (const auto& device : m_certificateService.trustedDevices()) {
        if (device.id == id)
            return device.name;
    }
    return upperUuidText(id);
}

void PairingService::deviceConnected(const QUuid& id)
{
    m_connectedDeviceIds.insert(id);
    emit connectedDeviceIdsChanged();
    qCInfo(lcPairing).noquote() << "Device connected:" << deviceName(id);
}

void PairingService::deviceDisconnected(const QUuid& id)
{
    m_connectedDeviceIds.remove(id);
    emit connectedDeviceIdsChanged();
    qCInfo(lcPairing).noquote() << "Device disconnected:" << deviceName(id);
}

// Takes each digit from the high half of a 128-bit product, so r * 10 / 2^64 lies in 0..9. For r =
// 2^63 + 1 the product is 5 * 2^64 + 10: the digit is 5 and the low half, 10, lets it stand. For r
// = 2^63 the low half is 0 and another word is drawn. randomWord must be callable and must vary,
// because a source that returns only 0 never fills the PIN.
QString PairingService::generatePIN(const std::function<quint64()>& randomWord)
{
    QString pin;
    pin.reserve(6);
    while (pin.size() < 6) {
        const quint64 r = randomWord();
        const unsigned __int128 product = static_cast<unsigned __int128>(r) * 10u;
        const quint64 low = quint64(product);
        const quint64 digit = quint64(product >> 64);
        // 2^64 mod 10 is 6: rejecting these low halves makes every digit equally likely.
        if (low < 6)
            continue;
        pin.append(QChar(u'0' + char16_t(digit)));
    }
    return pin;
}

QString PairingService::generatePIN()
{
    return generatePIN([] { return QRandomGenerator::system()->generate64(); });
}

void PairingService::startPairingMode()
{
    // A second call while pairing mode runs replaces the PIN, and currentPin() then gives only the
    // new one.
    setState(pairing::AwaitingPairing { randomWord ? generatePIN(randomWord) : generatePIN() });
    qCDebug(lcPairing) << "Remote access: manual configuration";
    qCInfo(lcPairing) << "Pairing mode started";
}

void PairingService::cancelPairing()
{
    // The trusted list decides, not the state before pairing mode, so cancelling also lands on
    // paired if a device became trusted meanwhile.
    if (m_certificateService.trustedDevices().isEmpty())
        setState(pairing::Idle {});
    else
        setState(pairing::Paired {});
    qCInfo(lcPairing) << "Pairing cancelled";
}

void PairingService::completePairing()
{
    setState(pairing::Paired {});
    qCInfo(lcPairing) << "Pairing completed";
}

void PairingService::unpairAll()
{
    m_certificateService.removeAllTrustedDevices();
    if (m_secrets) {
        m_secrets->remove(QString::fromLatin1(keychainRemoteKey), {});
        m_secrets->remove(QString::fromLatin1(keychainDeviceIdKey), {});
    }
    if (m_remoteAccess) {
        m_remoteAccess.reset();
        emit remoteAccessChanged();
    }
    setConnectedDeviceIds({});
    // Comes last so that a stateChanged() listener already finds the remote-access record and the
    // connected ids cleared.
    setState(pairing::Idle {});
    qCInfo(lcPairing) << "All devices unpaired";
}

std::optional<QString> PairingService::currentPin() const
{
    if (const auto* awaiting = std::get_if<pairing::AwaitingPairing>(&m_state))
        return awaiting->pin;
    return std::nullopt;
}

void PairingService::loadRemoteAccess()
{
    if (!m_secrets || m_remoteAccessRead)
        return;
    // Set before the read, so a second call while the answer is pending starts no second read. A
    // read that yields nothing or a malformed record is not repeated either.
    m_remoteAccessRead = true;
    // The callback may run after this object is destroyed; the guarded pointer is then null and
    // the answer is dropped.
    QPointer<PairingService> self = this;
    m_secrets->read(QString::fromLatin1(keychainRemoteKey), [self](std::optional<QByteArray> data) {
        if (!self || !data)
            return;
        const std::optional<RemoteAccessInfo> info = RemoteAccessInfo::fromJson(*data);
        if (!info)
            return;
        self->m_remoteAccess = info;
        emit self->remoteAccessChanged();
        qCInfo(lcPairing).noquote() << "Remote access loaded:" << info->hostname;
    });
}

} // namespace zelvio
