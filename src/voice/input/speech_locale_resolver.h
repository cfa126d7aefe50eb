#pragma once

#include "core/result.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace zelvio {

// A language the user can hold a conversation in: its code ("en") and its display name.
struct LanguageEntry {
    QString code;
    QString name;
    bool operator==(const LanguageEntry&) const = default;
};

struct SpeechLocaleError {
    enum class Kind {
        TranscriberUnavailable, // no speech model installed at all
        NoSupportedLocale,      // neither the language nor en-US has a model
        ModelMissing,           // the resolved locale has no installed model
    };
    Kind kind;
    QString message;
};

// Turns the configured conversation language (a code such as "es", a tag such as "en-GB", or
// nothing for the system language) into a locale the on-device recogniser has a model for,
// and lists the languages offered both by the recogniser and by the installed voices.
// Locales are BCP 47 tags ("en-US"). Main thread.
class SpeechLocaleResolver {
public:
    // `supported`: the recogniser's locales in its own order; `systemLocale`: the user's.
    static Result<QString, SpeechLocaleError> resolveLocale(const std::optional<QString>& configured,
                                                            const QStringList& supported, const QString& systemLocale);
    // Models come with the system's packages and are never downloaded: a locale without an
    // installed model is an error that names the locale.
    static Result<Ok, SpeechLocaleError> ensureModelInstalled(const QString& locale, const QStringList& installed);

    // The voice languages (one per two-letter code, by display name) that the recogniser
    // also has; every voice language when it has none. Computed once per process.
    static QList<LanguageEntry> unifiedLanguages(const QStringList& voiceLanguageTags, const QStringList& recognizerLocales);
    static QList<LanguageEntry> voiceLanguages(const QStringList& voiceLanguageTags);

    // The user's locale as a tag, from the desktop session's language settings.
    static QString systemLocale();
    // "en_us" gives "en-US"; the language code of a tag ("en" for "en-US"; empty without one).
    static QString canonicalTag(const QString& tag);
    static QString languageCode(const QString& tag);

    // For tests: forget the computed language list.
    static void clearCache();
};

} // namespace zelvio
