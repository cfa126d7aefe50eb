/*
 * Reads a pronunciation dictionary into one buffer and indexes its lines by word, to look up a
 * word's phones or extract the lines of a chosen vocabulary. The entries are views into m_text, so
 * that buffer must not change while they exist. Both lookups rely on the index built by the
 * constructor, and shared() keeps one instance per path for as long as somebody holds it.
 */
#include "platform/speech/recognizer/pronunciation_dictionary.h"

#include <QFile>
#include <QHash>

#include <algorithm>
#include <mutex>

namespace zelvio {

namespace {

std::string_view baseWord(std::string_view word)
{
    // "read(2)" is the second pronunciation of "read".
    const size_t open = word.find('(');
    // A parenthesis at position 0 is part of the word, since cutting there would leave nothing. An
    // empty word fails the first test, so back() is not reached.
    if (open != std::string_view::npos && open > 0 && word.back() == ')')
        return word.substr(0, open);
    return word;
}

} // namespace

std::shared_ptr<const PronunciationDictionary> PronunciationDictionary::shared(const QString& path)
{
    static std::mutex mutex;
    static QHash<QString, std::weak_ptr<const PronunciationDictionary>> loaded;
    // Held while the file is read, so simultaneous callers load it once. A failure is not
    // remembered: the next call tries again.
    const std::lock_guard lock(mutex);
    if (std::shared_ptr<const PronunciationDictionary> dictionary = loaded.value(path).lock())
        return dictionary;
    QFile file(path);
    // The installed English dictionary is 3 MB; a file far larger is not a dictionary.
    constexpr qint64 kLargestFile = 64 * 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kLargestFile)
        return nullptr;
    auto dictionary = std::make_shared<const PronunciationDictionary>(file.readAll());
    loaded.insert(path, dictionary);
    return dictionary;
}

PronunciationDictionary::PronunciationDictionary(QByteArray text)
    : m_text(std::move(text))
{
    const std::string_view all(m_text.constData(), size_t(m_text.size()));
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        if (end == std::string_view::npos)
            end = all.size();
        std::string_view line = all.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        const size_t space = line.find_first_of(" \t");
        // An entry needs a word at the very start of the line and a separator after it; phonesOf()
        // relies on that separator.
        if (line.empty() || line.front() == '#' || space == std::string_view::npos || space == 0)
            continue;
        m_entries.push_back({baseWord(line.substr(0, space)), line});
    }
    // Stability keeps "read" ahead of "read(2)" when the file lists them so, and lower_bound in
    // phonesOf() then lands on the first.
    std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) { return a.word < b.word; });
}

QByteArray PronunciationDictionary::phonesOf(std::string_view word) const
{
    const auto found = std::lower_bound(m_entries.begin(), m_entries.end(), word,
                                        [](const Entry& entry, std::string_view key) { return entry.word < key; });
    if (found == m_entries.end() || found->word != word)
        return {};
    std::string_view line = found->line;
    line.remove_prefix(std::min(line.size(), line.find_first_of(" \t")));
    // "read  R EH D" has lost its word by now; simplified() trims and collapses the spaces to "R
    // EH D".
    return QByteArray(line.data(), qsizetype(line.size())).simplified();
}

QByteArray PronunciationDictionary::restrictedTo(const QSet<QByteArray>& words) const
{
    QByteArray text;
    for (const Entry& entry : m_entries) {
        // Wraps the word's bytes without copying them, just for this lookup. The comparison is by
        // bytes, so case matters.
        if (words.contains(QByteArray::fromRawData(entry.word.data(), qsizetype(entry.word.size())))) {
            text.append(entry.line.data(), qsizetype(entry.line.size()));
            text.append('\n');
        }
    }
    return text;
}

} // namespace zelvio
