/*
 * Defines the inputs of the voice-conversation machine as one value type: a variant with a small
 * struct for each kind of event, some with a payload and the rest empty. A payload struct converts
 * implicitly to an event, so callers can pass the struct itself where an event is expected. The
 * category and the log name are not stored but looked up by the variant index, which ties the
 * order of the alternatives to the text table in the implementation.
 */
#pragma once

#include "core/payload_kind.h"

#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace zelvio {

// The category follows from the kind of event alone, so a payload can't change it.
enum class EventCategory { User, Services, Agent, System };
// "USER", "SVC", "AGENT", "SYS".
QString toString(EventCategory category);
// The inverse of toString(): text that isn't exactly one of the four names gives nullopt.
std::optional<EventCategory> eventCategoryFromString(const QString& text);

// One input of a session's voice-conversation machine: from the user, the voice services,
// the agent or the application. Two events are equal when they are the same kind with
// equal payloads.
struct VoiceConversationEvent : PayloadKinds<VoiceConversationEvent> {
    struct UserToggledSpeakerMute { bool muted = false; bool operator==(const UserToggledSpeakerMute&) const = default; };
    // The always flag only counts together with granted in the log name; a default-built answer is
    // a refusal.
    struct UserRespondedPermission { bool granted = false; bool always = false; bool operator==(const UserRespondedPermission&) const = default; };
    struct InitializationFailed { QString error; bool operator==(const InitializationFailed&) const = default; };
    // Equality compares the samples themselves, so its cost can grow with the length of the
    // recording.
    struct SpeechEnded { QList<float> audioSamples; bool operator==(const SpeechEnded&) const = default; };
    struct TranscriptionCompleted { QString text; bool operator==(const TranscriptionCompleted&) const = default; };
    struct TranscriptionFailed { QString error; bool operator==(const TranscriptionFailed&) const = default; };
    struct TtsFailed { QString error; bool operator==(const TtsFailed&) const = default; };
    struct AgentRequestedPermission {
        QString tool;
        // An absent message and an empty one are different values, so events that differ only in
        // this are unequal.
        std::optional<QString> message;
        // True unless the sender clears it, so an event built from the tool name alone carries
        // true.
        bool allowAlways = true;
        bool operator==(const AgentRequestedPermission&) const = default;
    };
    struct AgentResponseReceived { QString text; bool operator==(const AgentResponseReceived&) const = default; };
    struct ToolStarted { QString tool; bool operator==(const ToolStarted&) const = default; };
    struct ToolFinished {
        QString tool;
        // Takes part in equality but not in shortName(): two finishes of one tool with different
        // ids are unequal yet print the same.
        std::optional<QString> toolUseId;
        bool operator==(const ToolFinished&) const = default;
    };
    struct SystemError { QString message; bool operator==(const SystemError&) const = default; };

    // From here on the kinds carry no data, so the kind itself is the whole message.
    struct UserActivatedVoice : NoPayload<UserActivatedVoice> {};
    struct UserDeactivatedVoice : NoPayload<UserDeactivatedVoice> {};
    struct UserToggledMute : NoPayload<UserToggledMute> {};
    struct UserSkippedTTS : NoPayload<UserSkippedTTS> {};
    struct UserCancelled : NoPayload<UserCancelled> {};
    struct ServicesReady : NoPayload<ServicesReady> {};
    struct ReadyToneCompleted : NoPayload<ReadyToneCompleted> {};
    struct SpeechStarted : NoPayload<SpeechStarted> {};
    struct AudioInterrupted : NoPayload<AudioInterrupted> {};
    struct AudioRecovered : NoPayload<AudioRecovered> {};
    struct TtsStartedSpeaking : NoPayload<TtsStartedSpeaking> {};
    struct TtsFinishedSpeaking : NoPayload<TtsFinishedSpeaking> {};
    struct AgentProcessingStarted : NoPayload<AgentProcessingStarted> {};
    struct AgentProcessingFinished : NoPayload<AgentProcessingFinished> {};
    struct AgentCompactingStarted : NoPayload<AgentCompactingStarted> {};
    struct AgentCompactingFinished : NoPayload<AgentCompactingFinished> {};
    struct UserPromptSubmitted : NoPayload<UserPromptSubmitted> {};
    struct SessionReady : NoPayload<SessionReady> {};
    struct SessionSuspended : NoPayload<SessionSuspended> {};
    struct SessionResumed : NoPayload<SessionResumed> {};
    struct SessionEnded : NoPayload<SessionEnded> {};
    struct RetryRequested : NoPayload<RetryRequested> {};

    using Value = std::variant<UserToggledSpeakerMute, UserRespondedPermission, InitializationFailed, SpeechEnded,
                               TranscriptionCompleted, TranscriptionFailed, TtsFailed, AgentRequestedPermission,
                               AgentResponseReceived, ToolStarted, ToolFinished, SystemError, UserActivatedVoice,
                               UserDeactivatedVoice, UserToggledMute, UserSkippedTTS, UserCancelled, ServicesReady,
                               ReadyToneCompleted, SpeechStarted, AudioInterrupted, AudioRecovered,
                               TtsStartedSpeaking, TtsFinishedSpeaking, AgentProcessingStarted,
                               AgentProcessingFinished, AgentCompactingStarted, AgentCompactingFinished,
                               UserPromptSubmitted, SessionReady, SessionSuspended, SessionResumed, SessionEnded,
                               RetryRequested>;
    // The order of the alternatives is part of the contract: a new kind needs a row at the same
    // position in kindTexts, or later kinds take the wrong category and name.
    Value value;

    // Takes the payload by value and moves it on, so strings and sample lists handed over as
    // temporaries aren't copied. It is the only constructor that builds an event from a payload,
    // and there is no default one, so an event can't be created without a kind.
    template<typename Kind>
    VoiceConversationEvent(Kind kind)   // NOLINT: implicit, so a payload struct reads as an event
        : value(std::move(kind))
    {
    }

    EventCategory category() const;
    // The machine's log vocabulary, e.g. "user.activate", "agent.tool(Bash)".
    QString shortName() const;
    QString description() const { return shortName(); }
    // "[USER] user.activate"
    QString debugDescription() const;

    // Compares the variant's index first and the payload only when both kinds match.
    bool operator==(const VoiceConversationEvent&) const = default;
};

} // namespace zelvio
