#pragma once

#include "core/result.h"
#include "platform/speech/synthesizer/synthesis_types.h"

#include <QList>
#include <functional>
#include <map>
#include <memory>

class QObject;

namespace zelvio {

class EspeakEngine;

// Renders plain text to PCM with espeak-ng, off the main thread. Every synthesiser of the
// process shares the one engine thread, so renders never overlap: they are served one
// after the other in the order they were asked for.
//
// Use from the main thread. Answers come on the main thread, and only while the
// `context` given with the request still exists. Every render gets exactly one answer:
// its audio, or an error (Cancelled when cancel() or the synthesiser's end stopped it).
class EspeakSynthesizer {
public:
    using RenderCallback = std::function<void(Result<SynthesizedAudio, SynthesisError>)>;
    using VoicesCallback = std::function<void(QList<SynthesisVoice>)>;
    using RenderId = quint64;

    EspeakSynthesizer();
    ~EspeakSynthesizer(); // cancels this synthesiser's renders

    EspeakSynthesizer(const EspeakSynthesizer&) = delete;
    EspeakSynthesizer& operator=(const EspeakSynthesizer&) = delete;

    // The installed voices, in the engine's order (empty when the engine is unusable).
    void listVoices(QObject* context, VoicesCallback done);

    RenderId render(const SynthesisRequest& request, QObject* context, RenderCallback done);

    // Stops a queued or running render; unknown or answered ids are ignored.
    void cancel(RenderId id);
    void cancelAll();

private:
    struct Pending;

    std::shared_ptr<EspeakEngine> m_engine;
    std::shared_ptr<Pending> m_pending; // shared with the answers in flight
    RenderId m_nextId = 1;
};

} // namespace zelvio
