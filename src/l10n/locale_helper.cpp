#include "l10n/locale_helper.h"

#include "l10n/system_languages.h"

#include <array>

namespace zelvio {

namespace {

// In the order they are tested; the accented letters are precomposed.
const std::array<const char16_t*, 25> spanishMarkers = {
    u"el", u"la", u"los", u"las", u"un", u"una", u"de", u"en", u"que", u"es",
    u"por", u"con", u"para", u"como", u"pero", u"m\u00e1s", u"este", u"esta", u"esto", u"ese",
    u"esa", u"eso", u"aqu\u00ed", u"ah\u00ed", u"all\u00ed",
};

struct LanguageName {
    const char* code;
    const char* name;
};

const std::array<LanguageName, 15> languageNames = {{
    {"es", "Spanish"},
    {"en", "English"},
    {"fr", "French"},
    {"de", "German"},
    {"it", "Italian"},
    {"pt", "Portuguese"},
    {"zh", "Chinese"},
    {"ja", "Japanese"},
    {"ko", "Korean"},
    {"ru", "Russian"},
    {"ar", "Arabic"},
    {"hi", "Hindi"},
    {"nl", "Dutch"},
    {"pl", "Polish"},
    {"tr", "Turkish"},
}};

} // namespace

bool LocaleHelper::isSpanishText(const QString& text)
{
    // Lower-casing can leave decomposed letters behind; composing afterwards makes a typed
    // "a" + combining acute match the marker's precomposed "á".
    const QString lowered = text.toLower().normalized(QString::NormalizationForm_C);
    for (const char16_t* marker : spanishMarkers) {
        const QString word = QString::fromUtf16(marker);
        // Only the plain space separates words here; punctuation does not.
        if (lowered.contains(u' ' + word + u' '))
            return true;
        if (lowered.startsWith(word + u' '))
            return true;
        if (lowered.endsWith(u' ' + word))
            return true;
    }
    return false;
}

QString LocaleHelper::languageCodeForText(const QString& text)
{
    return isSpanishText(text) ? QStringLiteral("es-ES") : QStringLiteral("en-US");
}

bool LocaleHelper::isSpanishSystem()
{
    const QStringList preferred = SystemLanguages::preferred();
    // A session without any language set counts as English.
    const QString code = preferred.isEmpty() ? QStringLiteral("en") : SystemLanguages::languageCode(preferred.first());
    return code == u"es";
}

QString LocaleHelper::systemLanguageCode()
{
    return isSpanishSystem() ? QStringLiteral("es-ES") : QStringLiteral("en-US");
}

QString LocaleHelper::languageName(const QString& code)
{
    const QString language = code.section(u'-', 0, 0);
    for (const LanguageName& entry : languageNames) {
        if (language == QLatin1String(entry.code))
            return QString::fromLatin1(entry.name);
    }
    return QStringLiteral("English");
}

} // namespace zelvio
