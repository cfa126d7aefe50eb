/*
 * Gets a word's pronunciation from the speech synthesizer and rewrites it in the recogniser's
 * phones. of() asks the shared engine, blocks until the answer or the timeout, and hands the
 * phonemes to cmuPhones(), which looks each one up in a fixed table. Each failure ends in an empty
 * result, and the log tells which one it was.
 */
#include "platform/speech/recognizer/espeak_pronunciation.h"

#include "core/log_categories.h"
#include "platform/speech/synthesizer/espeak_engine.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

#include <chrono>
#include <utility>
#include <future>
#include <memory>

namespace zelvio {

namespace {

// espeak-ng's English phoneme mnemonics and the CMU phones nearest to them.
const QHash<QString, QByteArray>& phoneTable()
{
    // Case matters: "t" is T but "T" is TH. A value may hold two phones with a space between them,
    // which cmuPhones() splits again.
    static const std::pair<const char*, const char*> pairs[] = {
        {"p", "P"}, {"b", "B"}, {"t", "T"}, {"d", "D"}, {"k", "K"}, {"g", "G"}, {"f", "F"}, {"v", "V"},
        {"T", "TH"}, {"D", "DH"}, {"s", "S"}, {"z", "Z"}, {"S", "SH"}, {"Z", "ZH"}, {"h", "HH"}, {"m", "M"},
        {"n", "N"}, {"N", "NG"}, {"l", "L"}, {"r", "R"}, {"w", "W"}, {"j", "Y"}, {"tS", "CH"}, {"dZ", "JH"},
        {"t#", "T"}, {"d#", "D"}, {"*", "T"}, {"?", "T"}, {"n-", "N"}, {"l-", "L"}, {"m-", "M"}, {"x", "K"},
        {"r-", "R"}, {"@L", "AH L"}, {"@n", "AH N"},
        {"a", "AE"}, {"aa", "AE"}, {"a#", "AH"}, {"A:", "AA"}, {"A@", "AA R"}, {"0", "AA"}, {"0@", "AA R"},
        {"O:", "AO"}, {"O", "AO"}, {"O@", "AO R"}, {"o@", "AO R"}, {"oU", "OW"}, {"oU#", "OW"}, {"u:", "UW"},
        {"U", "UH"}, {"U@", "UH R"}, {"V", "AH"}, {"@", "AH"}, {"@2", "AH"}, {"@5", "AH"}, {"@-", "AH"},
        {"3:", "ER"}, {"3", "ER"}, {"E", "EH"}, {"E2", "EH"}, {"E3", "EH"}, {"e@", "EH R"}, {"eI", "EY"},
        {"I", "IH"}, {"I2", "IH"}, {"I#", "IH"}, {"i:", "IY"}, {"i", "IY"}, {"i@", "IH R"}, {"i@3", "IH R"},
        {"aI", "AY"}, {"aI@", "AY ER"}, {"aI3", "AY ER"}, {"aU", "AW"}, {"aU@", "AW ER"}, {"OI", "OY"},
        {"IR", "IH R"}, {"VR", "ER"}, {"a2", "AH"}, {"u", "UW"}, {"y", "Y UW"},
    };
    static const QHash<QString, QByteArray> table = [] {
        QHash<QString, QByteArray> made;
        for (const auto& [espeak, cmu] : pairs)
            made.insert(QString::fromLatin1(espeak), QByteArray(cmu));
        return made;
    }();
    return table;
}

} // namespace

// All or nothing: one phoneme without an entry empties the whole result, as a pronunciation with a
// gap would describe another word. "'3_r_eI_t" becomes ER EY T: the stress mark is stripped and
// the r after ER dropped.
QByteArray EspeakPronunciation::cmuPhones(const QString& espeakPhonemes)
{
    static const QRegularExpression separators(QStringLiteral("[_\\s]+"));
    QList<QByteArray> phones;
    for (QString token : espeakPhonemes.split(separators, Qt::SkipEmptyParts)) {
        // Stress and syllable marks belong to the phoneme after them.
        while (!token.isEmpty() && QStringLiteral("',=;%").contains(token.front()))
            token.remove(0, 1);
        while (!token.isEmpty() && QStringLiteral("',=;%").contains(token.back()))
            token.chop(1);
        // A token made up of marks alone is no phoneme and must not fail the lookup below.
        if (token.isEmpty())
            continue;
        const auto found = phoneTable().find(token);
        if (found == phoneTable().end())
            return {};
        // espeak-ng writes an r-coloured vowel and then its r ("iterate": 3 r); the model's ER
        // holds the r, and no word of its dictionary has one R after another.
        for (const QByteArray& phone : found.value().split(' ')) {
            // Comparing with the last phone written also covers vowels that end in R: "A@" then
            // "r" gives AA R, not AA R R.
            if (phone == "R" && !phones.isEmpty() && (phones.back() == "R" || phones.back() == "ER"))
                continue;
            phones.append(phone);
        }
    }
    return phones.join(' ');
}

QByteArray EspeakPronunciation::of(const QString& word, int timeoutMs)
{
    // Shared with the callback, because the engine may answer after the timeout, when this call's
    // locals are gone. The copy held here also keeps the promise alive during the wait, so a
    // dropped callback ends as a timeout and not as a broken promise.
    auto answer = std::make_shared<std::promise<QString>>();
    std::future<QString> phonemes = answer->get_future();
    EspeakEngine::shared()->phonemes(word, [answer](QString text) { answer->set_value(std::move(text)); });
    // This blocks the calling thread, so the callback has to run on another one or before
    // phonemes() returns; otherwise the wait lasts the full timeout.
    if (phonemes.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready) {
        qCWarning(lcASR) << "No pronunciation for" << word << "- the speech engine did not answer within" << timeoutMs
                         << "ms";
        return {};
    }
    const QString espeakPhonemes = phonemes.get();
    if (espeakPhonemes.isEmpty()) {
        qCWarning(lcASR) << "No pronunciation for" << word << "- the speech engine cannot say it";
        return {};
    }
    const QByteArray phones = cmuPhones(espeakPhonemes);
    if (phones.isEmpty())
        qCWarning(lcASR) << "No pronunciation for" << word << "- a phoneme of" << espeakPhonemes
                         << "has no counterpart in the recogniser's phone set";
    return phones;
}

} // namespace zelvio
