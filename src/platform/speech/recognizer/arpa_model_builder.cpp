/*
 * Counts which word follows each history of no, one and two words, then writes the counts as
 * smoothed log probabilities. sentenceWords() filters each line, and build() adds the sentence
 * marks and fills three tables in one sweep. Estimates go from the shortest history up, since each
 * takes the next shorter one as its lower term. The tables are ordered maps, so the same sentences
 * in any order give the same text.
 */
#include "platform/speech/recognizer/arpa_model_builder.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace zelvio {

namespace {

const QString kStart = QStringLiteral("<s>");
const QString kEnd = QStringLiteral("</s>");

// log10 of a probability as ARPA writes it; -99 stands for "never".
QString arpaLog(double probability)
{
    // log10 of zero is minus infinity, which a model file cannot hold as a number.
    if (probability <= 0)
        return QStringLiteral("-99");
    return QString::number(std::log10(probability), 'f', 6);
}

// Counts of the words that followed one history.
struct Followers {
    std::map<QString, int> counts;
    int total = 0;

    void add(const QString& word)
    {
        ++counts[word];
        ++total;
    }
    // Witten-Bell's weight of the shorter history: distinct followers over all events.
    double backoffWeight() const
    {
        // Four events of two distinct words give 2 / (4 + 2), one third; without events the
        // shorter history gets all the weight and 0 / 0 is avoided.
        const double distinct = double(counts.size());
        return total > 0 ? distinct / (total + distinct) : 1.0;
    }
    // `lower` is the same word's probability after the shorter history; a word not seen here gets
    // backoffWeight() * lower. With 3 of 4 events, 2 distinct words and lower 0.1 the result is (3
    // + 0.2) / 6, about 0.53.
    double seen(const QString& word, double lower) const
    {
        const auto found = counts.find(word);
        const double count = found == counts.end() ? 0.0 : double(found->second);
        return (count + double(counts.size()) * lower) / (total + double(counts.size()));
    }
};

} // namespace

QStringList ArpaModelBuilder::sentenceWords(const QString& line)
{
    static const QRegularExpression word(QStringLiteral("^[a-z]+('[a-z]+)*$"));
    const QStringList tokens = line.toLower().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    // Skipping just the bad token would count its two neighbours as a pair that was never written.
    for (const QString& token : tokens) {
        if (!word.match(token).hasMatch())
            return {};
    }
    return tokens;
}

QString ArpaModelBuilder::build(const QStringList& lines, double sentenceStartScale)
{
    Followers unigrams;                                  // history: nothing
    std::map<QString, Followers> bigrams;                // history: one word
    std::map<std::pair<QString, QString>, Followers> trigrams; // history: two words
    for (const QString& line : lines) {
        QStringList words = sentenceWords(line);
        if (words.isEmpty())
            continue;
        words.prepend(kStart);
        words.append(kEnd);
        // Starting at 1 makes <s> a history but never a predicted word. "open file" gives three
        // unigrams, three bigrams and two trigrams.
        for (qsizetype i = 1; i < words.size(); ++i) {
            unigrams.add(words[i]);
            bigrams[words[i - 1]].add(words[i]);
            if (i >= 2)
                trigrams[{words[i - 2], words[i - 1]}].add(words[i]);
        }
    }
    // Past this check a sentence was counted, so the vocabulary is not empty and
    // bigrams.at(kStart) below finds its entry.
    if (unigrams.total == 0)
        return {};

    // The vocabulary: every predicted word plus <s>, which starts sentences but is never predicted.
    const double uniform = 1.0 / double(unigrams.counts.size());
    std::map<QString, double> unigramProbability;
    for (const auto& [word, count] : unigrams.counts)
        unigramProbability[word] = unigrams.seen(word, uniform);
    // Each follower was also counted as a unigram, and each trigram's last two words as a bigram,
    // so at() does not throw.
    const auto bigramProbability = [&](const QString& history, const QString& word) {
        return bigrams.at(history).seen(word, unigramProbability.at(word));
    };
    const auto scaleOf = [&](const QString& history) { return history == kStart ? sentenceStartScale : 1.0; };

    int bigramCount = 0;
    for (const auto& [history, followers] : bigrams)
        bigramCount += int(followers.counts.size());
    int trigramCount = 0;
    for (const auto& [history, followers] : trigrams)
        trigramCount += int(followers.counts.size());

    QString text;
    text += QStringLiteral("\\data\\\n");
    text += QStringLiteral("ngram 1=%1\n").arg(unigramProbability.size() + 1);
    text += QStringLiteral("ngram 2=%1\n").arg(bigramCount);
    if (trigramCount > 0)
        text += QStringLiteral("ngram 3=%1\n").arg(trigramCount);

    // A key that is no history, such as </s>, gets no weight, which ARPA readers take as 1.
    const auto backoffOf = [&](const auto& table, const auto& key, double scale = 1.0) {
        const auto found = table.find(key);
        return found == table.end() ? QString() : QLatin1Char(' ') + arpaLog(scale * found->second.backoffWeight());
    };
    text += QStringLiteral("\n\\1-grams:\n");
    // Scaled, the backoff weight of <s> still gives no word a probability above one.
    double likeliestWord = 0;
    for (const auto& [word, probability] : unigramProbability)
        likeliestWord = std::max(likeliestWord, probability);
    // For the single line "open file" <s> has backoff weight 1/2 and the likeliest word has 1/3,
    // so a scale above 6 is cut to 6.
    const double startScale = std::min(sentenceStartScale, 1.0 / (bigrams.at(kStart).backoffWeight() * likeliestWord));
    text += QStringLiteral("-99 ") + kStart + backoffOf(bigrams, kStart, std::max(1.0, startScale)) + QLatin1Char('\n');
    for (const auto& [word, probability] : unigramProbability)
        text += arpaLog(probability) + QLatin1Char(' ') + word + backoffOf(bigrams, word) + QLatin1Char('\n');

    text += QStringLiteral("\n\\2-grams:\n");
    for (const auto& [history, followers] : bigrams) {
        for (const auto& [word, count] : followers.counts) {
            const QString backoff = trigramCount > 0 ? backoffOf(trigrams, std::pair(history, word)) : QString();
            const double probability = std::min(1.0, scaleOf(history) * bigramProbability(history, word));
            text += arpaLog(probability) + QLatin1Char(' ') + history + QLatin1Char(' ') + word + backoff
                + QLatin1Char('\n');
        }
    }

    if (trigramCount > 0) {
        text += QStringLiteral("\n\\3-grams:\n");
        for (const auto& [history, followers] : trigrams) {
            for (const auto& [word, count] : followers.counts) {
                // Takes the unscaled bigram probability, as the start scale belongs to the history
                // <s> alone: for "open file" that is 2/3, and the trigram after <s> gets (1 + 2/3)
                // / 2 = 5/6.
                const double probability = followers.seen(word, bigramProbability(history.second, word));
                text += arpaLog(probability) + QLatin1Char(' ') + history.first + QLatin1Char(' ') + history.second
                    + QLatin1Char(' ') + word + QLatin1Char('\n');
            }
        }
    }
    text += QStringLiteral("\n\\end\\\n");
    return text;
}

} // namespace zelvio
