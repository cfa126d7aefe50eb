#pragma once

#include <QByteArray>
#include <QString>

namespace zelvio {

// Pronunciations in the CMU phone set (the English acoustic model's) for words no dictionary
// holds, such as a project's names: espeak-ng's phonemes for the word, each mapped to the
// nearest CMU phone. scripts/speech/espeak_pronunciations.py makes the installed extra
// pronunciations with the same table.
class EspeakPronunciation {
public:
    // CMU phones ("D AA K S T R IH NG") of espeak-ng mnemonics ("d_'0_k_s_t_r_I_N"); empty
    // when a phoneme has no counterpart.
    static QByteArray cmuPhones(const QString& espeakPhonemes);
    // The phones of `word` (lower-case letters) from the process's espeak-ng engine; empty,
    // with a warning logged, when the engine cannot say it. Blocks until the engine has
    // answered (a millisecond or so: a pronunciation goes before the speech being rendered),
    // at most `timeoutMs`.
    static QByteArray of(const QString& word, int timeoutMs = 3000);
};

} // namespace zelvio
