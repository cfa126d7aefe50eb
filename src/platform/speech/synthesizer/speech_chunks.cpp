#include "platform/speech/synthesizer/speech_chunks.h"

#include <algorithm>

namespace zelvio {

namespace {

bool isSentenceEnd(QChar character)
{
    return character == u'.' || character == u'!' || character == u'?' || character == u'\u2026';
}

bool isClosing(QChar character)
{
    return character == u'"' || character == u'\'' || character == u')' || character == u']'
        || character == u'\u201d' || character == u'\u2019' || character == u'*' || character == u'`';
}

bool isClauseMark(QChar character)
{
    return character == u',' || character == u';' || character == u':' || character == u'\u2014';
}

bool hasWord(const QString& text)
{
    const QList<uint> codePoints = text.toUcs4();
    return std::any_of(codePoints.begin(), codePoints.end(), [](uint code) { return QChar::isLetterOrNumber(code); });
}

// The sentences of `text`, trimmed and not blank: each ends after its final mark (and the
// quotes or brackets that close it) where white space follows, or at a line break.
QStringList sentencesOf(const QString& text)
{
    QStringList sentences;
    qsizetype start = 0;
    const qsizetype length = text.size();
    const auto take = [&](qsizetype end) {
        const QString sentence = text.mid(start, end - start).trimmed();
        if (!sentence.isEmpty())
            sentences.append(sentence);
        start = end;
    };
    for (qsizetype i = 0; i < length; ++i) {
        const QChar character = text.at(i);
        if (character == u'\n') {
            take(i + 1);
            continue;
        }
        if (!isSentenceEnd(character))
            continue;
        qsizetype end = i + 1;
        while (end < length && (isSentenceEnd(text.at(end)) || isClosing(text.at(end))))
            ++end;
        if (end == length || text.at(end).isSpace()) {
            take(end);
            i = end - 1;
        }
    }
    take(length);
    return sentences;
}

// A cut at `at` that keeps a surrogate pair whole.
qsizetype safeCut(const QString& text, qsizetype at)
{
    if (at > 0 && at < text.size() && text.at(at - 1).isHighSurrogate())
        return at - 1 > 0 ? at - 1 : at + 1;
    return at;
}

// `sentence` in parts of at most `maxLength` characters: cut after the last clause mark of
// the window (when it leaves a part worth speaking), else at its last space, else anywhere.
void appendParts(const QString& sentence, qsizetype maxLength, QStringList& parts)
{
    qsizetype start = 0;
    while (sentence.size() - start > maxLength) {
        const qsizetype windowEnd = start + maxLength;
        qsizetype cut = -1;
        qsizetype lastSpace = -1;
        for (qsizetype i = windowEnd; i > start; --i) {
            if (!sentence.at(i).isSpace())
                continue;
            if (lastSpace < 0)
                lastSpace = i;
            if (isClauseMark(sentence.at(i - 1))) {
                cut = i;
                break;
            }
        }
        if (cut < 0 || cut - start < maxLength / 3)
            cut = lastSpace > start ? lastSpace : safeCut(sentence, windowEnd);
        const QString part = sentence.mid(start, cut - start).trimmed();
        if (!part.isEmpty())
            parts.append(part);
        start = cut;
    }
    const QString rest = sentence.mid(start).trimmed();
    if (!rest.isEmpty())
        parts.append(rest);
}

} // namespace

QStringList SpeechChunks::split(const QString& text, qsizetype maxLength)
{
    maxLength = std::max<qsizetype>(maxLength, 16);
    QStringList parts;
    for (const QString& sentence : sentencesOf(text))
        appendParts(sentence, maxLength, parts);

    QStringList chunks;
    for (const QString& part : parts) {
        if (chunks.isEmpty()) {
            chunks.append(part);
            continue;
        }
        const bool fits = chunks.back().size() + 1 + part.size() <= maxLength;
        // Marks without a word ("...", a dash) cannot be said alone: they go with their
        // neighbour when it has room. The first sentence stays alone otherwise.
        const bool isWordless = !hasWord(part) || !hasWord(chunks.back());
        const bool isFirstSentence = chunks.size() == 1;
        if (fits && (isWordless || !isFirstSentence))
            chunks.back() += QLatin1Char(' ') + part;
        else
            chunks.append(part);
    }
    return chunks;
}

} // namespace zelvio
