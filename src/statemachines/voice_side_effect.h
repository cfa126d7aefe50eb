#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <variant>

namespace zelvio {

enum class SideEffectCategory { Services, Vad, Asr, Tts, Feedback, Agent, Ui };
// "SVC", "VAD", "ASR", "TTS", "AUDIO", "AGENT", "UI".
QString toString(SideEffectCategory category);
std::optional<SideEffectCategory> sideEffectCategoryFromString(const QString& text);

// One instruction of a voice transition to the voice services, the agent link or the user
// interface. Equal when the same kind with equal payloads.
struct VoiceSideEffect {
    struct TranscribeAudio { QList<float> samples; bool operator==(const TranscribeAudio&) const = default; };
    struct SpeakResponse { QString text; bool operator==(const SpeakResponse&) const = default; };
    struct SpeakPermissionPrompt {
        QString tool;
        bool allowAlways = true;
        bool operator==(const SpeakPermissionPrompt&) const = default;
    };
    struct SendToAgent { QString text; bool operator==(const SendToAgent&) const = default; };
    // The answer names the request it answers (tool and tool-use id as the machine knew them
    // when the answer was given), so it is delivered only while that request still waits.
    struct SendPermissionResponse {
        bool granted = false;
        bool always = false;
        std::optional<QString> tool;
        std::optional<QString> toolUseId;
        bool operator==(const SendPermissionResponse&) const = default;
    };
    struct ProcessPermissionTranscription { QString text; bool operator==(const ProcessPermissionTranscription&) const = default; };
    struct NotifyLiveActivity {
        QString state;
        std::optional<QString> message;
        bool operator==(const NotifyLiveActivity&) const = default;
    };
    struct ShowError { QString message; bool operator==(const ShowError&) const = default; };

#define ZELVIO_VOICE_EFFECT(Name) struct Name { bool operator==(const Name&) const = default; };
    ZELVIO_VOICE_EFFECT(InitializeServices)
    ZELVIO_VOICE_EFFECT(StopAllServices)
    ZELVIO_VOICE_EFFECT(PauseAllServices)
    ZELVIO_VOICE_EFFECT(StartVAD)
    ZELVIO_VOICE_EFFECT(PauseVAD)
    ZELVIO_VOICE_EFFECT(ResumeVAD)
    ZELVIO_VOICE_EFFECT(ConfigureVADForPermission)
    ZELVIO_VOICE_EFFECT(ConfigureVADNormal)
    ZELVIO_VOICE_EFFECT(StopTTS)
    ZELVIO_VOICE_EFFECT(PlayReadyTone)
    ZELVIO_VOICE_EFFECT(PlaySentTone)
    ZELVIO_VOICE_EFFECT(PlayToolTone)
    ZELVIO_VOICE_EFFECT(PlayErrorTone)
    ZELVIO_VOICE_EFFECT(PlayProcessingTone)
    ZELVIO_VOICE_EFFECT(StartProcessingFeedback)
    ZELVIO_VOICE_EFFECT(StopProcessingFeedback)
    ZELVIO_VOICE_EFFECT(MarkProcessingStarted)
    ZELVIO_VOICE_EFFECT(MarkMessageSent)
    ZELVIO_VOICE_EFFECT(SpeakCompactingMessage)
    ZELVIO_VOICE_EFFECT(CancelAgentOperation)
#undef ZELVIO_VOICE_EFFECT

    using Value = std::variant<TranscribeAudio, SpeakResponse, SpeakPermissionPrompt, SendToAgent,
                               SendPermissionResponse, ProcessPermissionTranscription, NotifyLiveActivity, ShowError,
                               InitializeServices, StopAllServices, PauseAllServices, StartVAD, PauseVAD, ResumeVAD,
                               ConfigureVADForPermission, ConfigureVADNormal, StopTTS, PlayReadyTone, PlaySentTone,
                               PlayToolTone, PlayErrorTone, PlayProcessingTone, StartProcessingFeedback,
                               StopProcessingFeedback, MarkProcessingStarted, MarkMessageSent,
                               SpeakCompactingMessage, CancelAgentOperation>;
    Value value;

    template<typename Kind>
    VoiceSideEffect(Kind kind)   // NOLINT: implicit, so a payload struct reads as an effect
        : value(std::move(kind))
    {
    }

    template<typename Kind>
    bool is() const { return std::holds_alternative<Kind>(value); }
    template<typename Kind>
    const Kind* as() const { return std::get_if<Kind>(&value); }

    SideEffectCategory category() const;
    // Transcription, both kinds of speech, service loading and the ready tone finish later.
    bool isAsync() const;
    QString shortName() const;
    QString description() const { return shortName(); }
    // "[VAD] pauseVAD"
    QString debugDescription() const;

    bool operator==(const VoiceSideEffect&) const = default;
};

// The short names joined by ", ".
QString joinedShortNames(const QList<VoiceSideEffect>& effects);

} // namespace zelvio
