#include "shell/escape_key_monitor.h"

#include "core/app_event.h"
#include "core/log_categories.h"
#include "dispatch/action_dispatcher.h"
#include "state/app_state.h"
#include "statemachines/voice_conversation_adapter.h"
#include "statemachines/voice_conversation_controller.h"
#include "statemachines/voice_conversation_event.h"

#include <QKeyEvent>

namespace zelvio {

EscapeKeyMonitor::EscapeKeyMonitor(ActionDispatcher* dispatcher, QObject* parent)
    : QObject(parent)
    , m_dispatcher(dispatcher)
{
}

bool EscapeKeyMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // A key press passes the application's filters once for its window and again for every
    // widget it is offered to; the window's pass is the one that comes first and only once.
    if (event->type() == QEvent::KeyPress && watched->isWindowType())
        return handleKeyDown(static_cast<const QKeyEvent&>(*event));
    return false;
}

bool EscapeKeyMonitor::handleKeyDown(const QKeyEvent& event)
{
    if (!m_dispatcher || event.key() != Qt::Key_Escape)
        return false;
    auto* adapter = dynamic_cast<VoiceConversationAdapter*>(m_dispatcher->voiceFSMAdapter());
    if (!adapter)
        return false;
    VoiceConversationController* controller = adapter->activeController();
    if (!controller)
        return false;

    const std::optional<QUuid> activeId = m_dispatcher->state().activeSessionId();
    switch (controller->state()) {
    case VoiceConversationState::Capturing:
        qCDebug(lcPlatformServices, "Escape pressed during capture - cancelling");
        controller->send(VoiceConversationEvent::UserCancelled {});
        return true;
    case VoiceConversationState::WaitingForAgent:
        qCDebug(lcPlatformServices, "Escape pressed during processing - cancelling");
        if (!activeId)
            return false;
        // The voice machine cancels the agent by typing one Escape into the session's
        // terminal; letting this key reach a focused terminal as well would type a second
        // one, which opens the agent's rewind menu instead.
        m_dispatcher->processEvent(AppEvent::userCancelled(*activeId));
        return true;
    case VoiceConversationState::Speaking:
        qCDebug(lcPlatformServices, "Escape pressed during TTS - skipping");
        controller->send(VoiceConversationEvent::UserSkippedTTS {});
        return true;
    case VoiceConversationState::AwaitingPermission:
        qCDebug(lcPlatformServices, "Escape pressed during permission - denying");
        // The key refuses the request on screen now, not whichever waits once it is handled.
        if (activeId) {
            m_dispatcher->processEvent(AppEvent::permissionResponded(
                *activeId, false, false, m_dispatcher->state().sessions().value(*activeId).pendingPermissionRequestId));
        }
        return false;
    default:
        return false;
    }
}

} // namespace zelvio
