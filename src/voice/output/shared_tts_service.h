#pragma once

#include "core/protocols/tts_service_protocol.h"
#include "core/protocols/voice_service_ports.h"
#include "voice/output/tts_provider.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>

namespace zelvio {

class CloudSettingsService;
class SharedAudioCapture;
class SystemTTSProvider;
struct SynthesisVoice;

// The application's speech output: texts are spoken one after another, each rendered by the
// system synthesiser and played on the capture engine's speech player. A text is rendered in
// pieces (its first sentence, then a few sentences at a time), each rendered while the one
// before plays, so that a long reply starts as soon as a short one. A text that arrives
// while another is rendered or played waits its turn. The speaking flag turns true with the
// first text and false only when the queue is empty and the last playback has ended, so the
// application never listens while it talks.
//
// The chosen voice and speed are settings of this machine ("tts_selected_voice",
// "tts_voice_speed"); the speech language is the synced conversation language.
//
// Main thread.
class SharedTTSService : public QObject, public TTSServiceProtocol, public SpeechOutputLanguage {
    Q_OBJECT
    Q_PROPERTY(bool isSpeaking READ isSpeaking NOTIFY isSpeakingChanged)
    Q_PROPERTY(QString selectedVoice READ selectedVoice WRITE setSelectedVoice NOTIFY selectedVoiceChanged)
    Q_PROPERTY(float voiceSpeed READ voiceSpeed WRITE setVoiceSpeed NOTIFY voiceSpeedChanged)
    Q_PROPERTY(bool isVoicesReady READ isVoicesReady NOTIFY isVoicesReadyChanged)
    Q_PROPERTY(QString selectedLanguage READ selectedLanguage WRITE setSelectedLanguage NOTIFY selectedLanguageChanged)

public:
    static constexpr const char* selectedVoiceKey = "tts_selected_voice";
    static constexpr const char* voiceSpeedKey = "tts_voice_speed";
    static constexpr const char* autoVoice = "system-default-auto";
    // Speech is played louder than the tones; limited so that it never clips.
    static constexpr float playbackVolume = 1.5f;

    struct Language {
        QString code;
        QString name;
        bool operator==(const Language&) const = default;
    };

    // `settings`: where the speech language is kept (default: the shared synced settings).
    explicit SharedTTSService(CloudSettingsService* settings = nullptr, QObject* parent = nullptr);
    ~SharedTTSService() override;

    // The engine that plays speech; held weakly.
    void setAudioCapture(SharedAudioCapture* capture);
    SharedAudioCapture* audioCapture() const;

    // TTSServiceProtocol
    bool isSpeaking() const override { return m_isSpeaking; }
    QMetaObject::Connection subscribeIsSpeaking(QObject* context, std::function<void(bool)> onChange) override;
    // Speaks the text (trimmed) now, or after the texts before it.
    void speak(const QString& text) override;
    // Silences the text that plays and drops every text not spoken yet.
    void stop() override;

    QString selectedVoice() const { return m_selectedVoice; }
    void setSelectedVoice(const QString& voice);
    float voiceSpeed() const { return m_voiceSpeed; }
    void setVoiceSpeed(float speed);
    bool isVoicesReady() const { return m_isVoicesReady; }
    QString selectedLanguage() const;
    void setSelectedLanguage(const QString& language);
    // The voices of the selected language, its default entry first.
    QList<TTSVoice> currentAvailableVoices() const;
    // Selects the voice and takes over its language.
    void setVoice(const QString& identifier);
    // Renders a short greeting so that the first real sentence does not wait for the engine.
    void warmup(std::function<void()> done = {});
    // Loads the language and voice lists, then sets isVoicesReady.
    void warmUpVoices(std::function<void()> done = {});

    // The voice for one text: the selected voice, or with the automatic voice, the Spanish
    // or English default voice depending on the text.
    QString voiceIdentifier(const QString& text) const;
    int queuedTextCount() const { return int(m_speechQueue.size()); }
    SystemTTSProvider& provider() const { return *m_provider; }

    // The languages of the installed voices, sorted by name (empty until a service has
    // loaded its voices).
    static QList<Language> availableLanguages();
    // The system's language when a voice speaks it, else "en". Until the voices are known
    // the system's language is taken as it is.
    static QString defaultSystemLanguageCode();
    // SpeechOutputLanguage: the same answer, for whoever holds the service by its ports.
    QString systemLanguageCode() const override { return defaultSystemLanguageCode(); }
    static QList<Language> languagesOf(const QList<SynthesisVoice>& installed);

signals:
    void isSpeakingChanged(bool speaking);
    void selectedVoiceChanged();
    void voiceSpeedChanged();
    void isVoicesReadyChanged();
    void selectedLanguageChanged();

private:
    void performSpeech(const QString& text);
    void renderNextChunk();
    void playBuffer(SpeechAudio audio);
    // After a piece was rendered, failed or finished playing: renders the next piece, or
    // once the last one has played, goes on with the next queued text.
    void continueSpeech();
    void processNextInQueue();
    void setIsSpeaking(bool speaking);
    CloudSettingsService& settings() const;

    CloudSettingsService* m_settings = nullptr;
    QPointer<SharedAudioCapture> m_audioCapture;
    std::unique_ptr<SystemTTSProvider> m_provider;
    bool m_isSpeaking = false;
    QString m_selectedVoice;
    float m_voiceSpeed = 1.0f;
    bool m_isVoicesReady = false;
    QStringList m_speechQueue;
    // The text being spoken: its pieces not rendered yet, and how they are rendered.
    QStringList m_chunks;
    QString m_chunkVoice;
    float m_chunkSpeed = 1.0f;
    int m_chunksInPlayer = 0; // handed to the player, not finished
    float m_replyVolume = playbackVolume; // the softest level a piece of it needed so far
    std::optional<TTSProvider::RenderId> m_currentRender;
    // stop() moves it on; a rendering or playback of an older generation is over for good.
    std::uint64_t m_generation = 0;
};

} // namespace zelvio
