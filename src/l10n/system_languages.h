#pragma once

#include <QString>
#include <QStringList>

namespace zelvio {

// The variables a Linux desktop session uses to state the user's languages.
struct LanguageEnvironment {
    QString language {};   // LANGUAGE: a colon-separated list, most preferred first
    QString lcAll {};      // LC_ALL
    QString lcMessages {}; // LC_MESSAGES
    QString lang {};       // LANG
    // What Qt reports (QLocale::system().uiLanguages()), used only when none of the
    // variables is set at all.
    QStringList platformLanguages {};

    // The values of this process, read at the moment of the call.
    static LanguageEnvironment current();
};

// The user's preferred languages, most preferred first, as tags such as "es-MX" or "de".
class SystemLanguages {
public:
    SystemLanguages() = delete;

    static QStringList preferred();
    static QStringList preferred(const LanguageEnvironment& environment);

    // "es_MX.UTF-8@euro" gives "es-MX"; the C and POSIX locales and empty names give nothing.
    static QString tagOfLocaleName(const QString& localeName);

    // The language part of a tag in lower case: "es" for "es-MX"; empty for an empty tag.
    static QString languageCode(const QString& tag);
};

} // namespace zelvio
