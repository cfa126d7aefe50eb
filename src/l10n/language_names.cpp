#include "l10n/language_names.h"

#include <unicode/uloc.h>

namespace zelvio {

namespace {

// ICU's name of `language` in `displayLocale`; empty when it has none of its own.
QString icuLanguageName(const QByteArray& language, const QByteArray& displayLocale)
{
    UChar buffer[128];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uloc_getDisplayLanguage(language.constData(), displayLocale.constData(), buffer, 128, &status);
    // A display locale ICU has no data for falls back to its root, which names nothing.
    if (U_FAILURE(status) || status == U_USING_DEFAULT_WARNING || length <= 0 || length >= 128)
        return {};
    const QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length);
    // ICU answers with the code itself for a language it cannot name.
    if (name.compare(QString::fromLatin1(language), Qt::CaseInsensitive) == 0)
        return {};
    return name;
}

QString capitalisedWords(const QString& text, const QLocale& locale)
{
    QString result;
    result.reserve(text.size());
    bool atWordStart = true;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (atWordStart && c.isLetter()) {
            // Upper case can change the length ("ß"), so it goes through the locale's rules.
            const int length = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            result += locale.toUpper(text.mid(i, length));
            i += length - 1;
            atWordStart = false;
            continue;
        }
        result += c;
        atWordStart = c.isSpace();
    }
    return result;
}

} // namespace

QString LanguageNames::displayName(const QString& code, const QLocale& user)
{
    const QString language = code.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
    if (language.isEmpty())
        return code.toUpper();
    // The C locale stands for no language at all: English names, as the system's own messages.
    const QByteArray displayLocale = user.language() == QLocale::C ? QByteArrayLiteral("en") : user.name().toLatin1();
    QString name = icuLanguageName(language.toLatin1(), displayLocale);
    if (name.isEmpty())
        return language.toUpper();
    return capitalisedWords(name, user.language() == QLocale::C ? QLocale(QLocale::English) : user);
}

} // namespace zelvio
