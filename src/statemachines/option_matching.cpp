/*
 * Turns a spoken answer into the 0-based index of an option. matchOptionIndex() lower-cases and
 * trims the answer, then looks for a number through numberInRange() and parseOptionNumber(), and
 * compares words with the labels when no number fits. A usable number therefore beats a label said
 * in the same answer. The helpers keep no state between calls apart from the number-word table and
 * the regular expressions, which are built once on first use.
 */
#include "statemachines/option_matching.h"

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace zelvio {

namespace {

// A single letter ("a", "i") is too often a filler to pick an option; "no" may name one.
constexpr qsizetype minimumPartialLength = 2;

// The keys are lower case and looked up exactly, so a caller must lower-case the text first. Words
// stop at five; a higher number is recognised only in digits.
const QHash<QString, qint64>& optionNumberWords()
{
    static const QHash<QString, qint64> words = [] {
        QHash<QString, qint64> map;
        const auto add = [&map](qint64 value, std::initializer_list<const char*> list) {
            for (const char* word : list)
                map.insert(QString::fromUtf8(word), value);
        };
        add(1, { "one", "uno", "una", "u", "un", "une", "eins", "um", "uma", "één", "een", "jeden", "jedną", "один",
                 "одна", "одне", "едно", "jedna", "en", "et", "ett", "yksi", "üks", "viens", "viena", "vienas", "egy",
                 "unu", "ένα", "μία", "wieħed", "いち", "일", "하나", "一" });
        add(2, { "two", "dos", "dues", "deux", "zwei", "due", "dois", "duas", "twee", "dwa", "два", "две", "dva", "dvě",
                 "to", "två", "kaksi", "kaks", "divi", "du", "kettő", "két", "două", "δύο", "tnejn", "に", "이", "둘",
                 "二" });
        add(3, { "three", "tres", "trois", "drei", "tre", "três", "drie", "trzy", "три", "tři", "kolme", "kolm", "trīs",
                 "trys", "három", "trei", "τρία", "tlieta", "さん", "삼", "셋", "三" });
        add(4, { "four", "cuatro", "quatre", "vier", "quattro", "quatro", "cztery", "четыре", "чотири", "четири",
                 "štiri", "četiri", "čtyři", "fire", "fyra", "neljä", "neli", "četri", "keturi", "négy", "patru",
                 "τέσσερα", "erbgħa", "よん", "し", "사", "넷", "四" });
        add(5, { "five", "cinco", "cinc", "cinq", "fünf", "cinque", "vijf", "pięć", "пять", "п'ять", "пет", "pět",
                 "fem", "viisi", "viis", "pieci", "penki", "öt", "cinci", "πέντε", "ħamsa", "ご", "오", "다섯", "五" });
        return map;
    }();
    return words;
}

// Only the ends are trimmed, so "п'ять" keeps its apostrophe and is still found in the number
// table. A text of nothing but punctuation becomes empty.
QString stripPunctuation(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text.at(start).isPunct())
        ++start;
    while (end > start && text.at(end - 1).isPunct())
        --end;
    return text.mid(start, end - start);
}

// Blanks and punctuation are stripped in one pass because they can alternate: " 2 . " loses the
// blank, the full stop and the next blank, leaving "2".
QString stripBlanksAndPunctuation(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto strip = [](QChar c) { return c.isSpace() || c.isPunct(); };
    while (start < end && strip(text.at(start)))
        ++start;
    while (end > start && strip(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// Lower-case words with punctuation taken off their ends; empty ones dropped.
QStringList wordsOf(const QString& text)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    QStringList words;
    for (const QString& piece : text.toLower().split(blanks, Qt::SkipEmptyParts)) {
        const QString word = stripPunctuation(piece);
        if (!word.isEmpty())
            words.append(word);
    }
    return words;
}

// True when the needle's words stand side by side and in order in the haystack. For "the dark
// blue" and "dark blue", start 0 compares "the dark" and fails, and start 1 matches. An empty
// needle never matches.
bool containsRun(const QStringList& haystack, const QStringList& needle)
{
    if (needle.isEmpty() || needle.size() > haystack.size())
        return false;
    for (qsizetype start = 0; start + needle.size() <= haystack.size(); ++start) {
        if (haystack.mid(start, needle.size()) == needle)
            return true;
    }
    return false;
}

qsizetype letterCount(const QStringList& words)
{
    qsizetype count = 0;
    for (const QString& word : words)
        count += word.size();
    return count;
}

// Turns a 1-based spoken number into a 0-based index. With three options "2" gives 1, while "0"
// and "4" give nothing.
std::optional<qint64> numberInRange(const QString& text, qsizetype optionCount)
{
    const std::optional<qint64> number = parseOptionNumber(text);
    if (number && *number >= 1 && *number <= optionCount)
        return *number - 1;
    return std::nullopt;
}

} // namespace

std::optional<qint64> parseOptionNumber(const QString& text)
{
    const QString rest = text.trimmed();
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (integer.match(rest).hasMatch()) {
        bool ok = false;
        const qint64 value = rest.toLongLong(&ok);
        // Digits too large for qint64 fail here and go on to the word table, which has no digit
        // entries, so the result is empty.
        if (ok)
            return value;
    }
    const auto it = optionNumberWords().constFind(rest);
    if (it == optionNumberWords().constEnd())
        return std::nullopt;
    return *it;
}

std::optional<qint64> matchOptionIndex(const QString& text, const QList<AskUserQuestionOption>& options)
{
    const QString cleaned = stripBlanksAndPunctuation(text.toLower());
    if (cleaned.isEmpty())
        return std::nullopt;
    if (const auto index = numberInRange(cleaned, options.size()))
        return index;
    // The number may sit inside a sentence: "option 2, please" splits into "option", "2," and
    // "please", and the comma must go before "2" is recognised. A number out of range is passed
    // over, so with three options "4 or 2" gives index 1.
    for (const QString& piece : cleaned.split(u' ', Qt::SkipEmptyParts)) {
        const QString word = stripPunctuation(piece);
        if (word.isEmpty())
            continue;
        if (const auto index = numberInRange(word, options.size()))
            return index;
    }

    const QStringList said = wordsOf(cleaned);
    // Options are tried in list order and the first to pass one of the three tests wins, so the
    // order decides between overlapping labels.
    for (qsizetype index = 0; index < options.size(); ++index) {
        const QStringList label = wordsOf(options.at(index).label);
        if (label.isEmpty())
            continue;
        // Equality has no minimum length, so a label "A" can still be picked by saying just "a".
        if (said == label)
            return index;
        if (letterCount(label) >= minimumPartialLength && containsRun(said, label))
            return index;
        // Here the answer is part of the label: "blue" picks "Dark blue", but a lone "a" does not
        // pick "Plan A", having only one letter.
        if (letterCount(said) >= minimumPartialLength && containsRun(label, said))
            return index;
    }
    return std::nullopt;
}

} // namespace zelvio
