/*
 * Gives each engine object back through its matching free function, takes further references to
 * models and transforms, and copies pronunciations out of the engine's memory.
 */
#include "platform/speech/recognizer/pocket_sphinx_handles.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/ngram_model.h>

namespace zelvio {

void EngineFree::operator()(ps_decoder_s* decoder) const
{
    ps_free(decoder);
}

void EngineFree::operator()(cmd_ln_s* config) const
{
    cmd_ln_free_r(config);
}

void EngineFree::operator()(ngram_model_s* model) const
{
    ngram_model_free(model);
}

void EngineFree::operator()(ps_mllr_s* transform) const
{
    ps_mllr_free(transform);
}

LanguageModel retain(ngram_model_s* model)
{
    // Null gives an empty handle without calling the engine.
    return LanguageModel(model ? ngram_model_retain(model) : nullptr);
}

ps_mllr_s* retainForEngine(const MeanTransform& transform)
{
    // The raw pointer carries its own reference; the handle keeps the one it had.
    return transform ? ps_mllr_retain(transform.get()) : nullptr;
}

QByteArray lookupPhones(ps_decoder_s* decoder, const QByteArray& word)
{
    char* phones = ps_lookup_word(decoder, word.constData());
    if (!phones)
        return {};
    // Copied before the engine's buffer is released with the engine's own allocator.
    QByteArray text(phones);
    ckd_free(phones);
    return text;
}

} // namespace zelvio
