/*
 * Cuts names into lower-case words and turns those the caller's dictionary knows into example
 * lines. corpusLines() runs each name through splitName(), then sorts its words into kept and
 * refused sets that last for the whole call.
 */
#include "platform/speech/recognizer/context_words.h"

#include <QSet>

#include <algorithm>

namespace zelvio {

QStringList ContextWords::splitName(const QString& name)
{
    QStringList words;
    QString current;
    const auto flush = [&] {
        // Plain ASCII words only: the dictionary holds no others.
        const bool isAscii = std::all_of(current.begin(), current.end(), [](QChar c) { return c.unicode() < 128; });
        if (current.size() > 1 && isAscii)
            words.append(current.toLower());
        current.clear();
    };
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        if (!c.isLetter()) {
            flush();
            continue;
        }
        // The flush comes before the append, so the capital becomes the first letter of the next
        // word.
        if (c.isUpper() && !current.isEmpty()) {
            const bool afterLower = current.back().isLower();
            // "HTTPRequest": the capital that starts "Request" ends "HTTP".
            const bool endsAcronym = i + 1 < name.size() && name[i + 1].isLower() && current.back().isUpper();
            if (afterLower || endsAcronym)
                flush();
        }
        current.append(c);
    }
    // No separator follows the last word, so the loop leaves it in `current`.
    flush();
    return words;
}

QStringList ContextWords::corpusLines(const QStringList& names, const KnownWord& isKnown)
{
    QStringList lines;
    QSet<QString> kept;
    QSet<QString> refused;
    for (const QString& name : names) {
        QStringList known;
        for (const QString& word : splitName(name)) {
            if (refused.contains(word))
                continue;
            if (!kept.contains(word)) {
                // The size test comes first, so a full set asks isKnown() nothing more; words
                // already kept still join later phrases.
                if (kept.size() >= kMaxWords || !isKnown(word)) {
                    refused.insert(word);
                    continue;
                }
                kept.insert(word);
                lines << word << QStringLiteral("open ") + word << QStringLiteral("the ") + word + QStringLiteral(" file")
                      << QStringLiteral("in the ") + word + QStringLiteral(" folder");
            }
            known.append(word);
        }
        // A single known word has its lines already. "TaskScheduler.cpp" without a known "cpp"
        // adds "task scheduler" and "open task scheduler".
        if (known.size() > 1) {
            const QString phrase = known.join(QLatin1Char(' '));
            lines << phrase << QStringLiteral("open ") + phrase;
        }
    }
    return lines;
}

} // namespace zelvio
