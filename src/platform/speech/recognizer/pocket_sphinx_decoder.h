#pragma once

#include "core/result.h"
#include "platform/speech/recognizer/pocket_sphinx_model.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct ps_decoder_s;
struct cmd_ln_s;

namespace zelvio {

// How phrase hints are allowed to change a result.
struct PhraseHintTuning {
    // A short answer decoded with the hint grammar is taken only when its acoustic score
    // per frame is at most this far below a free phone decoding of the same audio;
    // otherwise speech that is no answer at all would be forced into one.
    double acceptanceMargin = -1.5;
    // A short open-vocabulary result that fits the audio worse than this is taken for
    // noise and dropped.
    double rejectionMargin = -3.0;
    // Longer utterances are no short answer: they keep the open-vocabulary text.
    int maxAnswerWords = 3;
    int maxAnswerSeconds = 8;
};

// One PocketSphinx decoder over one model. Not thread-safe: one thread owns it.
// Streaming decodes with the model's language model. A short utterance is then decoded
// again, cheaply, to check its text: with a grammar of the phrase hints (taken when it
// fits the audio nearly as well as a free loop of phones), and with its own text (dropped
// when it fits far worse: the language model's guess at noise).
class PocketSphinxDecoder {
public:
    static Result<std::unique_ptr<PocketSphinxDecoder>, QString> create(const PocketSphinxModel& model,
                                                                        const PhraseHintTuning& tuning);
    ~PocketSphinxDecoder();

    PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
    PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

    const PocketSphinxModel& model() const { return m_model; }

    bool startUtterance();
    bool process(const int16_t* samples, size_t count);
    QString partialText() const;
    Result<QString, QString> finishUtterance(const QStringList& phraseHints);
    void abandonUtterance();

    bool isKnownWord(const QString& word) const;

private:
    PocketSphinxDecoder(const PocketSphinxModel& model, const PhraseHintTuning& tuning);

    struct Pass {
        QString text;
        long acousticScore = 0;
        int frames = 0;
    };
    bool addPhoneLoop();
    bool useSearch(const char* search);
    std::optional<Pass> decodeAgain(const char* search);
    std::optional<Pass> decodeWithGrammar(const char* search, const QString& grammar);
    QString checkShortText(const QString& openText, const QStringList& phraseHints);

    PocketSphinxModel m_model;
    PhraseHintTuning m_tuning;
    cmd_ln_s* m_config = nullptr;
    ps_decoder_s* m_decoder = nullptr;
    bool m_hasPhoneSearch = false;
    bool m_inUtterance = false;
    std::vector<int16_t> m_utterance; // kept for the phrase-hint pass, up to maxAnswerSeconds
    bool m_utteranceTooLong = false;
};

} // namespace zelvio
