/*
 * Checks how TextCatalog picks one language out of those it holds and how it then finds and fills
 * a text. The language choice is tried alone through chooseLanguage() and again through the
 * constructor and fromFolder(), which take the same kind of preference list. Lookups go from the
 * chosen table to English and end at the key itself, so a missing translation still yields a
 * string. insertValues() is separate from the tables and works on any text with numbered
 * placeholders.
 */
#include "l10n/text_catalog.h"

#include "test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace zelvio;

namespace {

using Tables = QHash<QString, TextCatalog::Table>;

// The tables shrink on purpose: Spanish lacks "quit" and Brazilian Portuguese has only "save". The
// fallback test relies on these gaps, so filling one in would make its expectations fail.
const Tables threeLanguages = {
    {QStringLiteral("en"), {{"save", "Save"}, {"open", "Open"}, {"quit", "Quit"}}},
    {QStringLiteral("es"), {{"save", "Guardar"}, {"open", "Abrir"}}},
    {QStringLiteral("pt-BR"), {{"save", "Salvar"}}},
};

// One preference is tried in full, region and then language, before the next one counts. With
// {"en-GB", "es"} the first entry already reaches "en", so the exact match for "es" further down
// the list does not win.
TEST(TextCatalog, ChoosesTheMostPreferredLanguageItHolds)
{
    const QStringList available = {"en", "es", "pt-BR"};
    const struct {
        QStringList preferred;
        const char* chosen;
    } cases[] = {
        {{"es-MX", "en"}, "es"},     // a region falls back to its language
        {{"pt_BR"}, "pt-BR"},        // locale-style names are accepted
        {{"pt-PT"}, "pt-BR"},        // another region of the same language beats English
        {{"pt"}, "pt-BR"},
        {{"ES"}, "es"},              // tags compare without case
        {{"fr-FR", "es"}, "es"},     // an unserved language passes to the next
        {{"en-GB", "es"}, "en"},
        {{"fr", "de"}, "en"},
        {{}, "en"},
        {{""}, "en"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TextCatalog::chooseLanguage(available, c.preferred), QString::fromLatin1(c.chosen))
            << c.preferred.join(u',').toStdString();
}

TEST(TextCatalog, MissingTextFallsBackToEnglishThenToTheKey)
{
    // Three keys show the three steps of a lookup: "save" is in the chosen table, "open" is only
    // in the English one, and "Recargar" is in neither and comes back unchanged.
    const TextCatalog brazilian(threeLanguages, {"pt-BR"});
    EXPECT_EQ(brazilian.language(), QStringLiteral("pt-BR"));
    EXPECT_EQ(brazilian.text("save"), QStringLiteral("Salvar"));
    EXPECT_EQ(brazilian.text("open"), QStringLiteral("Open"));
    EXPECT_EQ(brazilian.text("Recargar"), QStringLiteral("Recargar"));

    const TextCatalog spanish(threeLanguages, {"es-ES"});
    EXPECT_EQ(spanish.text("open"), QStringLiteral("Abrir"));
    EXPECT_EQ(spanish.text("quit"), QStringLiteral("Quit"));

    // No table serves "de" and there is no English one, so the key is returned. The Spanish
    // "Guardar" must not appear: a language the user did not ask for is no fallback.
    const TextCatalog withoutEnglish(Tables{{QStringLiteral("es"), {{"save", "Guardar"}}}}, {"de"});
    EXPECT_EQ(withoutEnglish.text("save"), QStringLiteral("save"));

    // A catalog built without tables still answers with the key.
    EXPECT_EQ(TextCatalog().text("save"), QStringLiteral("save"));
}

// Placeholders are replaced while the text is read once from left to right. For "in %1" with the
// value "%2 dir" the result is "in %2 dir"; replacing %1 and then searching again for %2 would
// treat part of the value as a placeholder.
TEST(TextCatalog, InsertsValuesByPositionInOnePass)
{
    const struct {
        const char* text;
        QStringList values;
        const char* expected;
    } cases[] = {
        {"%1 of %2", {"20", "300"}, "20 of 300"},
        {"%2 de %1", {"20", "300"}, "300 de 20"},            // a language may reorder
        {"in %1", {"%2 dir"}, "in %2 dir"},                  // a value is never re-read as a placeholder
        {"%1 and %1", {"x"}, "x and x"},
        {"%1 / %3", {"a", "b"}, "a / %3"},                   // a placeholder without a value stays
        {"100% done: %1", {"ok"}, "100% done: ok"},
        {"ends with %", {"x"}, "ends with %"},
        {"%0 stays", {"x"}, "%0 stays"},
    };
    for (const auto& c : cases) {
        QString result;
        // The values are passed as a brace list, whose length is fixed in the source, so each
        // count needs a call of its own. A new row with another number of values ends the test at
        // FAIL() until a case is added here.
        switch (c.values.size()) {
        case 1: result = TextCatalog::insertValues(QString::fromUtf8(c.text), {c.values[0]}); break;
        case 2: result = TextCatalog::insertValues(QString::fromUtf8(c.text), {c.values[0], c.values[1]}); break;
        default: FAIL();
        }
        EXPECT_EQ(result, QString::fromUtf8(c.expected)) << c.text;
    }
}

TEST(TextCatalog, ReadsEveryLanguageFileOfAFolderAndSkipsBrokenOnes)
{
    const QString folder = zelvio::test::makeTempDir(QStringLiteral("catalog"));
    // The file is closed when the lambda returns, so its content is on disk before fromFolder()
    // reads the folder. A failed ASSERT_TRUE leaves only the lambda, not the test.
    auto write = [&](const char* name, const QByteArray& content) {
        QFile file(QDir(folder).filePath(QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    };
    write("en.json", R"({"save": "Save", "count": 3, "open": "Open"})");
    write("de.json", R"({"save": "Speichern")");   // cut short: unusable
    write("es.json", R"(["save", "Guardar"])");    // not an object
    write("fr.json", R"({"save": "Enregistrer"})");
    write("notes.txt", "not a catalog");

    // Both preferred languages have a file, but neither file is usable, so the choice falls to
    // English as if they did not exist.
    const TextCatalog german = TextCatalog::fromFolder(folder, {"de", "es"});
    EXPECT_EQ(german.language(), QStringLiteral("en"));
    EXPECT_EQ(german.text("save"), QStringLiteral("Save"));
    EXPECT_EQ(german.text("count"), QStringLiteral("count")) << "a value that is no text is left out";

    // "fr-CA" is served by fr.json. That file has no "open", so the text comes from en.json, which
    // shows that the English fallback also works for tables read from disk.
    const TextCatalog french = TextCatalog::fromFolder(folder, {"fr-CA"});
    EXPECT_EQ(french.language(), QStringLiteral("fr"));
    EXPECT_EQ(french.text("save"), QStringLiteral("Enregistrer"));
    EXPECT_EQ(french.text("open"), QStringLiteral("Open"));
}

TEST(TextCatalog, CompiledInCatalogIsEnglishForAnyUnservedLanguage)
{
    // A path that starts with ":/" names Qt resources, so this needs the catalog to be linked into
    // the test program rather than installed on disk.
    const TextCatalog catalog = TextCatalog::fromFolder(QStringLiteral(":/l10n"), {"xx-YY"});
    EXPECT_EQ(catalog.language(), QStringLiteral("en"));
    EXPECT_EQ(catalog.text("app_name"), QStringLiteral("Zelvio"));
}

} // namespace
