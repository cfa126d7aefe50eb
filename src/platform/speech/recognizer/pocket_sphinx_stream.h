#pragma once

#include "platform/speech/recognizer/recognition_stream.h"

#include <memory>

namespace zelvio {

class PocketSphinxWorker;
struct RecognitionJob;

// A RecognitionStream served by a shared PocketSphinxWorker. Create and use it on the
// main thread (feed() excepted); its callbacks are posted to the main thread.
class PocketSphinxStream final : public RecognitionStream {
public:
    PocketSphinxStream(std::shared_ptr<PocketSphinxWorker> worker, const QStringList& phraseHints);
    ~PocketSphinxStream() override;

    void feed(const float* samples, qsizetype count) override;
    void setPhraseHints(const QStringList& phrases) override;
    void finish() override;
    void cancel() override;

private:
    struct Delivery;

    std::shared_ptr<PocketSphinxWorker> m_worker;
    std::shared_ptr<RecognitionJob> m_job;
    std::shared_ptr<Delivery> m_delivery;
};

} // namespace zelvio
