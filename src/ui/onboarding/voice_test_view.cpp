/*
 * Runs the voice test as a chain of timers and service callbacks on top of one state, m_state.
 * Showing the view loads microphone, detector, recogniser and speech in turn; the start button
 * then leads from the spoken prompt through listening and recognition to the spoken answer. Since
 * callbacks can arrive after the view has moved on, they are checked against the state, against
 * the counters m_loading and m_testRun, or against a QPointer to the view. The audio capture is
 * shared, so startListening borrows its callback and settings, and restoreCapture gives them back
 * on hiding and destruction.
 */
#include "ui/onboarding/voice_test_view.h"

#include "l10n/l10n.h"
#include "state/cloud_settings_service.h"
#include "statemachines/voice_localization.h"
#include "ui/onboarding/microphone_probe.h"
#include "voice/input/shared_asr_service.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/input/voice_detection_config.h"
#include "voice/output/shared_tts_service.h"
#include "platform/speech/synthesizer/synthesis_types.h"
#include "voice/output/system_tts_provider.h"

#include <QLocale>
#include <QTimer>

#include <memory>

namespace zelvio {

namespace {

// In force only while the test holds the capture: startListening sets it and restoreCapture
// replaces it.
constexpr VoiceDetectionConfig testTiming { 1.0, 0.3, 0.4, 0.3 };

QString text(const char* key)
{
    return L10n::lookup(QString::fromLatin1(key));
}

} // namespace

// Only builds the screen in its Idle look. Loading waits for the first showEvent, so creating the
// view does not yet touch the microphone.
VoiceTestView::VoiceTestView(SharedAudioCapture* audioCapture, SharedASRService* asrService, SharedTTSService* ttsService,
                             CloudSettingsService* cloudSettings, VoiceTestConfig config, QWidget* parent)
    : QWidget(parent)
    , m_capture(audioCapture)
    , m_asr(asrService)
    , m_tts(ttsService)
    , m_cloud(cloudSettings)
    , m_config(std::move(config))
{
    buildScreen();
    refreshScreen();
}

VoiceTestView::~VoiceTestView()
{
    // Needed here as well, because a view can be destroyed without a hide event. A second call
    // finds m_installedHandler false and leaves the capture alone.
    restoreCapture();
}

void VoiceTestView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only an Idle view loads, so coming back to a loaded page does not repeat the checks. A
    // loading under way carries on while the view is hidden.
    if (m_state == VoiceTestState::Idle)
        loadVoiceModels();
}

void VoiceTestView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    restoreCapture();
    // The run under way is given up with the capture (the window was minimised, hidden to the
    // tray or left): the page offers the test again instead of waiting on a dead run.
    if (m_state == VoiceTestState::Listening || m_state == VoiceTestState::Transcribing
        || m_state == VoiceTestState::Speaking)
        setState(VoiceTestState::ModelsReady);
}

// With "en" and "fr" on offer, a preferred "de" and the locale "fr", the result is "fr"; with the
// locale "it" it is the first entry. An empty list gives "en", so the result is never empty for
// want of voices.
QString VoiceTestView::chooseTestLanguage(const QList<LanguageEntry>& available, const QString& preferred,
                                          const QString& localeLanguage)
{
    const auto offered = [&](const QString& code) {
        return std::any_of(available.begin(), available.end(), [&](const LanguageEntry& entry) { return entry.code == code; });
    };
    if (offered(preferred))
        return preferred;
    const QString locale = localeLanguage.isEmpty() ? QStringLiteral("en") : localeLanguage;
    if (offered(locale))
        return locale;
    return available.isEmpty() ? QStringLiteral("en") : available.first().code;
}

QString VoiceTestView::testSpeechLanguage() const
{
    // No settings service and no synced language both end in the system's default language.
    const std::optional<QString> synced = m_cloud ? m_cloud->ttsLanguage() : std::nullopt;
    return synced.value_or(SharedTTSService::defaultSystemLanguageCode());
}

void VoiceTestView::loadVoiceModels()
{
    // Each loading takes a new number, and older callbacks drop out on comparing theirs. If the
    // view is shown twice within the initial pause, the first timer holds 1, finds 2 and returns.
    const quint64 loading = ++m_loading;
    QTimer::singleShot(m_config.initialPause, this, [this, loading] {
        if (loading != m_loading)
            return;
        // An unset function counts as unavailable; calling an empty std::function would throw.
        if (!m_config.isRecognitionAvailable || !m_config.isRecognitionAvailable()) {
            setState(VoiceTestState::VoiceUnavailable);
            return;
        }
        // Without speech output there are no voices to wait for, and the loading goes on at once.
        if (!m_tts) {
            continueLoading(loading);
            return;
        }
        // The languages come from the installed voices, listed once they are loaded.
        m_tts->warmUpVoices([self = QPointer<VoiceTestView>(this), loading] {
            if (self && loading == self->m_loading)
                self->continueLoading(loading);
        });
    });
}

void VoiceTestView::continueLoading(quint64 loading)
{
    QStringList voiceTags;
    if (m_tts) {
        for (const SynthesisVoice& voice : m_tts->provider().installedVoices())
            voiceTags << voice.language;
    }
    m_availableLanguages = SpeechLocaleResolver::unifiedLanguages(voiceTags, m_config.recognizerLocales);
    const std::optional<QString> synced = m_cloud ? m_cloud->ttsLanguage() : std::nullopt;
    // The locale name is cut at the underscore, so "en_US" is compared as "en".
    m_selectedTestLanguage = chooseTestLanguage(m_availableLanguages, synced.value_or(SharedTTSService::defaultSystemLanguageCode()),
                                                QLocale().name().section(u'_', 0, 0));
    // Set directly, because refreshLanguages blocks the picker's signal that would otherwise pass
    // the language on.
    if (m_tts)
        m_tts->setSelectedLanguage(m_selectedTestLanguage);
    refreshLanguages();
    // Has to come before the first step: runStep and failLoading act only in LoadingModels.
    setState(VoiceTestState::LoadingModels);

    // Each step starts in the completion of the one before, so they run strictly in turn. With the
    // default waits, ready comes no sooner than 2.9 seconds after loading begins: 400 ms, four
    // steps of 500 ms and a final 500 ms.
    runStep(loading,
        [this](std::function<void()> next) {
            probeMicrophone(m_capture, this, [this, next](const MicrophoneCheck& check) {
                if (check.status == MicrophoneStatus::Authorized) {
                    next();
                    return;
                }
                // No device is no refusal: say which of the two it is.
                QString message = check.hasNoDevice ? check.reason : text("mic_permission_denied");
                if (!check.hasNoDevice && !check.reason.isEmpty())
                    message += QStringLiteral("\n") + check.reason;
                failLoading(m_loading, message);
            });
        },
        [this, loading] {
            m_micReady = true;
            refreshChecklist();
            runStep(loading,
                [this](std::function<void()> next) {
                    if (!m_capture) {
                        failLoading(m_loading, text("model_load_error"));
                        return;
                    }
                    // The service can outlive the view, hence the QPointer. On an error next is
                    // not called, and the chain ends there.
                    m_capture->initializeVAD([self = QPointer<VoiceTestView>(this), next](const std::optional<QString>& error) {
                        if (!self)
                            return;
                        if (error) {
                            self->failLoading(self->m_loading, *error);
                            return;
                        }
                        next();
                    });
                },
                [this, loading] {
                    m_vadReady = true;
                    refreshChecklist();
                    runStep(loading,
                        [this](std::function<void()> next) {
                            // A missing recogniser passes through here and is turned into an error
                            // by the check that follows the step.
                            if (!m_asr) {
                                next();
                                return;
                            }
                            m_asr->initialize(m_selectedTestLanguage, [self = QPointer<VoiceTestView>(this), next] {
                                if (self)
                                    next();
                            });
                        },
                        [this, loading] {
                            // The callback of initialize carries no result, so success is read
                            // from the service itself.
                            if (!m_asr || !m_asr->isReady()) {
                                const std::optional<QString> error = m_asr ? m_asr->errorMessage() : std::nullopt;
                                failLoading(loading, error.value_or(text("model_load_error")));
                                return;
                            }
                            m_asrReady = true;
                            refreshChecklist();
                            runStep(loading,
                                [this](std::function<void()> next) {
                                    // Speech output is optional: without it the step counts as
                                    // done, whereas a missing capture or recogniser ends the
                                    // loading with an error.
                                    if (!m_tts) {
                                        next();
                                        return;
                                    }
                                    m_tts->warmup([self = QPointer<VoiceTestView>(this), next] {
                                        if (self)
                                            next();
                                    });
                                },
                                [this, loading] {
                                    m_ttsReady = true;
                                    refreshChecklist();
                                    QTimer::singleShot(m_config.finalPause, this, [this, loading] {
                                        if (loading != m_loading)
                                            return;
                                        setState(VoiceTestState::ModelsReady);
                                        // No later step takes this back, so a failed or abandoned
                                        // test still leaves the user able to continue.
                                        setCanContinue(true);
                                    });
                                });
                        });
                });
        });
}

// The operation and the step's shortest duration run side by side; `then` follows both.
void VoiceTestView::runStep(quint64 loading, std::function<void(std::function<void()> next)> operation,
                            std::function<void()> then)
{
    // The counter is shared because the timer and the operation hold separate copies of finishOne.
    // An operation that takes 200 ms lowers it to 1 and the timer at 500 ms to 0; one that takes
    // 900 ms finishes the step itself. If it never calls next, the counter stays at 1 and `then`
    // never runs.
    auto pending = std::make_shared<int>(2);
    auto finishOne = [this, loading, pending, then] {
        if (--*pending == 0 && loading == m_loading && m_state == VoiceTestState::LoadingModels)
            then();
    };
    QTimer::singleShot(m_config.stepPause, this, finishOne);
    operation(finishOne);
}

void VoiceTestView::failLoading(quint64 loading, const QString& message)
{
    // A failure that arrives late must not replace the screen of a newer loading or of a state
    // already reached.
    if (loading != m_loading || m_state != VoiceTestState::LoadingModels)
        return;
    setState(VoiceTestState::Error, message);
}

void VoiceTestView::beginTest()
{
    setState(VoiceTestState::Listening);
    // The new number makes a start still pending from an earlier run turn back in startListening.
    runTest(++m_testRun);
}

// Polls isSpeaking every speechPoll, 100 ms by default, and calls `then` at once if nothing is
// being spoken. speak therefore has to be called first. The timers are bound to the view and end
// with it.
void VoiceTestView::whenSpeechEnds(std::function<void()> then)
{
    if (m_tts && m_tts->isSpeaking()) {
        QTimer::singleShot(m_config.speechPoll, this, [this, then = std::move(then)]() mutable { whenSpeechEnds(std::move(then)); });
        return;
    }
    then();
}

void VoiceTestView::runTest(quint64 run)
{
    if (m_tts)
        m_tts->speak(VoiceLocalization::speakNow(testSpeechLanguage()));
    whenSpeechEnds([this, run] {
        // The gap separates the end of the prompt from the start of recording.
        QTimer::singleShot(m_config.promptGap, this, [this, run] { startListening(run); });
    });
}

void VoiceTestView::startListening(quint64 run)
{
    // A run the view has given up (it went away meanwhile) must not touch the capture.
    if (run != m_testRun || !m_capture || m_state != VoiceTestState::Listening)
        return;
    m_capture->setConfig(testTiming);
    // Saved only the first time. On a repeated test the capture already holds the test's own
    // callback, and saving that would lose the one to be put back.
    if (!m_installedHandler) {
        m_previousOnSpeechEnd = m_capture->onSpeechEnd;
        m_installedHandler = true;
    }
    // The capture stores the utterance's text right after this callback returns: read it on
    // the next turn of the event loop.
    m_capture->onSpeechEnd = [self = QPointer<VoiceTestView>(this)] {
        if (self)
            QTimer::singleShot(0, self, [self] { self->finishUtterance(); });
    };
    m_capture->startRecording();
    // The voice services leave detection paused between conversations; the test needs it.
    if (m_capture->isPaused()) {
        m_capture->resumeProcessing();
        m_resumedProcessing = true;
    }
}

void VoiceTestView::finishUtterance()
{
    // The call was queued, so the view may have been hidden in between; hideEvent has then already
    // left Listening.
    if (m_state != VoiceTestState::Listening || !m_capture)
        return;
    // Leaving Listening first makes a second queued end of speech stop at the check above.
    setState(VoiceTestState::Transcribing);
    const std::optional<QString> heard = m_capture->pendingTranscription();
    // Taken here, so the conversation does not receive the test phrase later.
    m_capture->setPendingTranscription(std::nullopt);
    m_capture->stopRecording();
    // No text and text made only of blanks are treated alike; other text is kept untrimmed.
    if (!heard || heard->trimmed().isEmpty()) {
        setState(VoiceTestState::Error, text("could_not_transcribe"));
        return;
    }
    m_transcription = *heard;
    setState(VoiceTestState::Speaking);
    if (m_tts)
        m_tts->speak(VoiceLocalization::voiceTestResponse(*heard, testSpeechLanguage()));
    whenSpeechEnds([this] {
        // The wait also ends when restoreCapture silences the speech. hideEvent has by then set
        // ModelsReady, and an abandoned test must not count as completed.
        if (m_state != VoiceTestState::Speaking)
            return;
        setState(VoiceTestState::Completed);
        setIsCompleted(true);
    });
}

void VoiceTestView::repeatTest()
{
    m_transcription.clear();
    setIsCompleted(false);
    // With the recogniser ready, for example after an utterance that was not understood, only the
    // test is repeated. Otherwise the whole loading starts over from Idle.
    if (m_asr && m_asr->isReady()) {
        beginTest();
        return;
    }
    setState(VoiceTestState::Idle);
    loadVoiceModels();
}

void VoiceTestView::restoreCapture()
{
    // Abandons a run that is still in its prompt or gap, before it has touched the capture.
    ++m_testRun;
    if (!m_capture)
        return;
    // Without an installed handler this view has not borrowed the capture, so a recording started
    // elsewhere is left running.
    if (m_installedHandler) {
        if (m_capture->isRecording())
            m_capture->stopRecording();
        m_capture->onSpeechEnd = std::move(m_previousOnSpeechEnd);
        m_previousOnSpeechEnd = nullptr;
        m_installedHandler = false;
        // Detection goes back to the user's own silence, not to a fixed preset.
        VoiceDetectionConfig restored = VoiceDetectionConfig::defaultPreset;
        if (m_cloud)
            restored.postSpeechSilenceDuration = m_cloud->silenceDuration();
        m_capture->setConfig(restored);
        // Paused again only if the test had resumed it; detection that was already running stays
        // on.
        if (m_resumedProcessing)
            m_capture->pauseProcessing();
        m_resumedProcessing = false;
    }
    if (m_tts)
        m_tts->stop();
}

void VoiceTestView::setState(VoiceTestState state, const QString& errorMessage)
{
    m_state = state;
    // The message lives only as long as the Error state; in any other state the argument is
    // dropped. The screen is refreshed before the signal, so listeners find it up to date.
    m_errorMessage = state == VoiceTestState::Error ? errorMessage : QString();
    refreshScreen();
    emit stateChanged();
}

void VoiceTestView::setCanContinue(bool on)
{
    if (m_canContinue == on)
        return;
    m_canContinue = on;
    emit canContinueChanged(on);
}

// Signals only real changes, so repeatTest can clear the flag without checking it first.
void VoiceTestView::setIsCompleted(bool on)
{
    if (m_isCompleted == on)
        return;
    m_isCompleted = on;
    emit isCompletedChanged(on);
}

} // namespace zelvio
