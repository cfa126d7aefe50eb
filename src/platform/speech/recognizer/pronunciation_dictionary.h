#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <memory>
#include <string_view>
#include <vector>

namespace zelvio {

// A pronunciation dictionary in the CMU format ("word PH ON ES", alternates as "word(2) ..."),
// read once per file and shared by every decoder of the process. It lets a decoder search a
// chosen part of the vocabulary and still find any other word when it is asked for.
class PronunciationDictionary {
public:
    // The dictionary of `path`, read on first use; nullptr when it cannot be read.
    static std::shared_ptr<const PronunciationDictionary> shared(const QString& path);
    explicit PronunciationDictionary(QByteArray text);

    // The phones of `word`'s first pronunciation; empty when the word is unknown.
    QByteArray phonesOf(std::string_view word) const;
    // The dictionary's lines (alternates included) of the words in `words`, in its format.
    QByteArray restrictedTo(const QSet<QByteArray>& words) const;

private:
    struct Entry {
        std::string_view word; // without an alternate's "(n)"
        std::string_view line; // the whole line
    };
    QByteArray m_text;
    std::vector<Entry> m_entries; // sorted by word, a word's lines in file order
};

} // namespace zelvio
