#pragma once

#include "core/payload_kind.h"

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
struct VoiceSideEffect : PayloadKinds<VoiceSideEffect> {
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

    struct InitializeServices : NoPayload<InitializeServices> {};
    struct StopAllServices : NoPayload<StopAllServices> {};
    struct PauseAllServices : NoPayload<PauseAllServices> {};
    struct StartVAD : NoPayload<StartVAD> {};
    struct PauseVAD : NoPayload<PauseVAD> {};
    struct ResumeVAD : NoPayload<ResumeVAD> {};
    struct ConfigureVADForPermission : NoPayload<ConfigureVADForPermission> {};
    struct ConfigureVADNormal : NoPayload<ConfigureVADNormal> {};
    struct StopTTS : NoPayload<StopTTS> {};
    struct PlayReadyTone : NoPayload<PlayReadyTone> {};
    struct PlaySentTone : NoPayload<PlaySentTone> {};
    struct PlayToolTone : NoPayload<PlayToolTone> {};
    struct PlayErrorTone : NoPayload<PlayErrorTone> {};
    struct PlayProcessingTone : NoPayload<PlayProcessingTone> {};
    struct StartProcessingFeedback : NoPayload<StartProcessingFeedback> {};
    struct StopProcessingFeedback : NoPayload<StopProcessingFeedback> {};
    struct MarkProcessingStarted : NoPayload<MarkProcessingStarted> {};
    struct MarkMessageSent : NoPayload<MarkMessageSent> {};
    struct SpeakCompactingMessage : NoPayload<SpeakCompactingMessage> {};
    struct CancelAgentOperation : NoPayload<CancelAgentOperation> {};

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
