/*
 * Works out the user's preferred languages as hyphenated tags. current() takes a snapshot of the
 * environment, preferred() turns it into an ordered list without duplicates, and tagOfLocaleName()
 * normalises each name on the way. An empty list means that no usable language was stated.
 */
#include "l10n/system_languages.h"

#include <QLocale>

namespace zelvio {

namespace {

// An unset variable and one set to nothing both come back empty, so the code below treats them
// alike.
QString environmentValue(const char* name)
{
    return QString::fromLocal8Bit(qgetenv(name));
}

} // namespace

LanguageEnvironment LanguageEnvironment::current()
{
    LanguageEnvironment environment;
    environment.language = environmentValue("LANGUAGE");
    environment.lcAll = environmentValue("LC_ALL");
    environment.lcMessages = environmentValue("LC_MESSAGES");
    environment.lang = environmentValue("LANG");
    if (environment.language.isEmpty() && environment.lcAll.isEmpty()
        && environment.lcMessages.isEmpty() && environment.lang.isEmpty()) {
        environment.platformLanguages = QLocale::system().uiLanguages();
    }
    return environment;
}

QStringList SystemLanguages::preferred()
{
    return preferred(LanguageEnvironment::current());
}

QStringList SystemLanguages::preferred(const LanguageEnvironment& environment)
{
    // The locale for messages is decided by the first of these that is set, as in the C library.
    QString messagesLocale = environment.lcAll;
    if (messagesLocale.isEmpty())
        messagesLocale = environment.lcMessages;
    if (messagesLocale.isEmpty())
        messagesLocale = environment.lang;

    if (messagesLocale.isEmpty() && environment.language.isEmpty()) {
        QStringList result;
        for (const QString& name : environment.platformLanguages) {
            if (QString tag = tagOfLocaleName(name); !tag.isEmpty() && !result.contains(tag))
                result.append(tag);
        }
        return result;
    }

    const QString localeTag = tagOfLocaleName(messagesLocale);
    // Like gettext, LANGUAGE only counts when a real locale is set: under C or POSIX
    // the session asked for untranslated texts.
    if (localeTag.isEmpty())
        return {};

    QStringList result;
    // LANGUAGE "es_MX:de" with LANG "en_US.UTF-8" gives es-MX, de, en-US.
    for (const QString& name : environment.language.split(u':', Qt::SkipEmptyParts)) {
        if (QString tag = tagOfLocaleName(name); !tag.isEmpty() && !result.contains(tag))
            result.append(tag);
    }
    // The locale itself goes last, unless LANGUAGE already named it.
    if (!result.contains(localeTag))
        result.append(localeTag);
    return result;
}

QString SystemLanguages::tagOfLocaleName(const QString& localeName)
{
    // language[_territory][.codeset][@modifier]
    QString name = localeName.trimmed();
    // The codeset is cut off before the test below, so "C.UTF-8" counts as C too.
    name = name.section(u'@', 0, 0).section(u'.', 0, 0);
    name.replace(u'_', u'-');
    if (name.isEmpty() || name == u"C" || name == u"POSIX")
        return {};
    return name;
}

// Splits at hyphens only, so "es_MX" has to pass through tagOfLocaleName first.
QString SystemLanguages::languageCode(const QString& tag)
{
    return tag.section(u'-', 0, 0).toLower();
}

} // namespace zelvio
