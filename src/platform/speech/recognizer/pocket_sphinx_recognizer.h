#pragma once

#include "platform/speech/recognizer/pocket_sphinx_decoder.h"
#include "platform/speech/recognizer/speech_recognizer.h"

#include <memory>

namespace zelvio {

class PocketSphinxWorker;

struct PocketSphinxRecognizerConfig {
    QString modelRoot;        // empty: the system's model folder
    DecoderTuning tuning;
};

// SpeechRecognizer on PocketSphinx. Recognisers of the same model share one decoder
// thread, loaded once per process.
class PocketSphinxRecognizer final : public SpeechRecognizer {
public:
    explicit PocketSphinxRecognizer(PocketSphinxRecognizerConfig config = {});
    ~PocketSphinxRecognizer() override;

    QString engineName() const override;
    QStringList supportedLocales() const override;
    int sampleRate() const override;

    void load(const QString& locale, QObject* context, LoadCallback done) override;
    bool isLoaded() const override;
    QString loadedLocale() const override;

    Result<std::unique_ptr<RecognitionStream>, RecognitionError> startStream(
        const QStringList& phraseHints = {}) override;
    void recognize(std::vector<float> samples, const QStringList& phraseHints, QObject* context,
                   TextCallback done) override;
    // Shared by every recogniser of the same model and tuning in the process.
    void setContextWords(const QStringList& names) override;

private:
    PocketSphinxRecognizerConfig m_config;
    std::optional<QStringList> m_contextNames;
    std::shared_ptr<PocketSphinxWorker> m_worker;
};

} // namespace zelvio
