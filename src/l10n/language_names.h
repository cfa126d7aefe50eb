#pragma once

#include <QLocale>
#include <QString>

namespace zelvio {

// What the user calls a language, for the language menus of the conversation settings and
// the voice test.
class LanguageNames {
public:
    LanguageNames() = delete;

    // The name of the language of `code` ("de", or a tag such as "pt-BR") in the language of
    // `user` ("Englisch" for "en" in German), every word capitalised as a menu shows it; the
    // code in capitals when there is no name for it.
    static QString displayName(const QString& code, const QLocale& user = QLocale());
};

} // namespace zelvio
