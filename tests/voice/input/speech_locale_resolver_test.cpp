/*
 * Checks which speech locale is picked from the configured, supported and system ones, when that
 * fails, and how the language lists are built. The unified list is cached for the whole process,
 * so both tests that read it clear it before and after; otherwise a list built for other arguments
 * or another default locale would be returned.
 */
#include "voice/input/speech_locale_resolver.h"

#include <QLocale>

#include <gtest/gtest.h>

using namespace zelvio;

namespace zelvio {
// GoogleTest finds this by argument-dependent lookup, hence the namespace; a failed comparison
// then prints "en English" instead of raw bytes.
void PrintTo(const LanguageEntry& entry, std::ostream* out)
{
    *out << entry.code.toStdString() << " " << entry.name.toStdString();
}
} // namespace zelvio

TEST(SpeechLocaleResolver, PicksTheClosestSupportedLocale)
{
    struct Case {
        const char* name;
        std::optional<QString> configured;
        QStringList supported;
        QString system;
        QString expected;
    };
    // List order decides when neither the exact locale nor the system's region fits: "es" takes
    // "es-ES" because it comes before "es-MX". The fallback row expects "en-US" although "de-DE"
    // is both listed first and the system locale.
    const Case cases[] = {
        { "exact", QStringLiteral("en-GB"), { "en-US", "en-GB" }, "de-DE", "en-GB" },
        { "language only", QStringLiteral("es_MX"), { "en-US", "es" }, "en-US", "es" },
        { "system region", QStringLiteral("pt"), { "pt-PT", "pt-BR" }, "pt-BR", "pt-BR" },
        { "first variant", QStringLiteral("es"), { "en-US", "es-ES", "es-MX" }, "en-US", "es-ES" },
        { "unsupported system region", QStringLiteral("es"), { "es-MX", "es-ES" }, "es-AR", "es-MX" },
        { "fallback", QStringLiteral("xx"), { "de-DE", "en-US" }, "de-DE", "en-US" },
        { "nothing configured", std::nullopt, { "en-US", "fr-FR" }, "fr-FR", "fr-FR" },
        { "empty configured text", QStringLiteral(""), { "en-GB" }, "fr-FR", "en-GB" },
    };
    for (const Case& testCase : cases) {
        auto locale = SpeechLocaleResolver::resolveLocale(testCase.configured, testCase.supported, testCase.system);
        ASSERT_TRUE(locale.ok()) << testCase.name;
        EXPECT_EQ(locale.value(), testCase.expected) << testCase.name;
    }
}

TEST(SpeechLocaleResolver, FailsWithoutAnyUsableModel)
{
    auto none = SpeechLocaleResolver::resolveLocale(QStringLiteral("en"), {}, QStringLiteral("en-US"));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().kind, SpeechLocaleError::Kind::TranscriberUnavailable);

    // The list is not empty here, but it holds neither Japanese nor the English fallback.
    auto foreign = SpeechLocaleResolver::resolveLocale(QStringLiteral("ja"), { QStringLiteral("de-DE") }, QStringLiteral("ja-JP"));
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().message, QStringLiteral("No supported speech locale found"));

    // Case does not count: an installed "en-us" satisfies "en-US".
    EXPECT_TRUE(SpeechLocaleResolver::ensureModelInstalled(QStringLiteral("en-US"), { QStringLiteral("en-us") }).ok());
    auto missing = SpeechLocaleResolver::ensureModelInstalled(QStringLiteral("fr-FR"), { QStringLiteral("en-US") });
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().kind, SpeechLocaleError::Kind::ModelMissing);
}

TEST(SpeechLocaleResolver, UnifiedLanguagesAreTheVoiceLanguagesTheRecogniserKnowsComputedOnce)
{
    SpeechLocaleResolver::clearCache();
    const QStringList voices { "en-US", "fr-FR", "en-GB", "de" };
    const QList<LanguageEntry> voiceLanguages = SpeechLocaleResolver::voiceLanguages(voices);
    // "en-US" and "en-GB" collapse into one "en", so four voices give three languages.
    ASSERT_EQ(voiceLanguages.size(), 3);
    EXPECT_EQ(voiceLanguages[0], (LanguageEntry { "en", "English" }));
    EXPECT_EQ(voiceLanguages[1], (LanguageEntry { "fr", "French" }));
    EXPECT_EQ(voiceLanguages[2], (LanguageEntry { "de", "German" }));

    const QList<LanguageEntry> unified = SpeechLocaleResolver::unifiedLanguages(voices, { "en-US" });
    ASSERT_EQ(unified.size(), 1);
    EXPECT_EQ(unified[0].code, QStringLiteral("en"));
    // Installing more later changes nothing for the rest of the run.
    EXPECT_EQ(SpeechLocaleResolver::unifiedLanguages(voices, { "en-US", "fr-FR" }), unified);

    // Without this the one-entry list from above would come back.
    SpeechLocaleResolver::clearCache();
    EXPECT_EQ(SpeechLocaleResolver::unifiedLanguages(voices, {}), voiceLanguages) << "without a recogniser every voice language";
    SpeechLocaleResolver::clearCache();
}

TEST(SpeechLocaleResolver, LanguagesAreNamedAndOrderedInTheUsersLanguage)
{
    // A default-constructed QLocale copies the current default, which is put back below so that
    // later tests keep their language.
    const QLocale before;
    QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
    SpeechLocaleResolver::clearCache();
    const QList<LanguageEntry> unified = SpeechLocaleResolver::unifiedLanguages({ "fr-FR", "en-US", "de-DE", "xx" }, {});
    SpeechLocaleResolver::clearCache();
    QLocale::setDefault(before);
    // The input order is not kept, and "xx", which has no language name, shows its code in
    // capitals.
    const QList<LanguageEntry> expected {
        { "de", "Deutsch" }, { "en", "Englisch" }, { "fr", "Franz\u00f6sisch" }, { "xx", "XX" },
    };
    EXPECT_EQ(unified, expected);
}
