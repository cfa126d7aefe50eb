#include "platform/speech/synthesizer/espeak_synthesizer.h"

#include "core/log_categories.h"
#include "core/main_thread.h"
#include "platform/speech/synthesizer/espeak_engine.h"

#include <QPointer>

namespace zelvio {

// The renders not answered yet, by id. Touched on the main thread only.
struct EspeakSynthesizer::Pending {
    std::map<RenderId, std::shared_ptr<EspeakEngine::RenderJob>> jobs;
};

EspeakSynthesizer::EspeakSynthesizer()
    : m_engine(EspeakEngine::shared())
    , m_pending(std::make_shared<Pending>())
{
}

EspeakSynthesizer::~EspeakSynthesizer()
{
    cancelAll();
}

void EspeakSynthesizer::listVoices(QObject* context, VoicesCallback done)
{
    m_engine->listVoices([context = QPointer<QObject>(context), done](QList<SynthesisVoice> voices) {
        postToMainThread([context, done, voices = std::move(voices)] {
            if (context)
                done(voices);
        });
    });
}

EspeakSynthesizer::RenderId EspeakSynthesizer::render(const SynthesisRequest& request, QObject* context,
                                                      RenderCallback done)
{
    const RenderId id = m_nextId++;
    auto job = std::make_shared<EspeakEngine::RenderJob>();
    job->request = request;
    // The engine thread answers; the answer crosses to the main thread, where the job
    // leaves the pending list and the caller hears of it if its context still exists.
    job->done = [pending = std::weak_ptr<Pending>(m_pending), id, context = QPointer<QObject>(context),
                 done](Result<SynthesizedAudio, SynthesisError> result) {
        postToMainThread([pending, id, context, done, result = std::move(result)] {
            if (auto list = pending.lock())
                list->jobs.erase(id);
            if (!result.ok())
                qCDebug(lcTTS) << "Render" << id << "ended:" << result.error().message;
            if (context)
                done(result);
        });
    };
    m_pending->jobs.emplace(id, job);
    m_engine->render(job);
    return id;
}

void EspeakSynthesizer::cancel(RenderId id)
{
    const auto found = m_pending->jobs.find(id);
    if (found == m_pending->jobs.end())
        return;
    found->second->isCancelled = true;
}

void EspeakSynthesizer::cancelAll()
{
    for (const auto& [id, job] : m_pending->jobs)
        job->isCancelled = true;
}

} // namespace zelvio
