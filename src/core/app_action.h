#pragma once

#include "core/payload_kind.h"

#include <QString>
#include <QUrl>
#include <QUuid>
#include <optional>
#include <variant>

namespace zelvio {

// The requests an AppAction can carry, one payload struct per kind. An action holds plain
// values only (identifiers, texts, flags, counts), never a service or a callback.
namespace action {

// Answer the session's pending tool permission; `always` picks the prompt's always-allow answer.
// `requestId` is the request the answer was given to (the snapshot's
// pendingPermissionRequestId when it was shown): the answer is dropped once another request
// waits. Without it the answer is for whichever request waits when it arrives.
struct RespondPermission {
    QUuid sessionId {};
    bool granted = false;
    bool always = false;
    std::optional<QString> requestId {};
    bool operator==(const RespondPermission&) const = default;
};

// Pick an option (its position in the current question's options) of the pending question set.
struct AnswerAskUserQuestion {
    QUuid sessionId {};
    qint64 optionIndex = 0;
    bool operator==(const AnswerAskUserQuestion&) const = default;
};

struct SendPrompt {
    QUuid sessionId {};
    QString text {};
    bool isVoice = false;
    bool operator==(const SendPrompt&) const = default;
};

struct CancelExecution {
    QUuid sessionId {};
    bool operator==(const CancelExecution&) const = default;
};

// Select the session; a saved session that is not running is launched.
struct SelectSession {
    QUuid sessionId {};
    bool operator==(const SelectSession&) const = default;
};

// Stop the session's process; its saved record stays.
struct CloseSession {
    QUuid sessionId {};
    bool operator==(const CloseSession&) const = default;
};

struct DeleteSession {
    QUuid sessionId {};
    bool operator==(const DeleteSession&) const = default;
};

// `type` is a session type text such as "claude_code".
struct CreateSession {
    QString name {};
    QUrl path {};
    QString type {};
    bool operator==(const CreateSession&) const = default;
};

// `clientCount` is the number of companion devices connected after the change.
struct RemoteClientConnected {
    qint64 clientCount = 0;
    bool operator==(const RemoteClientConnected&) const = default;
};

struct RemoteClientDisconnected {
    qint64 clientCount = 0;
    bool operator==(const RemoteClientDisconnected&) const = default;
};

// A prompt from the companion device; no session means the active one.
struct ProcessRemotePrompt {
    std::optional<QUuid> sessionId {};
    QString text {};
    bool isVoice = false;
    std::optional<QString> messageId {};
    bool operator==(const ProcessRemotePrompt&) const = default;
};

struct StartVoiceMode : NoPayload<StartVoiceMode> {};
struct StopVoiceMode : NoPayload<StopVoiceMode> {};
struct ToggleVoiceMode : NoPayload<ToggleVoiceMode> {};
struct ToggleMicrophone : NoPayload<ToggleMicrophone> {};
struct ToggleSpeaker : NoPayload<ToggleSpeaker> {};

// Stop the reply being spoken now.
struct SkipTTS : NoPayload<SkipTTS> {};

} // namespace action

// A request handed to the dispatcher. Two actions are equal when they are the same kind
// with equal payloads; different kinds never compare equal.
using AppAction = std::variant<action::RespondPermission, action::AnswerAskUserQuestion, action::SendPrompt,
                               action::CancelExecution, action::SelectSession, action::CloseSession,
                               action::DeleteSession, action::CreateSession, action::RemoteClientConnected,
                               action::RemoteClientDisconnected, action::ProcessRemotePrompt,
                               action::StartVoiceMode, action::StopVoiceMode, action::ToggleVoiceMode,
                               action::ToggleMicrophone, action::ToggleSpeaker, action::SkipTTS>;

} // namespace zelvio
