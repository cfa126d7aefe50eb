#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zelvio {

class SpeechRecognizer;

// Recognises a whole recording (16 kHz mono samples handed over at once) on the device,
// for callers that hold samples rather than the capture's streamed text. The audio is
// decoded from memory: no file is written. Main thread.
class SharedASRService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(QString loadingProgress READ loadingProgress NOTIFY loadingProgressChanged)
    Q_PROPERTY(bool isTranscribing READ isTranscribing NOTIFY isTranscribingChanged)
    Q_PROPERTY(QString lastTranscription READ lastTranscription NOTIFY lastTranscriptionChanged)
    Q_PROPERTY(bool isInitialized READ isInitialized NOTIFY isInitializedChanged)
    Q_PROPERTY(bool isReady READ isReady NOTIFY isReadyChanged)

public:
    static constexpr int kSampleRate = 16000;
    static constexpr int kPaddingSamples = 32000; // two seconds of silence before short answers

    explicit SharedASRService(std::shared_ptr<SpeechRecognizer> recognizer, QObject* parent = nullptr);

    std::shared_ptr<SpeechRecognizer> recognizer() const { return m_recognizer; }
    ~SharedASRService() override;

    bool isLoading() const { return m_isLoading; }
    QString loadingProgress() const { return m_loadingProgress; }
    bool isTranscribing() const { return m_transcriptionsUnderWay > 0; }
    QString lastTranscription() const { return m_lastTranscription; }
    std::optional<QString> errorMessage() const { return m_errorMessage; }
    bool isInitialized() const { return m_isInitialized; }
    // Loaded, not loading and no failure since. A failed transcription ends readiness until
    // unload() and a new initialize() have run.
    bool isReady() const { return m_isInitialized && !m_isLoading && !m_errorMessage; }
    // The locale recognition runs in: the system's until a loading resolves another.
    QString speechLocale() const { return m_speechLocale; }
    // False when the configured language could not be resolved to an installed model and the
    // recogniser was loaded for the fallback locale (the system's, or the last resolved one).
    bool usesResolvedLocale() const { return m_usesResolvedLocale; }

    // Loads the recogniser for the configured language (a code, a tag, or nothing for the
    // system's); when that language has no installed model, for speechLocale() instead.
    // `done` runs once loading has ended, at once when it was done already, or
    // with the loading under way when one is. Never fails: read isReady() and errorMessage().
    void initialize(const std::optional<QString>& userLanguage, std::function<void()> done = {});
    // The text of the samples, or nothing (not ready, no audio, nothing heard, or a failure).
    // A text is never empty. With `addPadding` two seconds of silence go in front.
    void transcribe(std::vector<float> samples, bool addPadding, std::function<void(const std::optional<QString>&)> done);
    void unload();

    // Names whose words the speaker is likely to say (the active project's files and
    // folders, the sessions' names). The recogniser is shared with the capture's streamed
    // recognition, so both use them; an empty list removes them.
    void setContextWords(const QStringList& names);

signals:
    void isLoadingChanged();
    void loadingProgressChanged();
    void isTranscribingChanged();
    void lastTranscriptionChanged();
    void errorMessageChanged();
    void isInitializedChanged();
    void isReadyChanged();

private:
    void setIsLoading(bool loading);
    void setLoadingProgress(const QString& text);
    void setErrorMessage(const std::optional<QString>& message);
    void setIsInitialized(bool initialized);
    void setLastTranscription(const QString& text);
    void loadRecognizer(double startedAt);
    void finishLoading(const std::optional<QString>& error, double startedAt);
    void endTranscription();

    std::shared_ptr<SpeechRecognizer> m_recognizer;
    bool m_isLoading = false;
    QString m_loadingProgress;
    int m_transcriptionsUnderWay = 0;
    QString m_lastTranscription;
    std::optional<QString> m_errorMessage;
    bool m_isInitialized = false;
    QString m_speechLocale;
    bool m_usesResolvedLocale = false;
    std::vector<std::function<void()>> m_loadWaiters;
    std::uint64_t m_loadGeneration = 0; // unload() makes a loading under way count for nothing
};

} // namespace zelvio
