#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace zelvio {

enum class EventCategory { User, Services, Agent, System };
// "USER", "SVC", "AGENT", "SYS".
QString toString(EventCategory category);
std::optional<EventCategory> eventCategoryFromString(const QString& text);

// One input of a session's voice-conversation machine: from the user, the voice services,
// the agent or the application. Two events are equal when they are the same kind with
// equal payloads.
struct VoiceConversationEvent {
    struct UserToggledSpeakerMute { bool muted = false; bool operator==(const UserToggledSpeakerMute&) const = default; };
    struct UserRespondedPermission { bool granted = false; bool always = false; bool operator==(const UserRespondedPermission&) const = default; };
    struct InitializationFailed { QString error; bool operator==(const InitializationFailed&) const = default; };
    struct SpeechEnded { QList<float> audioSamples; bool operator==(const SpeechEnded&) const = default; };
    struct TranscriptionCompleted { QString text; bool operator==(const TranscriptionCompleted&) const = default; };
    struct TranscriptionFailed { QString error; bool operator==(const TranscriptionFailed&) const = default; };
    struct TtsFailed { QString error; bool operator==(const TtsFailed&) const = default; };
    struct AgentRequestedPermission {
        QString tool;
        std::optional<QString> message;
        bool allowAlways = true;
        bool operator==(const AgentRequestedPermission&) const = default;
    };
    struct AgentResponseReceived { QString text; bool operator==(const AgentResponseReceived&) const = default; };
    struct ToolStarted { QString tool; bool operator==(const ToolStarted&) const = default; };
    struct ToolFinished {
        QString tool;
        std::optional<QString> toolUseId;
        bool operator==(const ToolFinished&) const = default;
    };
    struct SystemError { QString message; bool operator==(const SystemError&) const = default; };

#define ZELVIO_VOICE_EVENT(Name) struct Name { bool operator==(const Name&) const = default; };
    ZELVIO_VOICE_EVENT(UserActivatedVoice)
    ZELVIO_VOICE_EVENT(UserDeactivatedVoice)
    ZELVIO_VOICE_EVENT(UserToggledMute)
    ZELVIO_VOICE_EVENT(UserSkippedTTS)
    ZELVIO_VOICE_EVENT(UserCancelled)
    ZELVIO_VOICE_EVENT(ServicesReady)
    ZELVIO_VOICE_EVENT(ReadyToneCompleted)
    ZELVIO_VOICE_EVENT(SpeechStarted)
    ZELVIO_VOICE_EVENT(AudioInterrupted)
    ZELVIO_VOICE_EVENT(AudioRecovered)
    ZELVIO_VOICE_EVENT(TtsStartedSpeaking)
    ZELVIO_VOICE_EVENT(TtsFinishedSpeaking)
    ZELVIO_VOICE_EVENT(AgentProcessingStarted)
    ZELVIO_VOICE_EVENT(AgentProcessingFinished)
    ZELVIO_VOICE_EVENT(AgentCompactingStarted)
    ZELVIO_VOICE_EVENT(AgentCompactingFinished)
    ZELVIO_VOICE_EVENT(UserPromptSubmitted)
    ZELVIO_VOICE_EVENT(SessionReady)
    ZELVIO_VOICE_EVENT(SessionSuspended)
    ZELVIO_VOICE_EVENT(SessionResumed)
    ZELVIO_VOICE_EVENT(SessionEnded)
    ZELVIO_VOICE_EVENT(RetryRequested)
#undef ZELVIO_VOICE_EVENT

    using Value = std::variant<UserToggledSpeakerMute, UserRespondedPermission, InitializationFailed, SpeechEnded,
                               TranscriptionCompleted, TranscriptionFailed, TtsFailed, AgentRequestedPermission,
                               AgentResponseReceived, ToolStarted, ToolFinished, SystemError, UserActivatedVoice,
                               UserDeactivatedVoice, UserToggledMute, UserSkippedTTS, UserCancelled, ServicesReady,
                               ReadyToneCompleted, SpeechStarted, AudioInterrupted, AudioRecovered,
                               TtsStartedSpeaking, TtsFinishedSpeaking, AgentProcessingStarted,
                               AgentProcessingFinished, AgentCompactingStarted, AgentCompactingFinished,
                               UserPromptSubmitted, SessionReady, SessionSuspended, SessionResumed, SessionEnded,
                               RetryRequested>;
    Value value;

    template<typename Kind>
    VoiceConversationEvent(Kind kind)   // NOLINT: implicit, so a payload struct reads as an event
        : value(std::move(kind))
    {
    }

    template<typename Kind>
    bool is() const { return std::holds_alternative<Kind>(value); }
    template<typename Kind>
    const Kind* as() const { return std::get_if<Kind>(&value); }

    EventCategory category() const;
    // The machine's log vocabulary, e.g. "user.activate", "agent.tool(Bash)".
    QString shortName() const;
    QString description() const { return shortName(); }
    // "[USER] user.activate"
    QString debugDescription() const;

    bool operator==(const VoiceConversationEvent&) const = default;
};

} // namespace zelvio
