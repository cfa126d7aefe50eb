#pragma once

#include "platform/speech/recognizer/pocket_sphinx_handles.h"

struct cmd_ln_s;

namespace zelvio {

// The language models open speech is decoded with: the model's general one and the models
// built here (prompts to coding agents, talk to them, the context names), interpolated at
// fixed weights. The general model gets what the others leave.
class LanguageModelSet {
public:
    struct Weights {
        double agent = 0;
        double talk = 0;
        double context = 0;
    };
    explicit LanguageModelSet(const Weights& weights);

    ngram_model_s* general() const { return m_general.get(); }
    void setGeneral(LanguageModel model) { m_general = std::move(model); }
    void setAgent(LanguageModel model) { m_agent = std::move(model); }
    void setTalk(LanguageModel model) { m_talk = std::move(model); }
    // Puts `model` (may be null: no context) in place of the context model and hands back
    // the one it held.
    LanguageModel replaceContext(LanguageModel model);

    // Whether only the general model is there to decode with.
    bool isGeneralOnly() const { return !m_agent && !m_talk && !m_context; }
    // The models interpolated into one, read with `config`; null when there is no general
    // model or the others' weights leave it nothing.
    LanguageModel interpolated(cmd_ln_s* config) const;

private:
    Weights m_weights;
    LanguageModel m_general; // also held by the engine's default search until it is unset
    LanguageModel m_agent;
    LanguageModel m_talk;
    LanguageModel m_context;
};

} // namespace zelvio
