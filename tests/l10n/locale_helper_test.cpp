#include "l10n/language_names.h"
#include "l10n/locale_helper.h"
#include "l10n/system_languages.h"

#include <gtest/gtest.h>

#include <array>

using namespace zelvio;

namespace {

TEST(LocaleHelper, SpanishTextNeedsAMarkerWordBesideASpace)
{
    const struct {
        const char* text;
        bool spanish;
    } cases[] = {
        {"El perro duerme", true},                  // prefix rule, any letter case
        {"EL GATO", true},
        {"dame eso", true},                         // suffix rule
        {"quiero que vengas", true},                // between spaces
        {"We drove to Los Angeles", true},          // an English text can trip it
        {"Pass the salt please", false},
        {"la", false},                              // a lone marker has no space beside it
        {"hola qu\u00e9 tal", false},               // qué is not que
        {"es una prueba", true},
        {"lo hizo de.", false},                     // punctuation is no separator
        {"el\tperro", false},                       // nor is a tab
        {"voy\nde paseo", false},                   // nor is a line break
        {"vamos all\u00ed", true},
        {"vamos alli\u0301", true},                 // decomposed í matches the precomposed marker
        {"VAMOS ALL\u00cd", true},
        {"", false},
        {" ", false},
        {"the elephant", false},                    // markers are whole words
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(LocaleHelper::isSpanishText(text), c.spanish) << c.text;
        EXPECT_EQ(LocaleHelper::languageCodeForText(text), c.spanish ? QStringLiteral("es-ES") : QStringLiteral("en-US"))
            << c.text;
    }
}

TEST(LocaleHelper, LanguageNameUsesThePartBeforeTheFirstDash)
{
    const struct {
        const char* code;
        const char* name;
    } cases[] = {
        {"es", "Spanish"}, {"pt-BR", "Portuguese"}, {"zh-Hans-CN", "Chinese"}, {"tr", "Turkish"},
        {"hi-IN", "Hindi"}, {"sv", "English"},      {"ES", "English"},         {"", "English"},
        {"pt_BR", "English"}, {"-es", "English"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocaleHelper::languageName(QString::fromLatin1(c.code)), QString::fromLatin1(c.name)) << c.code;
}

TEST(SystemLanguages, PreferredLanguagesFollowTheSessionVariables)
{
    const struct {
        LanguageEnvironment environment;
        QStringList preferred;
    } cases[] = {
        {{.lang = "es_MX.UTF-8"}, {"es-MX"}},
        {{.lcMessages = "fr_FR.UTF-8", .lang = "es_ES.UTF-8"}, {"fr-FR"}},
        {{.lcAll = "de_DE.UTF-8@euro", .lcMessages = "fr_FR", .lang = "es_ES"}, {"de-DE"}},
        {{.language = "pt_BR:pt:en", .lang = "en_US.UTF-8"}, {"pt-BR", "pt", "en", "en-US"}},
        {{.language = "es::es", .lang = "es_ES.UTF-8"}, {"es", "es-ES"}},
        // Under the C locale the session asked for untranslated texts; LANGUAGE does not count.
        {{.language = "es", .lang = "C.UTF-8"}, {}},
        {{.lcAll = "POSIX", .lang = "es_ES.UTF-8"}, {}},
        {{.language = "es"}, {}},
        // Nothing set at all: what Qt reports.
        {{.platformLanguages = {"it-IT", "C"}}, {"it-IT"}},
        {{}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemLanguages::preferred(c.environment), c.preferred) << c.preferred.join(u',').toStdString();
}

// Sets the language variables of this process for one test and puts the old values back.
class SessionLanguage : public testing::Test {
protected:
    static constexpr std::array<const char*, 4> names = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};

    void SetUp() override
    {
        for (size_t i = 0; i < names.size(); ++i) {
            m_wasSet[i] = qEnvironmentVariableIsSet(names[i]);
            m_saved[i] = qgetenv(names[i]);
            qunsetenv(names[i]);
        }
    }
    void TearDown() override
    {
        for (size_t i = 0; i < names.size(); ++i) {
            if (m_wasSet[i])
                qputenv(names[i], m_saved[i]);
            else
                qunsetenv(names[i]);
        }
    }

private:
    std::array<QByteArray, 4> m_saved;
    std::array<bool, 4> m_wasSet {};
};

TEST_F(SessionLanguage, SystemIsSpanishForSpanishOfAnyRegionReadAtEachCall)
{
    const struct {
        const char* language;
        const char* lang;
        const char* code;
    } cases[] = {
        {"", "es_ES.UTF-8", "es-ES"},
        {"", "es_AR.UTF-8", "es-ES"},
        {"", "es", "es-ES"},
        {"", "en_US.UTF-8", "en-US"},
        {"", "fr_FR.UTF-8", "en-US"},
        {"", "C.UTF-8", "en-US"},                   // no language code
        {"es:en", "en_GB.UTF-8", "es-ES"},          // the most preferred language decides
        {"en:es", "es_ES.UTF-8", "en-US"},
    };
    for (const auto& c : cases) {
        if (*c.language)
            qputenv("LANGUAGE", c.language);
        else
            qunsetenv("LANGUAGE");
        qputenv("LANG", c.lang);
        EXPECT_EQ(LocaleHelper::systemLanguageCode(), QString::fromLatin1(c.code)) << c.language << " / " << c.lang;
        EXPECT_EQ(LocaleHelper::isSpanishSystem(), QString::fromLatin1(c.code) == u"es-ES");
    }
}

TEST(LanguageNames, NameALanguageInTheUsersLanguageWithEveryWordCapitalised)
{
    const struct {
        const char* code;
        const char* user;
        const char* name;
    } cases[] = {
        { "en", "de_DE", "Englisch" },
        { "en", "fr_FR", "Anglais" },                       // French writes it in lower case
        { "gd", "fr_FR", "Ga\u00e9lique \u00c9cossais" },  // every word, accents kept
        { "de", "ja_JP", "\u30c9\u30a4\u30c4\u8a9e" },
        { "pt-BR", "en_US", "Portuguese" },                 // a tag is named by its language
        { "es_MX", "es_ES", "Espa\u00f1ol" },
        { "en", "C", "English" },                           // no language set: English names
        { "xx", "de_DE", "XX" },                            // no name anywhere: the code
        { "", "de_DE", "" },
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LanguageNames::displayName(QString::fromLatin1(c.code), QLocale(QString::fromLatin1(c.user))),
                  QString::fromUtf8(c.name))
            << c.code << " in " << c.user;
    }
}

} // namespace
