/*
 * Keeps up to four n-gram models and mixes those present into one set, at weights that sum to one.
 */
#include "platform/speech/recognizer/language_model_set.h"

#include <QByteArray>

#include <pocketsphinx.h>
#include <sphinxbase/ngram_model.h>

#include <vector>

namespace zelvio {

LanguageModelSet::LanguageModelSet(const Weights& weights)
    : m_weights(weights)
{
}

LanguageModel LanguageModelSet::replaceContext(LanguageModel model)
{
    // After the swap the parameter holds the former context model, so returning it passes
    // ownership to the caller.
    std::swap(m_context, model);
    return model;
}

LanguageModel LanguageModelSet::interpolated(cmd_ln_s* config) const
{
    if (!m_general)
        return nullptr;
    std::vector<ngram_model_t*> models {m_general.get()};
    std::vector<QByteArray> names {QByteArrayLiteral("general")};
    std::vector<float> weights {1.0f};
    const auto add = [&](const LanguageModel& model, const char* name, double weight) {
        if (!model)
            return;
        models.push_back(model.get());
        names.emplace_back(name);
        weights.push_back(float(weight));
        // An absent model takes no weight, so its share stays here: 0.3 and 0.2 without a context
        // model leave 0.5.
        weights.front() -= float(weight);
    };
    add(m_agent, "agent", m_weights.agent);
    add(m_talk, "talk", m_weights.talk);
    add(m_context, "context", m_weights.context);
    // The set works with logarithms of the weights, and zero or less has none.
    if (weights.front() <= 0.0f)
        return nullptr;
    std::vector<char*> namePointers;
    for (QByteArray& name : names)
        namePointers.push_back(name.data());
    // The set holds its own references to the models.
    return LanguageModel(
        ngram_model_set_init(config, models.data(), namePointers.data(), weights.data(), int32(models.size())));
}

} // namespace zelvio
