#pragma once

#include <QString>

namespace zelvio {

// Small questions about language: does a text look Spanish, is the system set to Spanish,
// and what is a language code's English name.
class LocaleHelper {
public:
    LocaleHelper() = delete;

    // True when the text holds a common Spanish word with a space on at least one side
    // ("el perro", "dime que"): a cheap guess, good enough to pick a speech voice.
    static bool isSpanishText(const QString& text);
    // "es-ES" for a text that looks Spanish, else "en-US".
    static QString languageCodeForText(const QString& text);

    // Read from the session's language settings at each call.
    static bool isSpanishSystem();
    // "es-ES" when the system is set to Spanish (any region), else "en-US".
    static QString systemLanguageCode();

    // "Spanish" for "es" or "es-MX"; "English" for a code it does not know, compared exactly
    // (so "ES" is unknown).
    static QString languageName(const QString& code);
};

} // namespace zelvio
