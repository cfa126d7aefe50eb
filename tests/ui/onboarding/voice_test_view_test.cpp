/*
 * Runs the voice test by itself, from loading its models through listening to a completed test or
 * an error. While it runs it borrows the shared capture, putting its own speech-end callback and
 * silence in place of the conversation's, and the tests check that both come back when the view is
 * hidden or destroyed. A test adjusts the settings, capture and config of the base fixture first,
 * then calls makeView() and loaded(), and only then presses Start. From there it moves the audio
 * and detection clocks itself, while recognition takes real time.
 */
#include "ui/onboarding/voice_test_view.h"

#include "l10n/l10n.h"
#include "statemachines/voice_localization.h"
#include "ui_base/theme.h"
#include "voice/input/speech_locale_resolver.h"
#include "voice/input/voice_detection_config.h"
#include "voice_chain_fixture.h"
#include "voice_output_harness.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace zelvio {
namespace {

using test::VoiceChainFixture;

class VoiceTestViewTest : public VoiceChainFixture {
protected:
    // The config is handed over here, so a test changes it before this call. The view belongs to
    // the test body and is destroyed before TearDown() releases the services it points to.
    std::unique_ptr<VoiceTestView> makeView()
    {
        auto view = std::make_unique<VoiceTestView>(harness->capture.get(), asr.get(), tts.get(), &harness->settings, config);
        view->show();
        return view;
    }
    // Waits until loading has ended in some way, then accepts ModelsReady alone. An Error or
    // VoiceUnavailable thus returns false at once instead of using up the 60 s.
    bool loaded(VoiceTestView& view)
    {
        return test::waitFor([&] { return view.state() != VoiceTestState::Idle && view.state() != VoiceTestState::LoadingModels; }, 60000)
            && view.state() == VoiceTestState::ModelsReady;
    }
};

TEST_F(VoiceTestViewTest, ChoosesTheTestLanguage)
{
    const QList<LanguageEntry> offered { { QStringLiteral("de"), QStringLiteral("German") }, { QStringLiteral("fr"), QStringLiteral("French") } };
    // With nothing offered the answer is English, even though both wishes are Spanish.
    EXPECT_EQ(VoiceTestView::chooseTestLanguage({}, QStringLiteral("es"), QStringLiteral("es")), QStringLiteral("en"));
    // The first wish wins if it is offered, then the second, then the first language of the list:
    // "es" and "it" are both missing from de and fr, which gives "de".
    EXPECT_EQ(VoiceTestView::chooseTestLanguage(offered, QStringLiteral("fr"), QStringLiteral("de")), QStringLiteral("fr"));
    EXPECT_EQ(VoiceTestView::chooseTestLanguage(offered, QStringLiteral("es"), QStringLiteral("fr")), QStringLiteral("fr"));
    EXPECT_EQ(VoiceTestView::chooseTestLanguage(offered, QStringLiteral("es"), QStringLiteral("it")), QStringLiteral("de"));
}

TEST_F(VoiceTestViewTest, HearsTheRecordedPhraseAndSpeaksItBackThenGivesTheCaptureBack)
{
    // Differs from the 1.0 s the test uses for itself, so the checks below can tell the two apart.
    harness->settings.setSilenceDuration(2.0); // the user's own silence
    int conversationEnds = 0;
    // Stands for the conversation's callback: it must stay silent during the test and work again
    // afterwards.
    harness->capture->onSpeechEnd = [&] { ++conversationEnds; };
    test::LogCapture log({ QStringLiteral("ai.zelvio.TTS") });

    auto view = makeView();
    EXPECT_EQ(view->checklist()->isVisible(), true);
    ASSERT_TRUE(loaded(*view)) << view->errorMessage().toStdString();
    EXPECT_TRUE(view->canContinue());
    EXPECT_TRUE(view->micReady() && view->vadReady() && view->asrReady() && view->ttsReady());
    EXPECT_EQ(view->selectedTestLanguage(), QStringLiteral("en"));
    EXPECT_FALSE(view->languagePicker()->isVisibleTo(view.get())) << "one language: no picker";
    EXPECT_TRUE(view->startButton()->isVisible());

    // The highest value is kept because the meter falls back once the phrase is over.
    int highestLevel = 0;
    QObject::connect(view->levelMeter(), &QProgressBar::valueChanged, [&](int value) { highestLevel = std::max(highestLevel, value); });
    view->startButton()->click();
    // The state is Listening while the prompt is still being spoken, so the start of recording has
    // to be read from the capture.
    EXPECT_EQ(view->state(), VoiceTestState::Listening);
    EXPECT_TRUE(tts->isSpeaking()) << "the prompt is spoken first";
    ASSERT_TRUE(waitWhilePlaying([&] { return harness->capture->isRecording(); }));
    EXPECT_DOUBLE_EQ(harness->capture->config().postSpeechSilenceDuration, 1.0);
    EXPECT_TRUE(view->levelMeter()->isVisible());

    deliverMicrophone(5.0); // the phrase (3.4 s), then a quiet microphone
    // As long as the test's own silence of 1.0 s, so the utterance ends here; the user's 2.0 s
    // would not have passed.
    harness->voiceClock->advanceSeconds(1.0);
    // The recogniser's answer takes real time, more on a busy machine: it is awaited before
    // audio time moves on for the spoken reply.
    ASSERT_TRUE(test::waitFor([&] { return view->state() != VoiceTestState::Listening; }, test::kSlowWorkTimeoutMs));
    // Either final state ends the wait, so a failure shows its message without running through all
    // 60 s of audio time.
    ASSERT_TRUE(waitWhilePlaying([&] { return view->state() == VoiceTestState::Completed || view->state() == VoiceTestState::Error; }, 60));
    ASSERT_EQ(view->state(), VoiceTestState::Completed) << view->errorMessage().toStdString();
    EXPECT_TRUE(view->isCompleted());
    EXPECT_GT(highestLevel, 0) << "the meter followed the microphone";
    EXPECT_FALSE(harness->capture->isRecording()) << "capture stops before the answer is spoken";
    EXPECT_FALSE(harness->capture->pendingTranscription()) << "the test phrase is not left for the conversation";
    EXPECT_EQ(conversationEnds, 0);

    // Recognition is not exact, so two of the four words are enough. Each word counts once,
    // however often it was heard.
    const QStringList words = test::wordsOf(view->transcription());
    int hits = 0;
    for (const char* word : { "open", "the", "settings", "file" })
        hits += words.contains(QString::fromLatin1(word));
    EXPECT_GE(hits, 2) << view->transcription().toStdString();
    EXPECT_EQ(view->transcriptionLabel()->text(), QStringLiteral("\"") + view->transcription() + u'"');
    EXPECT_TRUE(view->transcriptionLabel()->isVisible());
    EXPECT_TRUE(view->repeatButton()->isVisible());
    // The expected reply is built from what was really heard, not from the recorded phrase. The
    // log holds its first 50 characters followed by "...".
    const QString reply = VoiceLocalization::voiceTestResponse(view->transcription(), QStringLiteral("en"));
    EXPECT_GE(log.count(QStringLiteral("Speaking: ") + reply.left(50) + QStringLiteral("...")), 1) << log.lines().join(u'\n').toStdString();

    // Hiding is enough to hand the capture back; the view still exists when the callback is called
    // below.
    view->hide();
    ASSERT_TRUE(harness->capture->onSpeechEnd);
    harness->capture->onSpeechEnd();
    EXPECT_EQ(conversationEnds, 1) << "the conversation's callback is back";
    EXPECT_DOUBLE_EQ(harness->capture->config().postSpeechSilenceDuration, 2.0) << "the user's silence is back";
    EXPECT_FALSE(tts->isSpeaking());
}

TEST_F(VoiceTestViewTest, OffersTheTestLanguagesByTheirNamesInTheUsersLanguage)
{
    // A recogniser of English and German, a user who reads German, a test in English.
    config.recognizerLocales = { QStringLiteral("en-US"), QStringLiteral("de-DE") };
    harness->settings.setTtsLanguage(QStringLiteral("en"));
    // A default-constructed QLocale is the current default, kept here to be restored.
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    // Locales resolved under the former default must not be reused. The cache is cleared again
    // below so that German does not reach later tests.
    SpeechLocaleResolver::clearCache();
    auto view = makeView();
    const bool ready = loaded(*view);
    // Restored before the assertion, because a failed ASSERT leaves the test at once and the
    // default locale is shared by the whole process.
    QLocale::setDefault(before);
    SpeechLocaleResolver::clearCache();
    ASSERT_TRUE(ready) << view->errorMessage().toStdString();

    QComboBox* picker = view->languagePicker();
    EXPECT_TRUE(picker->isVisibleTo(view.get()));
    QStringList names;
    for (int i = 0; i < picker->count(); ++i)
        names << picker->itemText(i);
    // German comes first although the recogniser lists English first.
    EXPECT_EQ(names.join(QStringLiteral(", ")).toStdString(), "Deutsch, Englisch");
    // The selection follows the speech language set above, not the user's German or the first
    // entry.
    EXPECT_EQ(picker->currentData().toString(), QStringLiteral("en"));
}

TEST_F(VoiceTestViewTest, HidingTheWindowWhileListeningGivesUpTheRunAndOffersTheTestAgain)
{
    auto view = makeView();
    ASSERT_TRUE(loaded(*view)) << view->errorMessage().toStdString();
    view->startButton()->click();
    // Waits for real recording, so that hiding interrupts a capture and not just the prompt.
    ASSERT_TRUE(waitWhilePlaying([&] { return harness->capture->isRecording(); }));
    // Minimised, or closed to the tray, and brought back.
    view->hide();
    view->show();
    // Checked right after show(), with no wait: the models stay loaded and only the run is lost.
    EXPECT_EQ(view->state(), VoiceTestState::ModelsReady);
    EXPECT_TRUE(view->startButton()->isVisible());
    EXPECT_FALSE(harness->capture->isRecording());
    EXPECT_FALSE(view->isCompleted());
}

TEST_F(VoiceTestViewTest, LeavingWithoutATestKeepsTheCapturesCallbackAndTiming)
{
    bool called = false;
    harness->capture->onSpeechEnd = [&] { called = true; };
    // 2.7 s is neither the test's 1.0 s nor a value set through the settings here, so any
    // overwriting would show.
    VoiceDetectionConfig custom = VoiceDetectionConfig::defaultPreset;
    custom.postSpeechSilenceDuration = 2.7;
    harness->capture->setConfig(custom);
    auto view = makeView();
    ASSERT_TRUE(loaded(*view));
    // Destroyed without Start ever being pressed: giving back must not put anything in place of
    // what was never borrowed.
    view.reset();
    ASSERT_TRUE(harness->capture->onSpeechEnd);
    harness->capture->onSpeechEnd();
    EXPECT_TRUE(called);
    EXPECT_DOUBLE_EQ(harness->capture->config().postSpeechSilenceDuration, 2.7);
}

TEST_F(VoiceTestViewTest, WithoutAnyInputDeviceTheTestSaysNoMicrophoneNotDenied)
{
    // A machine without a microphone; the services that held the first machine's go with it.
    tts.reset();
    asr.reset();
    harness = std::make_unique<test::CaptureHarness>(QString());
    asr = std::make_unique<SharedASRService>(harness->recognizer);
    tts = std::make_unique<SharedTTSService>(&harness->settings);
    tts->setAudioCapture(harness->capture.get());
    auto view = makeView();
    // loaded() would only say false here; the test needs to know that the state is Error.
    ASSERT_TRUE(test::waitFor([&] { return view->state() == VoiceTestState::Error; }, 60000)) << int(view->state());
    EXPECT_EQ(view->errorMessage(), L10n::lookup(QStringLiteral("no_microphone_found")));
    // A missing device and a refused permission have different remedies, so the messages must not
    // be mixed.
    EXPECT_FALSE(view->errorMessage().contains(L10n::lookup(QStringLiteral("mic_permission_denied"))));
    EXPECT_FALSE(view->micReady());
}

TEST_F(VoiceTestViewTest, WithoutRecognitionTheTestIsUnavailableAndNeverContinues)
{
    // Set before makeView(), since the view receives its config on construction.
    config.isRecognitionAvailable = [] { return false; };
    auto view = makeView();
    ASSERT_TRUE(test::waitFor([&] { return view->state() == VoiceTestState::VoiceUnavailable; }));
    EXPECT_FALSE(view->canContinue());
    // Neither Start nor Retry is offered, as trying again would not bring a recogniser.
    EXPECT_FALSE(view->startButton()->isVisible());
    EXPECT_FALSE(view->retryButton()->isVisible());
    EXPECT_FALSE(view->micReady());
}

TEST_F(VoiceTestViewTest, SilenceAfterTheStartIsAnErrorWithARetry)
{
    harness = std::make_unique<test::CaptureHarness>(test::silentInputFile(1.0));
    // Starts empty, so the callback called further down can only be the one the view installed.
    harness->capture->onSpeechEnd = nullptr;
    asr = std::make_unique<SharedASRService>(harness->recognizer);
    tts = std::make_unique<SharedTTSService>(&harness->settings);
    auto view = makeView();
    ASSERT_TRUE(loaded(*view));
    view->startButton()->click();
    ASSERT_TRUE(test::waitFor([&] { return harness->capture->isRecording(); }, 20000));
    // The capture confirms an utterance that yields no text.
    harness->capture->onSpeechEnd();
    // The error comes after the speech-end call has returned, once the recogniser has answered,
    // hence the wait.
    ASSERT_TRUE(test::waitFor([&] { return view->state() == VoiceTestState::Error; }));
    EXPECT_EQ(view->errorMessage(), L10n::lookup(QStringLiteral("could_not_transcribe")));
    // The error mark is the palette's red, its light value in this light window.
    auto* mark = view->findChild<QLabel*>(QStringLiteral("stateIcon"));
    ASSERT_NE(mark, nullptr);
    ASSERT_FALSE(ui_base::Theme::isDark(view->palette()));
    EXPECT_EQ(mark->styleSheet(),
              QStringLiteral("color: %1;").arg(ui_base::Theme::systemColor(ui_base::Theme::SystemColor::red, false).name()));
    EXPECT_TRUE(view->retryButton()->isVisible());
    EXPECT_FALSE(harness->capture->isRecording());
    // The models did load, and a failed attempt does not take back the right to go on.
    EXPECT_TRUE(view->canContinue()) << "stays true after a later error";

    view->retryButton()->click(); // the recogniser is ready: straight back to listening
    EXPECT_EQ(view->state(), VoiceTestState::Listening);
}

} // namespace
} // namespace zelvio
