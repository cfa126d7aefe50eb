// The terminal-mirroring handlers of CompanionWiring: which terminal a phone's request
// addresses, handing it to the phone's size and back, and the companion shell.
#include "shell/companion_wiring.h"

#include "companion/remote_sync_service.h"
#include "companion/websocket_server.h"
#include "core/log_categories.h"
#include "core/uuid_text.h"
#include "sessions/session_manager.h"
#include "sessions/terminal_provider.h"
#include "sessions/zelvio_session.h"
#include "state/app_state.h"

#include <QTimer>

#include <algorithm>

namespace zelvio {

namespace {

const QString kShell = QStringLiteral("shell");
const QString kAgent = QStringLiteral("agent");

// The largest terminal a phone may ask for: more than any screen shows, far less than a
// size whose cells would fill the memory (65535 x 65535 is four billion cells).
constexpr qint64 kMaxColumns = 1000;
constexpr qint64 kMaxRows = 500;

int cappedSize(qint64 value, qint64 largest)
{
    return int(std::clamp<qint64>(value, 1, largest));
}

// A phone names one of a session's two terminals; any other name is refused rather than
// taken as the agent's.
bool isKnownSlot(const QString& slot)
{
    if (slot == kAgent || slot == kShell)
        return true;
    qCWarning(lcPlatformServices) << "Refusing a terminal request for an unknown terminal";
    return false;
}

} // namespace

void CompanionWiring::sendInitialBuffer(const QUuid& sessionId, const QString& slot, TerminalProvider* provider)
{
    const std::optional<QByteArray> buffer = provider->serializeBuffer();
    if (!buffer || buffer->isEmpty())
        return;
    qCDebug(lcPlatformServices) << "Sending the initial screen:" << buffer->size() << "bytes";
    if (m_remoteSync)
        m_remoteSync->sendTerminalOutput(sessionId, slot, *buffer);
}

std::optional<QByteArray> CompanionWiring::terminalSubscribe(const QUuid& id, const QString& slot, ConnectionId,
                                                             std::optional<qint64> cols, std::optional<qint64> rows)
{
    if (!isKnownSlot(slot))
        return std::nullopt;
    qCDebug(lcPlatformServices).noquote() << "Terminal subscribe: slot=" + slot << "session=" + upperUuidText(id);
    ZelvioSession* session = runningSession(id);
    if (!session) {
        qCDebug(lcPlatformServices) << "No session for the terminal subscription";
        replyNotRunning();
        return std::nullopt;
    }
    ZelvioSession* owner = session;
    if (slot == kShell) {
        // The shell's output already reaches the phone through the session manager's
        // terminal output feed, under the agent session's identifier.
        owner = session->ensureShellSession();
        qCDebug(lcPlatformServices).noquote() << "Shell made or activated for session" << upperUuidText(id);
    }
    QPointer<ZelvioSession> target = owner;
    const QString key = AppState::remoteTerminalKey(id, slot);
    // A new subscription replaces a pending one of the same terminal.
    if (QObject* pending = m_pendingSubscriptions.take(key))
        pending->deleteLater();
    auto* task = new QObject(this);
    m_pendingSubscriptions.insert(key, task);
    if (cols && rows) {
        m_originalTerminalSizes.insert(key, TerminalSize { 0, 0 });
        if (m_appState)
            m_appState->setTerminalRemoteControlled(id, slot, true);
        qCDebug(lcPlatformServices) << "Terminal marked as remotely controlled";
        const int width = cappedSize(*cols, kMaxColumns);
        const int height = cappedSize(*rows, kMaxRows);
        // The phone settles its layout right after subscribing; resizing at once
        // would make the agent redraw twice. The task is ours: it goes with this object.
        QTimer::singleShot(m_subscribeResizeDelayMs, task, [this, task, target, id, slot, key, width, height] {
            m_pendingSubscriptions.remove(key);
            task->deleteLater();
            if (!target || !target->terminalProvider())
                return;
            TerminalProvider* provider = target->terminalProvider();
            provider->disableAutoFit();
            provider->resize(width, height);
            qCDebug(lcPlatformServices) << "PTY resized to:" << width << "x" << height << "; auto-fit off";
            sendInitialBuffer(id, slot, provider);
        });
    } else {
        QTimer::singleShot(0, task, [this, task, target, id, slot, key] {
            m_pendingSubscriptions.remove(key);
            task->deleteLater();
            if (target && target->terminalProvider())
                sendInitialBuffer(id, slot, target->terminalProvider());
        });
    }
    return std::nullopt;
}

void CompanionWiring::terminalUnsubscribe(const QUuid& id, const QString& slot)
{
    if (!isKnownSlot(slot))
        return;
    qCDebug(lcPlatformServices).noquote() << "Terminal unsubscribe: slot=" + slot << "session=" + upperUuidText(id);
    const QString key = AppState::remoteTerminalKey(id, slot);
    // The phone left before its sized subscription took the terminal over: the
    // resize must not happen any more.
    if (QObject* pending = m_pendingSubscriptions.take(key))
        pending->deleteLater();
    if (!m_originalTerminalSizes.contains(key))
        return;
    if (TerminalProvider* provider = existingProvider(id, slot)) {
        provider->enableAutoFit();
        provider->fit();
    }
    m_originalTerminalSizes.remove(key);
    if (m_appState)
        m_appState->setTerminalRemoteControlled(id, slot, false);
}

void CompanionWiring::terminalResize(const QUuid& id, const QString& slot, qint64 cols, qint64 rows)
{
    if (!isKnownSlot(slot))
        return;
    if (!runningSession(id)) {
        qCDebug(lcPlatformServices) << "No session for the terminal resize";
        replyNotRunning();
        return;
    }
    if (TerminalProvider* provider = existingProvider(id, slot)) {
        const int width = cappedSize(cols, kMaxColumns);
        const int height = cappedSize(rows, kMaxRows);
        provider->resize(width, height);
        qCDebug(lcPlatformServices) << "PTY resized to:" << width << "x" << height;
    }
}

void CompanionWiring::terminalInput(const QUuid& id, const QString& slot, const QString& input)
{
    if (!isKnownSlot(slot))
        return;
    if (!runningSession(id)) {
        qCDebug(lcPlatformServices) << "No session for the terminal input";
        replyNotRunning();
        return;
    }
    if (TerminalProvider* provider = existingProvider(id, slot))
        provider->sendInput(input);
}

void CompanionWiring::terminalClose(const QUuid& id, const QString& slot)
{
    if (!isKnownSlot(slot))
        return;
    ZelvioSession* session = runningSession(id);
    if (!session) {
        qCDebug(lcPlatformServices) << "No session for the terminal to close";
        replyNotRunning();
        return;
    }
    if (slot != kShell) {
        qCDebug(lcPlatformServices) << "The agent's own terminal cannot be closed from the phone";
        return;
    }
    if (session->shellSession())
        session->setShellSession(nullptr);   // stops it
    qCInfo(lcPlatformServices).noquote() << "Shell closed for session" << upperUuidText(id);
}

} // namespace zelvio
