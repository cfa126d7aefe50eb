#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QSlider;

namespace zelvio {

class CloudSettingsService;
class SharedTTSService;

// The conversation page: speech language, voice and its preview, speed, the feedback tones
// with their volumes, and the silence that ends an utterance. Every control writes at once
// into the service whose value it shows.
class SharedConversationSettingsView : public QWidget {
    Q_OBJECT
public:
    // `recognizerLocales`: the locales speech recognition supports; the language list offers
    // only the voices' languages among them (all of them when it is empty).
    SharedConversationSettingsView(SharedTTSService* ttsService, CloudSettingsService* cloudSettings,
                                   QStringList recognizerLocales = {}, QWidget* parent = nullptr);

    // The preview text of a language code; codes not in the table count to ten.
    static QString previewPhraseFor(const QString& languageCode);
    QString previewPhrase() const;
    void togglePreview();

    static QString speedText(float speed);
    static QString volumeText(float volume);
    static QString silenceText(double seconds);

    QComboBox* languagePicker() const { return m_languagePicker; }
    QComboBox* voicePicker() const { return m_voicePicker; }
    QSlider* speedSlider() const { return m_speedSlider; }
    QLabel* speedLabel() const { return m_speedLabel; }
    QPushButton* previewButton() const { return m_previewButton; }
    // Says the voice cannot play, shown after a test with no output device.
    QLabel* previewProblem() const { return m_previewProblem; }
    QGroupBox* loadingSection() const { return m_loadingSection; }
    QGroupBox* languageSection() const { return m_languageSection; }
    QGroupBox* speechSection() const { return m_speechSection; }
    QCheckBox* feedbackToggle() const { return m_feedbackToggle; }
    QWidget* volumeBlocks() const { return m_volumeBlocks; }
    QSlider* volumeSlider(int index) const { return m_volumeSliders.value(index); }
    QLabel* volumeLabel(int index) const { return m_volumeLabels.value(index); }
    QSlider* silenceSlider() const { return m_silenceSlider; }
    QLabel* silenceLabel() const { return m_silenceLabel; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void loadVoices();
    void refreshVoiceSections();
    void refreshLanguages();
    void refreshVoices();
    void refreshSpeed();
    void refreshPreview();
    void refreshTones();
    void refreshSilence();
    void refreshAll();

    QPointer<SharedTTSService> m_tts;
    QPointer<CloudSettingsService> m_cloud;
    QStringList m_recognizerLocales;
    struct LanguageRow {
        QString code;
        QString name;
    };
    QList<LanguageRow> m_languages;

    QGroupBox* m_loadingSection = nullptr;
    QGroupBox* m_languageSection = nullptr;
    QGroupBox* m_speechSection = nullptr;
    QComboBox* m_languagePicker = nullptr;
    QComboBox* m_voicePicker = nullptr;
    QSlider* m_speedSlider = nullptr;
    QLabel* m_speedLabel = nullptr;
    QPushButton* m_previewButton = nullptr;
    QProgressBar* m_previewBusy = nullptr;
    QLabel* m_previewProblem = nullptr;
    QCheckBox* m_feedbackToggle = nullptr;
    QWidget* m_volumeBlocks = nullptr;
    QList<QSlider*> m_volumeSliders;
    QList<QLabel*> m_volumeLabels;
    QSlider* m_silenceSlider = nullptr;
    QLabel* m_silenceLabel = nullptr;
};

} // namespace zelvio
