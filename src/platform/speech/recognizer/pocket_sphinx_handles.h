#pragma once

#include <QByteArray>
#include <memory>

struct ps_decoder_s;
struct cmd_ln_s;
struct ngram_model_s;
struct ps_mllr_s;

namespace zelvio {

// The engine's objects, each owned by one handle that gives it back with the engine's own
// free function. The engine counts references on its decoders, models and transforms: a
// handle holds one reference, and retain() takes another for a second owner.
struct EngineFree {
    void operator()(ps_decoder_s* decoder) const;
    void operator()(cmd_ln_s* config) const;
    void operator()(ngram_model_s* model) const;
    void operator()(ps_mllr_s* transform) const;
};

using EngineDecoder = std::unique_ptr<ps_decoder_s, EngineFree>;
using EngineConfig = std::unique_ptr<cmd_ln_s, EngineFree>;
using LanguageModel = std::unique_ptr<ngram_model_s, EngineFree>;
using MeanTransform = std::unique_ptr<ps_mllr_s, EngineFree>;

// A further reference to `model`, held by the handle it returns.
LanguageModel retain(ngram_model_s* model);
// A further reference to `transform`, for the engine to keep (ps_update_mllr takes it).
ps_mllr_s* retainForEngine(const MeanTransform& transform);

// The pronunciation `decoder`'s dictionary gives `word`; empty when it has none.
QByteArray lookupPhones(ps_decoder_s* decoder, const QByteArray& word);

} // namespace zelvio
