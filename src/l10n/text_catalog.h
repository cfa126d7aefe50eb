#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <memory>
#include <optional>

namespace zelvio {

// The texts of every language the application ships, and the one language chosen for this
// run. A key missing from the chosen language falls back to English, then to the key itself.
//
// Immutable once built, so any thread may read it.
class TextCatalog {
public:
    using Table = QHash<QString, QString>;

    static constexpr auto fallbackLanguage = "en";

    // No texts: every key stands for itself.
    TextCatalog() = default;

    // `tables` by language tag ("en", "es", "pt-BR"); the first of `preferredLanguages` that a
    // table serves picks the language.
    TextCatalog(QHash<QString, Table> tables, const QStringList& preferredLanguages);

    // Every "<language>.json" in `folder` (the compiled-in catalogs live in ":/l10n").
    static TextCatalog fromFolder(const QString& folder, const QStringList& preferredLanguages);

    // A catalog file: one JSON object of key to text. Entries whose value is not a text are
    // left out; nothing at all when the file is no JSON object.
    static std::optional<Table> parseTable(const QByteArray& json);

    // Of the languages in `available`, the one the user prefers most: a preferred "pt-BR"
    // takes "pt-BR", else "pt", else another region of "pt"; then the next preferred language.
    // English when none matches.
    static QString chooseLanguage(const QStringList& available, const QStringList& preferredLanguages);

    // Replaces %1 .. %9 by the values in order, in one pass, so a value that itself holds "%2"
    // stays as it is. A placeholder without a value is kept.
    static QString insertValues(const QString& text, std::initializer_list<QString> values);

    QString language() const { return m_language; }
    QString text(const QString& key) const;

    // The catalog that L10n reads: built on first use from the compiled-in files and the
    // system's preferred languages.
    static std::shared_ptr<const TextCatalog> shared();
    // Replaces it for the rest of the run (tests, or a language chosen in the app).
    static void setShared(std::shared_ptr<const TextCatalog> catalog);

private:
    QString m_language = QString::fromLatin1(fallbackLanguage);
    Table m_chosen;
    Table m_fallback;
};

} // namespace zelvio
