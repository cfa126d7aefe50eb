#pragma once

#include "core/app_action.h"
#include "core/app_event.h"

#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace zelvio {

class AppState;
class FeedbackSoundsProtocol;
class TTSServiceProtocol;
class VoiceManagerProtocol;
// The states' definition lives with the application state, which mirrors them.
enum class VoiceConversationState;

// The owner of one voice-conversation machine per session, as the dispatcher drives it.
// It holds the application state weakly and mirrors the active session's voice state and
// mute flags into it. Main thread only.
class VoiceServicesAdapter {
public:
    virtual ~VoiceServicesAdapter() = default;

    // Filled by the dispatcher; each is optional and skipped while empty.
    std::function<void(const QString& text)> onTranscriptionReady;
    std::function<void(const QUuid& sessionId, bool granted, bool always)> onRespondPermission;
    // Called right after onRespondPermission, once the session's snapshot is updated.
    std::function<void(const QUuid& sessionId, bool granted, bool always)> onPermissionResponseCompleted;
    std::function<void(const QUuid& sessionId, qint64 optionIndex, bool flag)> onAnswerAskUserQuestion;
    std::function<void(const QUuid& sessionId)> onCancelAgentOperation;
    std::function<void(const QString& status, const std::optional<QString>& detail)> onLiveActivityUpdate;
    std::function<void()> onFSMStateChanged;
    // Filled by the platform container for the companion hand-off.
    std::function<void()> onVoiceActivated;
    std::function<bool()> onHandoffRequest;

    virtual bool debugMode() const = 0;
    virtual void setDebugMode(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    // Also sets the active session's controller enabled or disabled.
    virtual void setEnabled(bool enabled) = 0;

    // Keeps the services weakly and installs the adapter's callbacks on them.
    virtual void configure(VoiceManagerProtocol* voiceManager, TTSServiceProtocol* ttsService,
                           FeedbackSoundsProtocol* feedbackSounds) = 0;

    // The state of the active session's voice controller; nothing when no session is active
    // or it has no controller yet.
    virtual std::optional<VoiceConversationState> activeControllerState() const = 0;

    // The voice actions (and a permission answer) become events of the active session's
    // controller; every other action is ignored.
    virtual void processAppAction(const AppAction& action) = 0;
    // Translates an event of any session into events of that session's controller.
    virtual void processAppEvent(const AppEvent& event, bool isActiveSession) = 0;
    // Called after the application state's active session changed.
    virtual void handleSessionChanged(const std::optional<QUuid>& from, const std::optional<QUuid>& to) = 0;
    // Speaks the current question of the session's pending question set, if it has one.
    virtual void speakAskUserQuestion(const QUuid& sessionId) = 0;
    // The phone answered a hand-off request: voice is activated at once.
    virtual void handoffResponseReceived() = 0;
};

} // namespace zelvio
