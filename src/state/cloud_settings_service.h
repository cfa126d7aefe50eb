#pragma once

#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace zelvio {

class SyncedStore;

// The settings that follow the user from machine to machine, kept in the synced store
// under keys beginning "cloud_". Every read goes to the store, so a value changed on
// another machine is seen at the next read; a write of the current value does nothing.
//
// In development mode the values live only in memory and the store is neither read nor
// written. It is on when the service was made so, or the environment has
// ZELVIO_SETTINGS_DEVELOPMENT_MODE=true (checked anew at every read and write).
//
// Main thread only.
class CloudSettingsService : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 externalChangeCounter READ externalChangeCounter WRITE setExternalChangeCounter NOTIFY externalChangeCounterChanged)
    Q_PROPERTY(std::optional<QString> ttsLanguage READ ttsLanguage WRITE setTtsLanguage NOTIFY ttsLanguageChanged)
    Q_PROPERTY(double silenceDuration READ silenceDuration WRITE setSilenceDuration NOTIFY silenceDurationChanged)
    Q_PROPERTY(bool autoActivateVoice READ autoActivateVoice WRITE setAutoActivateVoice NOTIFY autoActivateVoiceChanged)
    Q_PROPERTY(bool voiceHandoff READ voiceHandoff WRITE setVoiceHandoff NOTIFY voiceHandoffChanged)
    Q_PROPERTY(bool disableCoAuthorship READ disableCoAuthorship WRITE setDisableCoAuthorship NOTIFY disableCoAuthorshipChanged)
    Q_PROPERTY(bool feedbackEnabled READ feedbackEnabled WRITE setFeedbackEnabled NOTIFY feedbackEnabledChanged)
    Q_PROPERTY(float feedbackVolume READ feedbackVolume WRITE setFeedbackVolume NOTIFY feedbackVolumeChanged)
    Q_PROPERTY(float toolVolume READ toolVolume WRITE setToolVolume NOTIFY toolVolumeChanged)
    Q_PROPERTY(float processingVolume READ processingVolume WRITE setProcessingVolume NOTIFY processingVolumeChanged)

public:
    static constexpr const char* developmentModeVariable = "ZELVIO_SETTINGS_DEVELOPMENT_MODE";

    // The nine settings, in declaration order.
    enum class Setting {
        TtsLanguage,
        SilenceDuration,
        AutoActivateVoice,
        VoiceHandoff,
        DisableCoAuthorship,
        FeedbackEnabled,
        FeedbackVolume,
        ToolVolume,
        ProcessingVolume,
    };
    static constexpr int settingCount = 9;

    // The store key of a setting without prefix ("cloud_tts_language", ...).
    static QString storeKey(Setting setting);

    // The process's one instance, on the default synced store; made on first use.
    static CloudSettingsService& shared();

    // `store` is not owned and may be null (then only memory is used).
    explicit CloudSettingsService(SyncedStore* store, const std::optional<QString>& prefix = std::nullopt,
                                  bool syncImmediately = true, bool developmentMode = false,
                                  QObject* parent = nullptr);
    ~CloudSettingsService() override;

    QString prefix() const { return m_prefix; }
    bool syncImmediately() const { return m_syncImmediately; }
    bool isDevelopmentMode() const;

    qint64 externalChangeCounter() const { return m_externalChangeCounter; }
    void setExternalChangeCounter(qint64 counter);

    // Absent: the system language.
    std::optional<QString> ttsLanguage() const;
    void setTtsLanguage(const std::optional<QString>& language);
    // Seconds of silence that end an utterance.
    double silenceDuration() const;
    void setSilenceDuration(double seconds);
    bool autoActivateVoice() const;
    void setAutoActivateVoice(bool on);
    bool voiceHandoff() const;
    void setVoiceHandoff(bool on);
    bool disableCoAuthorship() const;
    void setDisableCoAuthorship(bool on);
    bool feedbackEnabled() const;
    void setFeedbackEnabled(bool on);
    float feedbackVolume() const;
    void setFeedbackVolume(float volume);
    float toolVolume() const;
    void setToolVolume(float volume);
    float processingVolume() const;
    void setProcessingVolume(float volume);

    // "server", "initial_sync", "quota_violation", "account_change", or "unknown(<n>)";
    // no reason reads as unknown(-1).
    static QString changeReasonName(std::optional<qint64> reason);

    // A change made elsewhere: counts it, logs it and signals the settings among `keys`.
    void handleExternalChange(std::optional<qint64> reason, const QStringList& keys);

signals:
    void externalChangeCounterChanged();
    void ttsLanguageChanged();
    void silenceDurationChanged();
    void autoActivateVoiceChanged();
    void voiceHandoffChanged();
    void disableCoAuthorshipChanged();
    void feedbackEnabledChanged();
    void feedbackVolumeChanged();
    void toolVolumeChanged();
    void processingVolumeChanged();

private:
    QJsonValue read(Setting setting) const;
    void write(Setting setting, const QJsonValue& value);
    void notifyChanged(Setting setting);

    QPointer<SyncedStore> m_store;
    QString m_prefix;
    bool m_syncImmediately = true;
    bool m_developmentMode = false;
    qint64 m_externalChangeCounter = 0;
    // The in-memory copy of each setting (Undefined: absent).
    std::array<QJsonValue, settingCount> m_memory;
};

} // namespace zelvio
