/*
 * Checks the conversation settings page together with the speech service and cloud settings it
 * edits. The fixture makes and shows the page for every test. Voices load in the background, so
 * tests of the language and voice pickers first wait until the loading row has given way. Sliders
 * and switches write through the services to storage, and changes made in the cloud settings come
 * back to the labels and sliders, with one announcement per change.
 */
#include "ui/settings/conversation_settings_view.h"

#include "l10n/l10n.h"
#include "doubles/file_audio_backend.h"
#include "settings_fixture.h"
#include "voice/input/shared_audio_capture.h"
#include "voice/output/shared_tts_service.h"
#include "voice/voice_settings_notifier.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

namespace zelvio {
namespace {

// The page points to the speech service, which points to the cloud settings of the base fixture.
// They are built in that order from the base up and taken down in reverse.
class ConversationSettingsTest : public test::SettingsFixture {
protected:
    void SetUp() override
    {
        SettingsFixture::SetUp();
        tts = std::make_unique<SharedTTSService>(cloud.get());
        page = std::make_unique<SharedConversationSettingsView>(tts.get(), cloud.get());
        page->show();
    }
    void TearDown() override
    {
        page.reset();
        tts.reset();
        SettingsFixture::TearDown();
    }

    // Waits up to 15 seconds for the language section, which appears once voices have been found.
    // It returns false on a machine without voices, so callers assert on it before touching the
    // pickers.
    bool voicesShown()
    {
        return test::waitFor([&] { return page->languageSection()->isVisible(); }, 15000);
    }

    std::unique_ptr<SharedTTSService> tts;
    std::unique_ptr<SharedConversationSettingsView> page;
};

TEST_F(ConversationSettingsTest, SectionHeadersShowTheirSymbols)
{
    test::expectSectionHeaders(*page, {
        { "loadingSection", "globe", "language_header" },
        { "languageSection", "globe", "language_header" },
        { "speechSection", "speaker.wave.2.fill", "tts_header" },
        { "feedbackSection", "bell.badge", "feedback_sounds" },
        { "detectionSection", "waveform.badge.mic", "voice_detection" },
    });
}

TEST_F(ConversationSettingsTest, TextsOfTheValues)
{
    EXPECT_EQ(SharedConversationSettingsView::speedText(0.5f), QStringLiteral("0.5x"));
    EXPECT_EQ(SharedConversationSettingsView::speedText(2.0f), QStringLiteral("2.0x"));
    // Volumes are fractions from 0 to 1 and are shown as whole percent, so 0.05 becomes 5% and not
    // 05% or 5.0%.
    EXPECT_EQ(SharedConversationSettingsView::volumeText(0.8f), QStringLiteral("80%"));
    EXPECT_EQ(SharedConversationSettingsView::volumeText(0.05f), QStringLiteral("5%"));
    EXPECT_EQ(SharedConversationSettingsView::volumeText(1.0f), QStringLiteral("100%"));
    EXPECT_EQ(SharedConversationSettingsView::volumeText(0.0f), QStringLiteral("0%"));
    EXPECT_EQ(SharedConversationSettingsView::silenceText(1.5), QStringLiteral("1.5s"));
    EXPECT_EQ(SharedConversationSettingsView::silenceText(3.0), QStringLiteral("3.0s"));
}

TEST_F(ConversationSettingsTest, PreviewPhraseFollowsTheSpeechLanguage)
{
    // The code has to match exactly. "en-US" is not shortened to "en" and gets the counting
    // phrase, just like the unknown "xx".
    const struct {
        const char* code;
        const char* phrase;
    } cases[] = {
        { "en", "Hello, this is a voice test in English." },
        { "es", "Hola, esta es una prueba de voz en español." },
        { "zh", "你好，这是中文语音测试。" },
        { "en-US", "1, 2, 3, 4, 5, 6, 7, 8, 9, 10." },
        { "xx", "1, 2, 3, 4, 5, 6, 7, 8, 9, 10." },
    };
    for (const auto& c : cases)
        EXPECT_EQ(SharedConversationSettingsView::previewPhraseFor(QString::fromUtf8(c.code)), QString::fromUtf8(c.phrase)) << c.code;
    // The page takes the language from the cloud settings at the time of the call, so a change
    // after it was made still counts.
    cloud->setTtsLanguage(QStringLiteral("de"));
    EXPECT_EQ(page->previewPhrase(), QStringLiteral("Hallo, dies ist ein Sprachtest auf Deutsch."));
}

TEST_F(ConversationSettingsTest, TestVoiceWithoutAnOutputDeviceSaysSoInsteadOfStayingSilent)
{
    // The case without a device runs first on purpose: the second round then also shows that a
    // successful preview hides the message the first one left.
    for (const bool hasOutput : { false, true }) {
        audio::FileAudioBackendConfig config;
        // A format of zeros is how the file backend reports that there is no output device.
        if (!hasOutput)
            config.outputFormat = audio::AudioFormat { 0, 0 };
        SharedAudioCapture capture(std::make_shared<audio::FileAudioBackend>(config), nullptr);
        tts->setAudioCapture(&capture);
        page->previewButton()->click();
        if (!hasOutput) {
            EXPECT_TRUE(test::waitFor([&] { return page->previewProblem()->isVisible(); }));
            EXPECT_EQ(page->previewProblem()->text(), L10n::lookup(QStringLiteral("no_output_device")));
            EXPECT_FALSE(tts->isSpeaking());
        } else {
            EXPECT_TRUE(test::waitFor([&] { return tts->isSpeaking(); }));
            EXPECT_FALSE(page->previewProblem()->isVisible());
            // Speech is stopped while its audio capture still exists.
            tts->stop();
        }
        // The capture lives for one round of the loop only, so the service must let go of it
        // before it is destroyed.
        tts->setAudioCapture(nullptr);
    }
}

TEST_F(ConversationSettingsTest, SpeedSliderChangesTheSpeechServiceAndIsStored)
{
    EXPECT_EQ(page->speedLabel()->text(), QStringLiteral("1.0x"));
    // The slider counts in tenths, so 15 means a speed of 1.5.
    page->speedSlider()->setValue(15);
    EXPECT_FLOAT_EQ(tts->voiceSpeed(), 1.5f);
    EXPECT_NEAR(storedValue(QString::fromLatin1(SharedTTSService::voiceSpeedKey)).toFloat(), 1.5f, 1e-6);
    EXPECT_EQ(page->speedLabel()->text(), QStringLiteral("1.5x"));
    page->speedSlider()->setValue(20);
    EXPECT_EQ(page->speedLabel()->text(), QStringLiteral("2.0x"));
}

TEST_F(ConversationSettingsTest, SilenceSliderIsSyncedAndAnnouncedOncePerChange)
{
    QSignalSpy posted(&VoiceSettingsNotifier::instance(), &VoiceSettingsNotifier::voiceSettingsChanged);
    EXPECT_EQ(page->silenceLabel()->text(), QStringLiteral("1.5s"));
    page->silenceSlider()->setValue(30);
    EXPECT_DOUBLE_EQ(cloud->silenceDuration(), 3.0);
    EXPECT_EQ(page->silenceLabel()->text(), QStringLiteral("3.0s"));
    // The slider writes to the cloud settings, which report the change back to the page. A count
    // of one shows that this round trip does not announce the value again.
    EXPECT_EQ(posted.count(), 1);
    EXPECT_EQ(storedSyncedValues().value(QStringLiteral("cloud_silence_duration")).toDouble(), 3.0);

    // A value from another machine is announced as well.
    cloud->setSilenceDuration(2.0);
    EXPECT_EQ(posted.count(), 2);
    // The slider follows the cloud value in tenths of a second, 2.0 giving 20.
    EXPECT_EQ(page->silenceSlider()->value(), 20);
}

TEST_F(ConversationSettingsTest, FeedbackToggleRemovesAndRestoresTheVolumeBlocks)
{
    EXPECT_TRUE(page->volumeBlocks()->isVisible());
    EXPECT_EQ(page->volumeLabel(0)->text(), QStringLiteral("80%"));
    EXPECT_EQ(page->volumeLabel(1)->text(), QStringLiteral("70%"));
    // These sliders move in steps of five percent, so position 10 is 0.5. Index 1 is the tool
    // volume.
    page->volumeSlider(1)->setValue(10);
    EXPECT_FLOAT_EQ(cloud->toolVolume(), 0.5f);
    EXPECT_EQ(page->volumeLabel(1)->text(), QStringLiteral("50%"));

    page->feedbackToggle()->click();
    EXPECT_FALSE(cloud->feedbackEnabled());
    EXPECT_FALSE(page->volumeBlocks()->isVisible());
    page->feedbackToggle()->click();
    EXPECT_TRUE(page->volumeBlocks()->isVisible());
    // Switching the sounds off hides the blocks without touching the volumes, so the 50% set above
    // is back and not the 70% it started with.
    EXPECT_EQ(page->volumeLabel(1)->text(), QStringLiteral("50%")) << "the volumes keep their values";
    const QJsonObject synced = storedSyncedValues();
    EXPECT_EQ(synced.value(QStringLiteral("cloud_feedback_enabled")), QJsonValue(true));
    EXPECT_NEAR(synced.value(QStringLiteral("cloud_tool_volume")).toDouble(), 0.5, 1e-6);
}

TEST_F(ConversationSettingsTest, LoadingRowGivesWayToTheVoicesAndALanguageChangePicksItsDefaultVoice)
{
    ASSERT_TRUE(voicesShown()) << "no speech voices installed";
    EXPECT_FALSE(page->loadingSection()->isVisible());
    EXPECT_GT(page->languagePicker()->count(), 1);

    // Takes the last language in the list that is neither English nor the one in use, so that
    // picking it is sure to be a change.
    QString other;
    for (int i = 0; i < page->languagePicker()->count(); ++i) {
        const QString code = page->languagePicker()->itemData(i).toString();
        if (code != tts->selectedLanguage() && code != QStringLiteral("en"))
            other = code;
    }
    ASSERT_FALSE(other.isEmpty());
    page->languagePicker()->setCurrentIndex(page->languagePicker()->findData(other));
    EXPECT_EQ(tts->selectedLanguage(), other);
    // The id of a default voice is the fixed prefix plus the language code. Speech service, local
    // storage, synced storage and voice picker must all agree on the new language.
    EXPECT_EQ(tts->selectedVoice(), QStringLiteral("system-default-") + other);
    EXPECT_EQ(storedValue(QString::fromLatin1(SharedTTSService::selectedVoiceKey)).toString(), QStringLiteral("system-default-") + other);
    EXPECT_EQ(storedSyncedValues().value(QStringLiteral("cloud_tts_language")).toString(), other);
    // The voice list shows that language's voices, its default voice selected.
    EXPECT_EQ(page->voicePicker()->currentData().toString(), QStringLiteral("system-default-") + other);
    for (const TTSVoice& voice : tts->currentAvailableVoices())
        EXPECT_EQ(voice.language, other);

    // Choosing the language in effect leaves the voice alone.
    if (page->voicePicker()->count() > 1) {
        page->voicePicker()->setCurrentIndex(1);
        const QString chosen = tts->selectedVoice();
        EXPECT_NE(chosen, QStringLiteral("system-default-") + other);
        // Setting a language normally picks its default voice. Setting the same language again
        // must not, or it would throw away the voice just chosen.
        tts->setSelectedLanguage(other);
        EXPECT_EQ(tts->selectedVoice(), chosen);
        EXPECT_EQ(tts->selectedLanguage(), other) << "a voice choice keeps the language";
    }
}

TEST_F(ConversationSettingsTest, OffersOnlyTheLanguagesRecognitionUnderstands)
{
    // A recogniser of two languages.
    page = std::make_unique<SharedConversationSettingsView>(tts.get(), cloud.get(),
                                                            QStringList { QStringLiteral("en-US"), QStringLiteral("de-DE") });
    page->show();
    ASSERT_TRUE(voicesShown()) << "no speech voices installed";
    QStringList codes;
    for (int i = 0; i < page->languagePicker()->count(); ++i) {
        const QString code = page->languagePicker()->itemData(i).toString();
        codes << code;
        EXPECT_NE(page->languagePicker()->itemText(i), code.toUpper()) << "a raw code instead of a name";
    }
    EXPECT_TRUE(codes.contains(QStringLiteral("en"))) << codes.join(u' ').toStdString();
    // German may be missing when no German voice is installed, so this only rules out languages
    // outside the recogniser's two.
    for (const QString& code : std::as_const(codes))
        EXPECT_TRUE(code == QStringLiteral("en") || code == QStringLiteral("de")) << code.toStdString();
    EXPECT_EQ(page->languagePicker()->itemText(page->languagePicker()->findData(QStringLiteral("en"))), QStringLiteral("English"));

    // Named in the user's language.
    const QLocale before;
    // The page has to be made after the locale changes, because the names are taken from the
    // default locale while the picker is filled.
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    page = std::make_unique<SharedConversationSettingsView>(tts.get(), cloud.get(),
                                                            QStringList { QStringLiteral("en-US"), QStringLiteral("de-DE") });
    page->show();
    // The result is kept so that the locale can be restored before the assertion. A failed
    // assertion leaves the test at once, and German would otherwise stay the default for later
    // tests.
    const bool shown = voicesShown();
    QLocale::setDefault(before);
    ASSERT_TRUE(shown);
    EXPECT_EQ(page->languagePicker()->itemText(page->languagePicker()->findData(QStringLiteral("en"))), QStringLiteral("Englisch"));
}

TEST_F(ConversationSettingsTest, PreviewButtonSpeaksAndStops)
{
    ASSERT_TRUE(voicesShown()) << "no speech voices installed";
    // Compared with the remembered text instead of a fixed one, so the test holds in any interface
    // language.
    const QString idleText = page->previewButton()->text();
    page->previewButton()->click();
    EXPECT_TRUE(tts->isSpeaking());
    EXPECT_NE(page->previewButton()->text(), idleText);
    // The same button stops the speech, and both the state and the text change at once, without
    // waiting.
    page->previewButton()->click();
    EXPECT_FALSE(tts->isSpeaking());
    EXPECT_EQ(page->previewButton()->text(), idleText);
}

} // namespace
} // namespace zelvio
