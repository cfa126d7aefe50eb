/*
 * Carries out the side effects that the voice state machine asks for. execute() hands an effect to
 * a service, a tone player or an adapter callback, and results that come later return to the
 * controller as events. Deferred work holds the controller in a QPointer, so a machine deleted
 * meanwhile gets nothing. A shared flag silences an initialization that was superseded or stopped,
 * and runLater keeps delayed work alive until it has run. The processing tones share
 * m_lastSoundTime, which measures the silence since the last sound.
 */
#include "statemachines/voice_side_effect_executor.h"

#include "statemachines/voice_conversation_adapter.h"

#include "core/log_categories.h"
#include "core/overloaded.h"
#include "core/uuid_text.h"
#include "state/app_state.h"
#include "state/cloud_settings_service.h"
#include "statemachines/option_matching.h"
#include "statemachines/text_prefix.h"
#include "statemachines/conversation_clock.h"
#include "statemachines/voice_localization.h"
#include "core/protocols/voice_service_ports.h"

#include <QStringList>

namespace zelvio {

namespace {

using F = VoiceSideEffect;
using E = VoiceConversationEvent;

const QString noTranscription = QStringLiteral("No transcription");

QString flagText(bool flag)
{
    return flag ? QStringLiteral("true") : QStringLiteral("false");
}

QString answerText(const PermissionAnswer& answer)
{
    return QStringLiteral("affirmative=%1, negative=%2, always=%3")
        .arg(flagText(answer.affirmative), flagText(answer.negative), flagText(answer.always));
}

// An absent text and one of whitespace only count the same, so a recogniser result such as "  " is
// never sent on as words.
bool isBlank(const std::optional<QString>& text)
{
    return !text || text->trimmed().isEmpty();
}

// The snapshot still waits for the request the answer was given to.
bool waitsFor(const SessionSnapshot& snapshot, const F::SendPermissionResponse& answer)
{
    if (!snapshot.isWaitingPermission)
        return false;
    // As soon as one side has a tool-use id, the ids alone decide, and an id on one side only is a
    // mismatch. The tool name is compared only when neither side has an id, because two requests
    // in a row may well be for the same tool.
    if (answer.toolUseId || snapshot.pendingPermissionToolUseId)
        return answer.toolUseId == snapshot.pendingPermissionToolUseId;
    return answer.tool == snapshot.pendingPermissionTool;
}

PermissionResponseSelection selectionOf(bool granted, bool always)
{
    // A refusal ignores `always`: (false, true) still gives Deny.
    if (!granted)
        return PermissionResponseSelection::Deny;
    return always ? PermissionResponseSelection::Always : PermissionResponseSelection::Allow;
}

} // namespace

VoiceSideEffectExecutor::VoiceSideEffectExecutor(VoiceConversationAdapter& adapter, AppState* appState)
    : m_adapter(adapter)
    , m_appState(appState)
{
    resetSoundTime();
}

VoiceSideEffectExecutor::~VoiceSideEffectExecutor() = default;

void VoiceSideEffectExecutor::resetSoundTime()
{
    m_lastSoundTime = m_adapter.clock().now();
}

QStringList VoiceSideEffectExecutor::numberedOptionLines(const QList<AskUserQuestionOption>& options)
{
    QStringList lines;
    for (qsizetype index = 0; index < options.size(); ++index)
        lines.append(QString::number(index + 1) + QStringLiteral(". ") + options.at(index).label);
    return lines;
}

// Builds the text to be spoken, with a full stop and a blank line between the parts. "Which
// colour?" with the options Red and Blue becomes "Which colour?", "1. Red." and "2. Blue.", each
// in its own paragraph; the last full stop is added separately because join() puts none at the
// end.
QString VoiceSideEffectExecutor::questionText(const AskUserQuestionItem& item)
{
    return item.question + QStringLiteral("\n\n") + numberedOptionLines(item.options).join(QStringLiteral(".\n\n"))
        + u'.';
}

// Dispatches on the payload type with std::visit, so a new kind in the variant does not compile
// until it has a handler here. The controller is the machine that issued the effect and must not
// be null, since some handlers read its context directly.
void VoiceSideEffectExecutor::execute(VoiceConversationController* controller, const VoiceSideEffect& effect)
{
    qCDebug(lcVoiceFSM, "Execute: %s", qUtf8Printable(effect.shortName()));

    // Looked up again for every effect and allowed to be null; a handler whose service is absent
    // does nothing.
    VoiceManagerProtocol* manager = m_adapter.voiceManager();
    VoiceCaptureServices* services = m_adapter.capture();
    TTSServiceProtocol* tts = m_adapter.ttsService();
    FeedbackTones* feedback = m_adapter.tones();

    std::visit(
        Overloaded {
            [&](const F::InitializeServices&) { startInitialization(controller); },
            [&](const F::StopAllServices&) {
                // The flag is raised before the services stop, so an initialization still under
                // way cannot report ServicesReady to a machine that has already been stopped.
                // Pausing does the same; the two differ only in the argument to stopAll.
                cancelInitialization();
                if (manager)
                    manager->stopAll(true);
            },
            [&](const F::PauseAllServices&) {
                cancelInitialization();
                if (manager)
                    manager->stopAll(false);
            },
            [&](const F::StartVAD&) {
                // The mute state is read when the effect runs, not when the transition was made,
                // so a microphone muted by the user stays off even if the machine asks to listen.
                // resumeVAD follows the same rule.
                if (controller->context().isMicMuted) {
                    qCDebug(lcVoiceFSM, "startVAD skipped (mic muted)");
                    return;
                }
                if (manager)
                    manager->startListening();
            },
            [&](const F::PauseVAD&) {
                if (services)
                    services->pauseProcessing();
            },
            [&](const F::ResumeVAD&) {
                if (controller->context().isMicMuted) {
                    qCDebug(lcVoiceFSM, "resumeVAD skipped (mic muted)");
                    return;
                }
                if (services)
                    services->resumeProcessing();
            },
            [&](const F::ConfigureVADForPermission&) {
                if (manager)
                    manager->startWaitingPermission();
            },
            [&](const F::ConfigureVADNormal&) {
                if (manager)
                    manager->stopWaitingPermission();
            },
            [&](const F::StopTTS&) {
                if (tts)
                    tts->stop();
            },
            [&](const F::PlayReadyTone&) { playReadyTone(controller); },
            [&](const F::PlaySentTone&) {
                if (feedback)
                    feedback->playSentTone();
            },
            [&](const F::PlayToolTone&) {
                if (FeedbackSoundsProtocol* sounds = m_adapter.feedbackSounds())
                    sounds->playToolTone();
            },
            [&](const F::PlayErrorTone&) {},
            [&](const F::PlayProcessingTone&) { playProcessingTone(); },
            [&](const F::StartProcessingFeedback&) { startProcessingFeedbackTimer(); },
            [&](const F::StopProcessingFeedback&) { stopProcessingFeedbackTimer(); },
            [&](const F::MarkProcessingStarted&) { m_lastSoundTime = m_adapter.clock().now(); },
            [&](const F::MarkMessageSent&) {},
            [&](const F::SpeakCompactingMessage&) {
                // spokenLanguage() is empty only without a speech service, in which case there is
                // nobody to speak the text.
                if (const std::optional<QString> language = spokenLanguage())
                    speak(VoiceLocalization::compactingSession(*language));
            },
            [&](const F::CancelAgentOperation&) { cancelAgentOperation(controller); },
            [&](const F::TranscribeAudio& e) { startTranscription(controller, e.samples); },
            [&](const F::SpeakResponse& e) { speak(e.text); },
            [&](const F::SpeakPermissionPrompt& e) { speakPermissionPrompt(e.tool, e.allowAlways); },
            [&](const F::SendToAgent& e) {
                if (m_adapter.onTranscriptionReady)
                    m_adapter.onTranscriptionReady(e.text);
            },
            [&](const F::SendPermissionResponse& e) { deliverPermissionAnswer(controller, e); },
            [&](const F::ProcessPermissionTranscription& e) { processPermissionTranscription(controller, e.text); },
            [&](const F::NotifyLiveActivity& e) {
                if (m_adapter.onLiveActivityUpdate)
                    m_adapter.onLiveActivityUpdate(e.state, e.message);
            },
            [&](const F::ShowError& e) { qCCritical(lcVoiceFSM, "Error to show: %s", qUtf8Printable(e.message)); },
        },
        effect.value);
}

// Runs `work` once after `delay`. The handle from the clock has to be stored, as dropping it early
// would cancel the work, and the counter gives each entry a key of its own so that several delays
// can be pending at once.
void VoiceSideEffectExecutor::runLater(std::chrono::milliseconds delay, std::function<void()> work)
{
    const quint64 key = ++m_nextWorkKey;
    m_pendingWork.emplace(key, m_adapter.clock().schedule(delay, this, [this, key, work] {
        // Kept alive until the work has run; dropping it then cancels nothing.
        std::unique_ptr<ScheduledWork> handle;
        // The entry leaves the map before the work runs, so work that calls runLater again finds
        // the map in a consistent state.
        if (auto it = m_pendingWork.find(key); it != m_pendingWork.end()) {
            handle = std::move(it->second);
            m_pendingWork.erase(it);
        }
        work();
    }));
}

void VoiceSideEffectExecutor::speak(const QString& text)
{
    if (TTSServiceProtocol* tts = m_adapter.ttsService())
        tts->speak(text);
}

// Picks the language for spoken texts: first the one chosen in the cloud settings, then the system
// language if the speech service can report it, then English. Without a speech service the result
// is nullopt, which callers replace by "en" where they need a text anyway.
std::optional<QString> VoiceSideEffectExecutor::spokenLanguage() const
{
    TTSServiceProtocol* tts = m_adapter.ttsService();
    if (!tts)
        return std::nullopt;
    if (const std::optional<QString> chosen = m_adapter.cloudSettings().ttsLanguage())
        return chosen;
    // SpeechOutputLanguage is an optional extra interface of a speech service, so the cast may
    // fail; the fixed "en" below covers that case.
    if (const auto* language = dynamic_cast<const SpeechOutputLanguage*>(tts))
        return language->systemLanguageCode();
    return QStringLiteral("en");
}

// An unknown session and a known session without a question both give nullopt, so callers need a
// single check.
std::optional<AskUserQuestionData> VoiceSideEffectExecutor::pendingAskUserQuestion(const QUuid& sessionId) const
{
    if (!m_appState)
        return std::nullopt;
    const auto it = m_appState->sessions().constFind(sessionId);
    if (it == m_appState->sessions().constEnd())
        return std::nullopt;
    return it->pendingAskUserQuestion;
}

// nullopt means that the session could not be found, which differs from a stored false; the caller
// decides what to assume then.
std::optional<bool> VoiceSideEffectExecutor::pendingPermissionAllowAlways(const QUuid& sessionId) const
{
    if (!m_appState)
        return std::nullopt;
    const auto it = m_appState->sessions().constFind(sessionId);
    if (it == m_appState->sessions().constEnd())
        return std::nullopt;
    return it->pendingPermissionAllowAlways;
}

// Starts loading the services and reports ServicesReady when they are done. Each call makes its
// own flag and raises the previous one: if initialization A is still running when B starts, A's
// completion finds its flag true and stays silent, so the machine hears only from B.
void VoiceSideEffectExecutor::startInitialization(VoiceConversationController* controller)
{
    cancelInitialization();
    auto cancelled = std::make_shared<bool>(false);
    m_initCancelled = cancelled;
    QPointer<VoiceConversationController> target(controller);
    auto finish = [target, cancelled] {
        if (*cancelled || !target)
            return;
        target->send(E::ServicesReady {});
    };
    if (VoiceCaptureServices* services = m_adapter.capture()) {
        services->initializeIfNeeded(this, finish);
        return;
    }
    // With no capture services there is nothing to load, but the event is still queued rather than
    // sent at once, so it does not re-enter the controller while execute() is running.
    QMetaObject::invokeMethod(this, finish, Qt::QueuedConnection);
}

void VoiceSideEffectExecutor::cancelInitialization()
{
    // The completion callback holds its own share of the flag, so the flag has to be set to true
    // before the member is reset; a reset alone would leave the callback active.
    if (m_initCancelled)
        *m_initCancelled = true;
    m_initCancelled.reset();
}

// Queues the work on the event loop, so the outcome reaches the controller after the current
// effect has returned. The text comes from a transcription already waiting in the capture
// services, otherwise from recognising the samples; with neither, the turn ends as a failure.
void VoiceSideEffectExecutor::startTranscription(VoiceConversationController* controller,
                                                  const QList<float>& samples)
{
    QPointer<VoiceConversationController> target(controller);
    QMetaObject::invokeMethod(
        this,
        [this, target, samples] {
            if (!target)
                return;
            VoiceCaptureServices* services = m_adapter.capture();
            if (services) {
                // Asked for first, so that words already recognised are used without transcribing
                // the samples again. A blank result does not end the turn; the samples are tried
                // next.
                const std::optional<QString> pending = services->takePendingTranscription();
                if (!isBlank(pending)) {
                    finishTranscription(target, pending);
                    return;
                }
            }
            if (!samples.isEmpty() && services) {
                services->transcribe(samples, services->useShortWordPadding(), this,
                                     [this, target](std::optional<QString> text) {
                                         // Checked once more, because the controller may have been
                                         // deleted while the recogniser was working.
                                         if (target)
                                             finishTranscription(target, text);
                                     });
                return;
            }
            // Reached without samples or without capture services. The empty result becomes
            // TranscriptionFailed, so the machine is not left waiting for words.
            finishTranscription(target, std::nullopt);
        },
        Qt::QueuedConnection);
}

// Ends a transcription with exactly one event to the controller: completed with the text, or
// failed for a changed session or a blank result. The session is checked before the text, so even
// good words are dropped once another machine is active.
void VoiceSideEffectExecutor::finishTranscription(VoiceConversationController* controller,
                                                   const std::optional<QString>& text)
{
    // The user switched sessions while the words were being recognised: this machine no
    // longer has the microphone or the agent link, so the words cannot be sent for it. They
    // are dropped and the machine goes back to listening, to resume cleanly later.
    if (controller != m_adapter.activeController()) {
        qCInfo(lcVoiceFSM, "Transcription dropped: its session is no longer active");
        controller->send(E::TranscriptionFailed { QStringLiteral("Session changed") });
        return;
    }
    if (isBlank(text)) {
        controller->send(E::TranscriptionFailed { noTranscription });
        return;
    }
    controller->send(E::TranscriptionCompleted { *text });
}

// Speaks what the active session is waiting for. If it has a current question, that question and
// its options are read out and `tool` and `allowAlways` play no part; otherwise the general
// permission sentence is spoken.
void VoiceSideEffectExecutor::speakPermissionPrompt(const QString& tool, bool allowAlways)
{
    const std::optional<QUuid> sessionId = m_appState ? m_appState->activeSessionId() : std::nullopt;
    const std::optional<AskUserQuestionData> question = sessionId ? pendingAskUserQuestion(*sessionId) : std::nullopt;
    qCDebug(lcVoiceFSM, "speakPermissionPrompt: tool=%s, allowAlways=%d, activeSessionId=%s, askData=%s",
            qUtf8Printable(tool), int(allowAlways),
            qUtf8Printable(sessionId ? firstCharacters(upperUuidText(*sessionId), 8) : QStringLiteral("nil")),
            qUtf8Printable(question ? QStringLiteral("Q%1/%2").arg(question->currentIndex + 1).arg(question->questions.size())
                                    : QStringLiteral("nil")));

    QString text;
    // currentIndex is zero-based and may equal the number of questions once all are answered; the
    // check keeps at() within range and falls back to the permission sentence.
    if (question && question->currentIndex < question->questions.size())
        text = questionText(question->questions.at(question->currentIndex));
    else
        text = VoiceLocalization::permissionMessage(tool, std::nullopt, spokenLanguage().value_or(QStringLiteral("en")),
                                                    allowAlways);
    qCDebug(lcVoiceFSM, "speakPermissionPrompt: message=%s, ttsService=%s", qUtf8Printable(firstCharacters(text, 80)),
            m_adapter.ttsService() ? "available" : "nil");
    speak(text);
}

void VoiceSideEffectExecutor::speakAskUserQuestion(const QUuid& sessionId)
{
    const std::optional<AskUserQuestionData> question = pendingAskUserQuestion(sessionId);
    if (!question || question->currentIndex >= question->questions.size())
        return;
    speak(questionText(question->questions.at(question->currentIndex)));
}

// Interprets the words spoken in reply to a prompt. While the active session has a current
// question they are read as a choice of option, otherwise as yes, no or always. A clear decision
// goes to the controller as UserRespondedPermission; words that are not understood send no event,
// so the machine stays where it is and a prompt is spoken again.
void VoiceSideEffectExecutor::processPermissionTranscription(VoiceConversationController* controller,
                                                              const QString& text)
{
    const std::optional<QUuid> sessionId = m_appState ? m_appState->activeSessionId() : std::nullopt;
    const std::optional<AskUserQuestionData> question = sessionId ? pendingAskUserQuestion(*sessionId) : std::nullopt;
    const std::optional<QString> language = spokenLanguage();
    const PermissionAnswer answer = VoiceLocalization::detectPermissionResponse(text, language);

    if (question && question->currentIndex < question->questions.size()) {
        const qint64 total = question->questions.size();
        const qint64 answered = question->answers.size();
        const AskUserQuestionItem& item = question->questions.at(question->currentIndex);
        qCDebug(lcVoiceFSM, "processPermissionTranscription (AskUserQuestion Q%lld/%lld): text='%s', response=%s",
                question->currentIndex + 1, total, qUtf8Printable(text), qUtf8Printable(answerText(answer)));

        // Options are matched before yes and no, so an option that fits the words wins even if
        // they also contain a refusal.
        std::optional<qint64> option = matchOptionIndex(text, item.options);
        // A refusal rejects the whole question set only while nothing has been answered. After the
        // first answer a "no" that matches no option falls through and the question is repeated,
        // so earlier answers are not thrown away by one word.
        if (!option && answer.negative && answered == 0) {
            controller->send(E::UserRespondedPermission { false, false });
            return;
        }
        // A plain yes that names no option takes the first one, index 0.
        if (!option && answer.affirmative)
            option = 0;
        if (!option) {
            qCDebug(lcVoiceFSM, "AskUserQuestion response not understood, repeating");
            speakAskUserQuestion(*sessionId);
            return;
        }
        // True for the last question: with 3 questions and 2 answers, 2 + 1 >= 3. The answer is
        // handed over before the grant is sent, so the taker has the full set when the machine
        // moves on. The third argument is true only for the first answer of a set.
        if (answered + 1 >= total) {
            if (m_adapter.onAnswerAskUserQuestion)
                m_adapter.onAnswerAskUserQuestion(*sessionId, *option, answered == 0);
            controller->send(E::UserRespondedPermission { true, false });
            return;
        }
        // Whoever takes the answer records it and speaks the next question (the dispatcher
        // does both); without a taker the machine speaks it itself, so it is said once.
        if (m_adapter.onAnswerAskUserQuestion)
            m_adapter.onAnswerAskUserQuestion(*sessionId, *option, answered == 0);
        else
            speakAskUserQuestion(*sessionId);
        return;
    }

    // Without a session or a snapshot "always" is taken as allowed.
    const bool allowAlways = sessionId ? pendingPermissionAllowAlways(*sessionId).value_or(true) : true;
    qCDebug(lcVoiceFSM, "processPermissionTranscription: text='%s', response=%s, allowAlways=%s", qUtf8Printable(text),
            qUtf8Printable(answerText(answer)), qUtf8Printable(flagText(allowAlways)));
    if (answer.always) {
        if (!allowAlways)
            qCDebug(lcVoiceFSM, "User said 'always' but allowAlways=false, treating as 'allow'");
        // Always grants; the second flag is true only if the request permits a lasting grant. With
        // allowAlways false the event is { true, false }, the same as a plain yes.
        controller->send(E::UserRespondedPermission { true, allowAlways });
        return;
    }
    if (answer.negative) {
        controller->send(E::UserRespondedPermission { false, false });
        return;
    }
    if (answer.affirmative) {
        controller->send(E::UserRespondedPermission { true, false });
        return;
    }
    qCDebug(lcVoiceFSM, "Permission response not understood, repeating prompt");
    // Spoken again only while the machine still has a pending tool, so no prompt is repeated for a
    // request it no longer holds.
    if (controller->context().pendingPermissionTool)
        speak(VoiceLocalization::permissionNotUnderstood(language.value_or(QStringLiteral("en")), allowAlways));
}

// The answer belongs to the session whose machine asked, and only to the request it asked
// about: if that request was answered elsewhere or replaced by the next one meanwhile, the
// answer is not applied to something the user never heard.
void VoiceSideEffectExecutor::deliverPermissionAnswer(VoiceConversationController* controller,
                                                       const VoiceSideEffect::SendPermissionResponse& answer)
{
    const std::optional<QUuid> sessionId = m_adapter.sessionIdOf(controller);
    // Looks the snapshot up afresh at each call, since the sessions may change between the first
    // check and the delayed delivery. The answer is captured by value because the effect it came
    // from does not outlive the delay.
    const auto stillWaiting = [this, answer](const QUuid& id) {
        if (!m_appState)
            return false;
        const auto it = m_appState->sessions().constFind(id);
        return it != m_appState->sessions().constEnd() && waitsFor(*it, answer);
    };
    if (!sessionId) {
        qCWarning(lcVoiceFSM, "sendPermissionResponse: the machine has no session");
        return;
    }
    if (!stillWaiting(*sessionId)) {
        logAnswerNotApplied(*sessionId);
        return;
    }
    const QUuid id = *sessionId;
    // The request heard is the one waiting now; the answer reaches only that one, however
    // alike the next request may look.
    const std::optional<QString> requestId = m_appState->sessions().value(id).pendingPermissionRequestId;
    // Adds the request id to the comparison. Two requests without tool-use ids for the same tool
    // look equal to waitsFor(); the id recorded at the time of the answer tells them apart.
    const auto stillWaitingForHeard = [this, stillWaiting, requestId](const QUuid& session) {
        return stillWaiting(session) && m_appState->sessions().value(session).pendingPermissionRequestId == requestId;
    };
    qCDebug(lcVoiceFSM, "sendPermissionResponse: sessionId=%s, granted=%d, always=%d", qUtf8Printable(upperUuidText(id)),
            int(answer.granted), int(answer.always));
    // Stores the choice in the snapshot before the delay starts, so it can be seen there until the
    // answer is delivered or dropped.
    m_appState->updateSession(id, [&](SessionSnapshot& snapshot) {
        snapshot.voiceSelectedPermissionResponse = selectionOf(answer.granted, answer.always);
    });

    QPointer<VoiceSideEffectExecutor> self(this);
    runLater(m_adapter.timings().answerDeliveryDelay, [self, id, answer, stillWaitingForHeard] {
        if (!self)
            return;
        // Checked a second time because the request may have been answered or replaced during the
        // delay. In that case the stored choice is taken back, so it does not stay attached to
        // whatever the session waits for next.
        if (!stillWaitingForHeard(id)) {
            self->logAnswerNotApplied(id);
            if (self->m_appState)
                self->m_appState->updateSession(id, [](SessionSnapshot& snapshot) {
                    snapshot.voiceSelectedPermissionResponse = PermissionResponseSelection::None;
                });
            return;
        }
        if (self->m_adapter.onRespondPermission)
            self->m_adapter.onRespondPermission(id, answer.granted, answer.always);
        // `self` is tested again after the callback, which may have led to the deletion of this
        // object.
        if (self && self->m_appState) {
            // Clears everything that belonged to the request, so a second spoken answer to it
            // fails stillWaiting(). pendingPermissionAllowAlways returns to true, the value also
            // assumed for an unknown session.
            self->m_appState->updateSession(id, [](SessionSnapshot& snapshot) {
                snapshot.isWaitingPermission = false;
                snapshot.pendingPermissionTool.reset();
                snapshot.pendingPermissionToolUseId.reset();
                snapshot.pendingPermissionRequestId.reset();
                snapshot.pendingPermissionMessage.reset();
                snapshot.pendingAskUserQuestion.reset();
                snapshot.pendingPermissionAllowAlways = true;
                snapshot.voiceSelectedPermissionResponse = PermissionResponseSelection::None;
            });
        }
        // Reported last, when the snapshot no longer shows the request as waiting.
        if (self && self->m_adapter.onPermissionResponseCompleted)
            self->m_adapter.onPermissionResponseCompleted(id, answer.granted, answer.always);
    });
}

// A spoken answer that finds its request gone: answered already (the dispatcher approves a
// completed question set itself, an answer on screen) is the ordinary end; replaced by the
// next request means the user's words were not applied to anything.
void VoiceSideEffectExecutor::logAnswerNotApplied(const QUuid& sessionId) const
{
    const bool waitsForAnother = m_appState && m_appState->sessions().value(sessionId).isWaitingPermission;
    if (waitsForAnother)
        qCInfo(lcVoiceFSM, "sendPermissionResponse: the request was replaced by the next one; the spoken answer is not applied to it");
    else
        qCDebug(lcVoiceFSM, "sendPermissionResponse: the permission was already answered");
}

// Cancelling stops the agent of the session whose machine the user cancelled in, whatever
// other sessions are doing.
void VoiceSideEffectExecutor::cancelAgentOperation(VoiceConversationController* controller)
{
    // The session is found through the controller and not through the active session, which may be
    // a different one by now.
    const std::optional<QUuid> sessionId = m_adapter.sessionIdOf(controller);
    if (!sessionId) {
        qCCritical(lcVoiceFSM, "cancelAgentOperation: the machine has no session");
        return;
    }
    qCDebug(lcVoiceFSM, "cancelAgentOperation: sessionId=%s", qUtf8Printable(upperUuidText(*sessionId)));
    if (m_adapter.onCancelAgentOperation)
        m_adapter.onCancelAgentOperation(*sessionId);
}

void VoiceSideEffectExecutor::playReadyTone(VoiceConversationController* controller)
{
    if (!m_adapter.feedbackSounds())
        return;
    QPointer<VoiceSideEffectExecutor> self(this);
    QPointer<VoiceConversationController> target(controller);
    // The machine resumes listening only once the tone has left the speakers, so the
    // microphone does not hear it.
    auto afterTone = [self, target] {
        if (!self)
            return;
        self->runLater(self->readyToneDelay(), [target] {
            if (target)
                target->send(E::ReadyToneCompleted {});
        });
    };
    // Without a tone player the follow-up is called directly, so ReadyToneCompleted still arrives
    // after the usual delay.
    if (FeedbackTones* feedback = m_adapter.tones()) {
        feedback->playReadyTone(afterTone);
        return;
    }
    afterTone();
}

// Estimates how long the tone is still audible after the player reports its end. The measured
// output latency, or the fallback, is raised to the minimum and the margin is added: a measured
// 0.18 s is 180 ms, and with a minimum of 100 ms and a margin of 50 ms the result is 230 ms.
std::chrono::milliseconds VoiceSideEffectExecutor::readyToneDelay() const
{
    std::chrono::milliseconds latency = m_adapter.timings().fallbackOutputLatency;
    const FeedbackTones* feedback = m_adapter.tones();
    const std::optional<double> measured = feedback ? feedback->outputLatencySeconds() : std::nullopt;
    if (measured)
        latency = std::chrono::milliseconds(qRound64(*measured * 1000.0));
    else
        // An output whose latency the audio layer does not report: the fallback is the
        // expected value, not a failure.
        qCDebug(lcVoiceFSM, "Error getting device latency: %d", -1);
    return std::max(latency, m_adapter.timings().minimumOutputLatency) + m_adapter.timings().readyToneMargin;
}

// Plays the tone at once on request, unless the speaker is muted or speech is running. Only a call
// that gets past both checks restarts the silence measurement.
void VoiceSideEffectExecutor::playProcessingTone()
{
    if (m_appState && m_appState->isSpeakerMuted())
        return;
    if (TTSServiceProtocol* tts = m_adapter.ttsService(); tts && tts->isSpeaking())
        return;
    if (FeedbackTones* feedback = m_adapter.tones())
        feedback->playProcessingTone();
    m_lastSoundTime = m_adapter.clock().now();
}

// Starts the repeating check, replacing one that is already running so that two never tick side by
// side. The sound time is set to now, so the first tone comes only after a full stretch of
// silence.
void VoiceSideEffectExecutor::startProcessingFeedbackTimer()
{
    stopProcessingFeedbackTimer();
    m_lastSoundTime = m_adapter.clock().now();
    QPointer<VoiceSideEffectExecutor> self(this);
    m_processingFeedbackTimer = m_adapter.clock().repeat(m_adapter.timings().processingFeedbackTick, this, [self] {
        if (self)
            self->processingFeedbackTick();
    });
    qCDebug(lcVoiceFSM, "Processing feedback timer started");
}

void VoiceSideEffectExecutor::stopProcessingFeedbackTimer()
{
    m_processingFeedbackTimer.reset();
    qCDebug(lcVoiceFSM, "Processing feedback timer stopped");
}

// Plays the processing tone when the silence has lasted long enough. It acts only while the timer
// is held and the active controller is enabled, so a session that is not in voice mode hears
// nothing.
void VoiceSideEffectExecutor::processingFeedbackTick()
{
    VoiceConversationController* active = m_adapter.activeController();
    if (!m_processingFeedbackTimer || !active || !active->isEnabled())
        return;
    if (m_appState && m_appState->isSpeakerMuted())
        return;
    // Speech counts as sound: each tick during speech moves the start of the silence forward, so
    // the tone does not follow directly on the last word.
    if (TTSServiceProtocol* tts = m_adapter.ttsService(); tts && tts->isSpeaking()) {
        m_lastSoundTime = m_adapter.clock().now();
        return;
    }
    // With a required silence of 4000 ms, 3900 ms returns and 4000 ms plays. As this is tested
    // only on a tick, the tone can come up to about one tick late.
    const std::chrono::milliseconds elapsed = m_adapter.clock().now() - m_lastSoundTime;
    if (elapsed < m_adapter.timings().processingToneSilence)
        return;
    qCDebug(lcVoiceFSM, "Playing processing tone after %llds of silence",
            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
    if (FeedbackTones* feedback = m_adapter.tones())
        feedback->playProcessingTone();
    // Restarts the measurement, so the tone repeats once per silent stretch and not on every tick.
    m_lastSoundTime = m_adapter.clock().now();
}

} // namespace zelvio
