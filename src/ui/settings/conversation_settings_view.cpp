/*
 * Builds the page for the spoken language, voice, speed, sound volumes and silence duration, whose
 * values live in the speech and cloud settings services. A moved control writes to its service;
 * the service's change signal then runs a refresh method, which redraws the control with its
 * signals blocked, so a write does not loop. The language list comes later than the rest: showing
 * the page warms up the voices, and until the callback fills m_languages a loading section stands
 * in for the language and speech sections. Sliders hold whole numbers, so the scaling in the write
 * handlers and in the refresh methods must match.
 */
#include "ui/settings/conversation_settings_view.h"

#include "platform/audio/audio_backend.h"

#include "voice/input/shared_audio_capture.h"

#include "l10n/l10n.h"
#include "l10n/language_names.h"
#include "state/cloud_settings_service.h"
#include "ui/settings/settings_form.h"
#include "voice/input/speech_locale_resolver.h"
#include "voice/output/shared_tts_service.h"
#include "voice/voice_settings_notifier.h"

#include <QFuture>
#include <QCheckBox>
#include <QCollator>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QSet>
#include <QPushButton>
#include <QSlider>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zelvio {

namespace {

QString text(const char* key)
{
    return L10n::lookup(QString::fromLatin1(key));
}

// Both texts are UTF-16 literals, which lets the table be constexpr; previewPhraseFor makes a
// QString only of the phrase it picks.
struct Phrase {
    const char16_t* code;
    const char16_t* phrase;
};

// Codes are compared whole: "pt" finds the Portuguese phrase, while "pt-BR" would match no row and
// get the digits instead. Order does not matter as long as each code appears once, since the first
// match wins.
constexpr Phrase previewPhrases[] = {
        { u"ar", u"مرحبا، هذا اختبار صوتي باللغة العربية." },
        { u"bg", u"Здравейте, това е тест на гласа на български." },
        { u"bn", u"নমস্কার, এটি বাংলায় একটি কণ্ঠস্বর পরীক্ষা।" },
        { u"ca", u"Hola, aquesta és una prova de veu en català." },
        { u"cs", u"Dobrý den, toto je test hlasu v češtině." },
        { u"da", u"Hej, dette er en stemmetest på dansk." },
        { u"de", u"Hallo, dies ist ein Sprachtest auf Deutsch." },
        { u"el", u"Γεια σας, αυτή είναι μια δοκιμή φωνής στα ελληνικά." },
        { u"en", u"Hello, this is a voice test in English." },
        { u"es", u"Hola, esta es una prueba de voz en español." },
        { u"fi", u"Hei, tämä on äänitesti suomeksi." },
        { u"fr", u"Bonjour, ceci est un test de voix en français." },
        { u"he", u"שלום, זהו מבחן קול בעברית." },
        { u"hi", u"नमस्ते, यह हिंदी में आवाज़ का परीक्षण है।" },
        { u"hr", u"Zdravo, ovo je test glasa na hrvatskom." },
        { u"hu", u"Helló, ez egy hangteszt magyarul." },
        { u"id", u"Halo, ini adalah tes suara dalam bahasa Indonesia." },
        { u"it", u"Ciao, questo è un test vocale in italiano." },
        { u"ja", u"こんにちは、これは日本語の音声テストです。" },
        { u"kk", u"Сәлем, бұл қазақ тіліндегі дауыс сынағы." },
        { u"kn", u"ನಮಸ್ಕಾರ, ಇದು ಕನ್ನಡದಲ್ಲಿ ಧ್ವನಿ ಪರೀಕ್ಷೆ." },
        { u"ko", u"안녕하세요, 한국어 음성 테스트입니다." },
        { u"lt", u"Sveiki, tai balso testas lietuvių kalba." },
        { u"ms", u"Hai, ini adalah ujian suara dalam bahasa Melayu." },
        { u"nb", u"Hei, dette er en stemmetest på norsk." },
        { u"nl", u"Hallo, dit is een stemtest in het Nederlands." },
        { u"pl", u"Cześć, to jest test głosu po polsku." },
        { u"pt", u"Olá, este é um teste de voz em português." },
        { u"ro", u"Bună, acesta este un test vocal în română." },
        { u"ru", u"Привет, это тест голоса на русском языке." },
        { u"sk", u"Ahoj, toto je test hlasu v slovenčine." },
        { u"sl", u"Živjo, to je glasovni test v slovenščini." },
        { u"sv", u"Hej, det här är ett rösttest på svenska." },
        { u"ta", u"வணக்கம், இது தமிழில் குரல் சோதனை." },
        { u"te", u"నమస్కారం, ఇది తెలుగులో వాయిస్ టెస్ట్." },
        { u"th", u"สวัสดี นี่คือการทดสอบเสียงภาษาไทย" },
        { u"tr", u"Merhaba, bu Türkçe bir ses testidir." },
        { u"uk", u"Привіт, це тест голосу українською мовою." },
        { u"vi", u"Xin chào, đây là bài kiểm tra giọng nói tiếng Việt." },
        { u"zh", u"你好，这是中文语音测试。" },
};

// Sliders work in whole steps: tenths of a second or of the speed, twentieths of a volume.
int tenths(double value)
{
    // Rounds instead of truncating because a float such as 0.7f is slightly below 0.7: times ten
    // it is 6.9999999, which a plain cast would turn into 6 and lround turns into 7.
    return int(std::lround(value * 10));
}

QProgressBar* smallSpinner()
{
    auto* spinner = new QProgressBar;
    // An equal minimum and maximum make the bar a busy indicator that shows no progress value.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumSize(48, 10);
    return spinner;
}

} // namespace

// Builds all sections, fills them once, and connects the signals last. Both services may be null:
// the controls are still made, and the handlers and refresh methods check before they use a
// service.
SharedConversationSettingsView::SharedConversationSettingsView(SharedTTSService* ttsService,
                                                               CloudSettingsService* cloudSettings,
                                                               QStringList recognizerLocales, QWidget* parent)
    : QWidget(parent)
    , m_tts(ttsService)
    , m_cloud(cloudSettings)
    , m_recognizerLocales(std::move(recognizerLocales))
{
    using namespace settings_form;
    QVBoxLayout* layout = pageLayout(this);

    // Shares its header with the language section below, because the two take turns in the same
    // place; refreshVoiceSections shows one and hides the other.
    m_loadingSection = addSection(layout, text("language_header"), {}, QStringLiteral("loadingSection"),
                                  QStringLiteral("globe"));
    auto* loadingRow = new QHBoxLayout;
    loadingRow->addWidget(smallSpinner());
    loadingRow->addWidget(captionLabel(text("loading_voices")), 1);
    rows(m_loadingSection)->addLayout(loadingRow);

    m_languageSection = addSection(layout, text("language_header"), text("download_voices_hint"),
                                   QStringLiteral("languageSection"), QStringLiteral("globe"));
    auto* languageRow = new QHBoxLayout;
    languageRow->addWidget(plainLabel(text("preferred_language")), 1);
    m_languagePicker = new QComboBox;
    m_languagePicker->setObjectName(QStringLiteral("languagePicker"));
    languageRow->addWidget(m_languagePicker);
    rows(m_languageSection)->addLayout(languageRow);

    m_speechSection = addSection(layout, text("tts_header"), {}, QStringLiteral("speechSection"),
                                 QStringLiteral("speaker.wave.2.fill"));
    auto* voiceRow = new QHBoxLayout;
    voiceRow->addWidget(plainLabel(text("voice")), 1);
    m_voicePicker = new QComboBox;
    m_voicePicker->setObjectName(QStringLiteral("voicePicker"));
    voiceRow->addWidget(m_voicePicker);
    rows(m_speechSection)->addLayout(voiceRow);
    auto* speedRow = new QHBoxLayout;
    speedRow->addWidget(plainLabel(text("speed")));
    m_speedSlider = new QSlider(Qt::Horizontal);
    m_speedSlider->setObjectName(QStringLiteral("speedSlider"));
    // In tenths: 5 to 20 stands for 0.5x to 2.0x.
    m_speedSlider->setRange(5, 20);
    speedRow->addWidget(m_speedSlider, 1);
    m_speedLabel = plainLabel({});
    m_speedLabel->setMinimumWidth(40);
    m_speedLabel->setAlignment(Qt::AlignCenter);
    speedRow->addWidget(m_speedLabel);
    rows(m_speechSection)->addLayout(speedRow);
    auto* previewRow = new QHBoxLayout;
    m_previewButton = new QPushButton;
    m_previewButton->setObjectName(QStringLiteral("previewButton"));
    previewRow->addWidget(m_previewButton);
    previewRow->addSpacing(8);
    m_previewBusy = smallSpinner();
    previewRow->addWidget(m_previewBusy);
    // Hidden until togglePreview finds no device that can play the voice, and hidden again by a
    // later attempt that finds one.
    m_previewProblem = settings_form::captionLabel(L10n::lookup(QStringLiteral("no_output_device")));
    m_previewProblem->setObjectName(QStringLiteral("previewProblem"));
    m_previewProblem->hide();
    previewRow->addWidget(m_previewProblem, 1);
    previewRow->addStretch();
    rows(m_speechSection)->addLayout(previewRow);

    QGroupBox* tones = addSection(layout, text("feedback_sounds"), {}, QStringLiteral("feedbackSection"),
                                  QStringLiteral("bell.badge"));
    m_feedbackToggle = new QCheckBox(text("feedback_sounds_enabled"));
    m_feedbackToggle->setObjectName(QStringLiteral("feedbackToggle"));
    rows(tones)->addWidget(m_feedbackToggle);
    m_volumeBlocks = new QWidget;
    m_volumeBlocks->setObjectName(QStringLiteral("volumeBlocks"));
    auto* blocksLayout = new QVBoxLayout(m_volumeBlocks);
    blocksLayout->setContentsMargins(0, 0, 0, 0);
    // The order here is a contract: the slider's index picks the setter in the write handler and
    // the entry of volumes in refreshTones. Both go by feedback, tool, processing, so a reordered
    // or inserted block needs the same change in those two places.
    const std::pair<const char*, const char*> blocks[] = {
        { "feedback_volume", "feedback_volume_description" },
        { "tool_volume", "tool_volume_description" },
        { "processing_volume", "processing_volume_description" },
    };
    for (const auto& [label, description] : blocks) {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        auto* head = new QHBoxLayout;
        head->addWidget(plainLabel(text(label)), 1);
        QLabel* value = captionLabel({});
        value->setMinimumWidth(45);
        value->setAlignment(Qt::AlignCenter);
        head->addWidget(value);
        block->addLayout(head);
        auto* slider = new QSlider(Qt::Horizontal);
        slider->setObjectName(QString::fromLatin1(label));
        // Steps of 0.05: 0 is silent, 13 is 0.65 and 20 is full volume.
        slider->setRange(0, 20);
        block->addWidget(slider);
        block->addWidget(captionLabel(text(description)));
        blocksLayout->addLayout(block);
        // Slider and label are appended together, so one index finds both in refreshTones.
        m_volumeSliders.append(slider);
        m_volumeLabels.append(value);
    }
    rows(tones)->addWidget(m_volumeBlocks);

    QGroupBox* detection = addSection(layout, text("voice_detection"), text("silence_duration_description"),
                                      QStringLiteral("detectionSection"), QStringLiteral("waveform.badge.mic"));
    auto* silenceHead = new QHBoxLayout;
    silenceHead->addWidget(plainLabel(text("silence_duration")), 1);
    m_silenceLabel = captionLabel({});
    m_silenceLabel->setMinimumWidth(45);
    m_silenceLabel->setAlignment(Qt::AlignCenter);
    silenceHead->addWidget(m_silenceLabel);
    rows(detection)->addLayout(silenceHead);
    m_silenceSlider = new QSlider(Qt::Horizontal);
    m_silenceSlider->setObjectName(QStringLiteral("silenceSlider"));
    // In tenths of a second: 5 to 30 stands for 0.5 s to 3.0 s.
    m_silenceSlider->setRange(5, 30);
    rows(detection)->addWidget(m_silenceSlider);
    layout->addStretch();

    // Runs before the connections, so the first fill writes nothing. m_languages is still empty
    // here, which leaves the loading section visible until loadVoices has its answer.
    refreshAll();

    // Control writes. The redraws below block these signals, so only the user's moves write.
    connect(m_languagePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The index is -1 when the picker has no selection; there is no language code to store
        // then.
        if (m_tts && index >= 0)
            m_tts->setSelectedLanguage(m_languagePicker->itemData(index).toString());
    });
    connect(m_voicePicker, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The item data holds the voice's id, which is what the service takes; the visible text is
        // just its name.
        if (m_tts && index >= 0)
            m_tts->setSelectedVoice(m_voicePicker->itemData(index).toString());
    });
    connect(m_speedSlider, &QSlider::valueChanged, this, [this](int value) {
        // Slider position 13 becomes 1.3. The label is not set here but in refreshSpeed, once
        // voiceSpeedChanged arrives.
        if (m_tts)
            m_tts->setVoiceSpeed(float(value) / 10.0f);
    });
    connect(m_previewButton, &QPushButton::clicked, this, &SharedConversationSettingsView::togglePreview);
    connect(m_feedbackToggle, &QCheckBox::toggled, this, [this](bool on) {
        if (m_cloud)
            m_cloud->setFeedbackEnabled(on);
    });
    for (int i = 0; i < m_volumeSliders.size(); ++i) {
        // The index is captured by value, so each slider keeps its own number after the loop has
        // moved on.
        connect(m_volumeSliders.at(i), &QSlider::valueChanged, this, [this, i](int value) {
            if (!m_cloud)
                return;
            // Undone in refreshTones by the factor 20: position 13 gives 0.65, and 0.65 times 20
            // rounds to 13 again.
            const float volume = float(value) * 0.05f;
            if (i == 0)
                m_cloud->setFeedbackVolume(volume);
            else if (i == 1)
                m_cloud->setToolVolume(volume);
            else
                m_cloud->setProcessingVolume(volume);
        });
    }
    connect(m_silenceSlider, &QSlider::valueChanged, this, [this](int value) {
        if (m_cloud)
            m_cloud->setSilenceDuration(double(value) / 10.0);
    });

    // Service changes, whoever made them.
    if (m_tts) {
        connect(m_tts, &SharedTTSService::isVoicesReadyChanged, this, &SharedConversationSettingsView::refreshVoiceSections);
        // The voice list is read anew together with the language, so that the picker does not go
        // on offering voices fetched for the previous one.
        connect(m_tts, &SharedTTSService::selectedLanguageChanged, this, [this] {
            refreshLanguages();
            refreshVoices();
        });
        connect(m_tts, &SharedTTSService::selectedVoiceChanged, this, [this] {
            refreshVoices();
            // The voice-change step runs after the write that caused it, without being awaited.
            const QString voice = m_tts->selectedVoice();
            // The voice is captured at the time of the signal, so the delayed call uses that value
            // even if another change follows first. The context object drops the call if the page
            // is destroyed, and m_tts is checked again because the service may be gone by then.
            QTimer::singleShot(0, this, [this, voice] {
                if (m_tts)
                    m_tts->setVoice(voice);
            });
        });
        connect(m_tts, &SharedTTSService::voiceSpeedChanged, this, &SharedConversationSettingsView::refreshSpeed);
        connect(m_tts, &SharedTTSService::isSpeakingChanged, this, &SharedConversationSettingsView::refreshPreview);
    }
    if (m_cloud) {
        connect(m_cloud, &CloudSettingsService::feedbackEnabledChanged, this, &SharedConversationSettingsView::refreshTones);
        connect(m_cloud, &CloudSettingsService::feedbackVolumeChanged, this, &SharedConversationSettingsView::refreshTones);
        connect(m_cloud, &CloudSettingsService::toolVolumeChanged, this, &SharedConversationSettingsView::refreshTones);
        connect(m_cloud, &CloudSettingsService::processingVolumeChanged, this, &SharedConversationSettingsView::refreshTones);
        // The notifier is told of each change of the duration, also of one that was not made with
        // this page's slider.
        connect(m_cloud, &CloudSettingsService::silenceDurationChanged, this, [this] {
            refreshSilence();
            VoiceSettingsNotifier::instance().post();
        });
        connect(m_cloud, &CloudSettingsService::ttsLanguageChanged, this, &SharedConversationSettingsView::refreshLanguages);
        // A change from outside may touch several settings at once, so the whole page is redrawn.
        connect(m_cloud, &CloudSettingsService::externalChangeCounterChanged, this, &SharedConversationSettingsView::refreshAll);
    }
}

void SharedConversationSettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Runs each time the page is shown, not just the first time, so the language list is rebuilt
    // for each visit.
    loadVoices();
}

void SharedConversationSettingsView::loadVoices()
{
    if (!m_tts)
        return;
    // The callback may run after the page has been destroyed. It therefore captures this guarded
    // pointer instead of the bare one and goes through self for every member.
    QPointer<SharedConversationSettingsView> self(this);
    m_tts->warmUpVoices([self] {
        if (!self)
            return;
        // The languages a conversation can be held in: spoken by an installed voice and
        // understood by recognition, as the voice test offers them.
        QSet<QString> understood;
        // Recognizer locales are reduced to language codes so that they can be compared with the
        // codes of the spoken languages.
        for (const QString& locale : std::as_const(self->m_recognizerLocales))
            understood.insert(SpeechLocaleResolver::languageCode(locale));
        // Cleared first, since a repeated show would otherwise append the same languages again.
        self->m_languages.clear();
        // Named when shown, so the names follow the user's language of the moment.
        for (const SharedTTSService::Language& language : SharedTTSService::availableLanguages()) {
            // With no recognizer locales known the set is empty and filters nothing: all spoken
            // languages are offered rather than none.
            if (understood.isEmpty() || understood.contains(language.code))
                self->m_languages.append({ language.code, LanguageNames::displayName(language.code) });
        }
        // Sorts as a reader expects. A plain string comparison goes by code units and would put a
        // name that begins with Č after one that begins with Z.
        QCollator collator;
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        std::stable_sort(self->m_languages.begin(), self->m_languages.end(),
                         [&](const LanguageRow& a, const LanguageRow& b) { return collator.compare(a.name, b.name) < 0; });
        // Needed even if the voices were reported ready earlier: refreshVoiceSections also waits
        // for a non-empty m_languages, which exists only from here on.
        self->refreshAll();
    });
}

QString SharedConversationSettingsView::previewPhraseFor(const QString& languageCode)
{
    for (const Phrase& phrase : previewPhrases) {
        if (languageCode == QStringView(phrase.code))
            return QString::fromUtf16(phrase.phrase);
    }
    // A language without a phrase gets digits, which a voice can read out in its own language.
    return QStringLiteral("1, 2, 3, 4, 5, 6, 7, 8, 9, 10.");
}

QString SharedConversationSettingsView::previewPhrase() const
{
    // No language is known when the service is missing or holds none; the phrase then follows the
    // system's language.
    std::optional<QString> language = m_cloud ? m_cloud->ttsLanguage() : std::nullopt;
    return previewPhraseFor(language.value_or(SharedTTSService::defaultSystemLanguageCode()));
}

// One button both starts and stops the preview. While the voice speaks a click stops it; otherwise
// the output devices are queried first, and speech begins only when the answer arrives.
void SharedConversationSettingsView::togglePreview()
{
    if (!m_tts)
        return;
    if (m_tts->isSpeaking()) {
        m_tts->stop();
        return;
    }
    SharedAudioCapture* capture = m_tts->audioCapture();
    // Without an audio backend there is nobody to ask about devices, so the phrase is spoken at
    // once without the check.
    if (!capture || !capture->sharedAudioBackend()) {
        m_tts->speak(previewPhrase());
        return;
    }
    // Without any output device the voice would play nowhere, silently: say so instead.
    capture->sharedAudioBackend()->devices().then(this, [this](const QList<audio::AudioDevice>& devices) {
        // A device that only records has no output channels and does not count. An empty list
        // gives false as well, and the message appears.
        const bool hasOutput = std::any_of(devices.cbegin(), devices.cend(),
                                           [](const audio::AudioDevice& device) { return device.maxOutputChannels > 0; });
        m_previewProblem->setVisible(!hasOutput);
        // The answer arrives later, so the service is checked again. The page itself is the
        // context of the continuation, which does not run once the page is destroyed.
        if (hasOutput && m_tts)
            m_tts->speak(previewPhrase());
    });
}

QString SharedConversationSettingsView::speedText(float speed)
{
    return QString::asprintf("%.1fx", double(speed));
}

QString SharedConversationSettingsView::volumeText(float volume)
{
    // The cast cuts off the fraction: 0.678 shows as 67%. The slider rounds to its nearest step
    // instead, here 13.56 to 14.
    return QString::number(qint64(volume * 100.0f)) + u'%';
}

QString SharedConversationSettingsView::silenceText(double seconds)
{
    return QString::asprintf("%.1fs", seconds);
}

void SharedConversationSettingsView::refreshVoiceSections()
{
    // All three must hold. Ready voices alone are not enough, since the language picker would
    // still be empty; refreshAll runs this again when the list is filled.
    const bool ready = m_tts && m_tts->isVoicesReady() && !m_languages.isEmpty();
    m_loadingSection->setVisible(!ready);
    m_languageSection->setVisible(ready);
    m_speechSection->setVisible(ready);
}

void SharedConversationSettingsView::refreshLanguages()
{
    // Clearing the picker and adding the first item both change its current index. Unblocked, each
    // redraw would store the first language of the list as the user's choice.
    const QSignalBlocker block(m_languagePicker);
    m_languagePicker->clear();
    // The code travels as item data: the write handler reads it from there, and findData below
    // searches by it.
    for (const LanguageRow& row : std::as_const(m_languages))
        m_languagePicker->addItem(row.name, row.code);
    // A language not in the list leaves the picker without a selection.
    m_languagePicker->setCurrentIndex(m_tts ? m_languagePicker->findData(m_tts->selectedLanguage()) : -1);
}

void SharedConversationSettingsView::refreshVoices()
{
    // Needed for the same reason as in refreshLanguages: refilling would otherwise select and
    // store the first voice.
    const QSignalBlocker block(m_voicePicker);
    m_voicePicker->clear();
    if (!m_tts)
        return;
    for (const TTSVoice& voice : m_tts->currentAvailableVoices())
        m_voicePicker->addItem(voice.name, voice.id);
    // A selected voice that is not among the available ones gives -1, which leaves the picker
    // without a selection and the stored voice untouched.
    m_voicePicker->setCurrentIndex(m_voicePicker->findData(m_tts->selectedVoice()));
}

void SharedConversationSettingsView::refreshSpeed()
{
    const float speed = m_tts ? m_tts->voiceSpeed() : 1.0f;
    const QSignalBlocker block(m_speedSlider);
    // A value beyond the range is clamped by the slider alone: a speed of 2.5 puts it at 20 while
    // the label says 2.5x. As the signals are blocked, the clamped position is not written back.
    m_speedSlider->setValue(tenths(speed));
    m_speedLabel->setText(speedText(speed));
}

void SharedConversationSettingsView::refreshPreview()
{
    // Button text and spinner follow the service's state, not the click, so they also turn back
    // when the voice finishes by itself.
    const bool speaking = m_tts && m_tts->isSpeaking();
    m_previewButton->setText(speaking ? text("stop") : text("test_voice"));
    m_previewBusy->setVisible(speaking);
}

void SharedConversationSettingsView::refreshTones()
{
    // Without the service the controls keep their last state, as there is nothing to show in its
    // place.
    if (!m_cloud)
        return;
    const QSignalBlocker block(m_feedbackToggle);
    m_feedbackToggle->setChecked(m_cloud->feedbackEnabled());
    // The volumes have no use while the sounds are off, so their sliders disappear as a group.
    m_volumeBlocks->setVisible(m_cloud->feedbackEnabled());
    // Same order as the blocks in the constructor.
    const float volumes[] = { m_cloud->feedbackVolume(), m_cloud->toolVolume(), m_cloud->processingVolume() };
    for (int i = 0; i < m_volumeSliders.size(); ++i) {
        // The blocker above covers the toggle only. Each slider needs its own, or setting it would
        // write the rounded volume back to the service.
        const QSignalBlocker blockSlider(m_volumeSliders.at(i));
        m_volumeSliders.at(i)->setValue(int(std::lround(volumes[i] * 20.0f)));
        m_volumeLabels.at(i)->setText(volumeText(volumes[i]));
    }
}

void SharedConversationSettingsView::refreshSilence()
{
    if (!m_cloud)
        return;
    const double seconds = m_cloud->silenceDuration();
    const QSignalBlocker block(m_silenceSlider);
    // A duration of 1.5 s sets position 15; the label shows the stored seconds, not the slider's
    // step.
    m_silenceSlider->setValue(tenths(seconds));
    m_silenceLabel->setText(silenceText(seconds));
}

// Safe to call at any moment for the settings themselves: the refresh methods either block the
// signals of the controls they set or touch only texts and visibility, so none of them writes to a
// service.
void SharedConversationSettingsView::refreshAll()
{
    refreshVoiceSections();
    refreshLanguages();
    refreshVoices();
    refreshSpeed();
    refreshPreview();
    refreshTones();
    refreshSilence();
}

} // namespace zelvio
