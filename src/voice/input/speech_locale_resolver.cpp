/*
 * Matches a wanted language against the recogniser's locales by bringing tags to one spelling and
 * then trying ever looser matches, and builds the language list offered to the user from voice
 * tags filtered by the recogniser's languages. Resolving and the installed-model check both
 * compare through canonicalTag(), so their callers may pass underscores or any letter case. The
 * only state kept between calls is the unified language list, held in a process-wide cache without
 * a lock, so the functions that use it must stay on one thread.
 */
#include "voice/input/speech_locale_resolver.h"

#include "core/log_categories.h"
#include "l10n/language_names.h"
#include "l10n/system_languages.h"

#include <QCollator>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace zelvio {

namespace {

// The optional separates "not computed yet" from a computed list that happens to be empty, so an
// empty result is cached too.
std::optional<QList<LanguageEntry>>& cachedLanguages()
{
    static std::optional<QList<LanguageEntry>> cache;
    return cache;
}

bool isLanguageSubtag(const QString& text)
{
    // isLetter() also accepts letters outside ASCII, hence the extra bound of 128.
    return (text.size() == 2 || text.size() == 3) && std::all_of(text.begin(), text.end(), [](QChar c) { return c.isLetter() && c.unicode() < 128; });
}

QString joined(const QStringList& items)
{
    return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace

QString SpeechLocaleResolver::canonicalTag(const QString& tag)
{
    // Skipping empty parts means doubled or leading separators leave no gaps, and the first part
    // is the language whenever there is one.
    QStringList parts = tag.trimmed().split(QRegularExpression(QStringLiteral("[-_]")), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QString();
    parts[0] = parts[0].toLower();
    for (int i = 1; i < parts.size(); ++i) {
        // Length alone decides the case: two characters are written as a region, four as a script,
        // and others such as "419" stay as they came. "zh_hans_cn" becomes "zh-Hans-CN".
        if (parts[i].size() == 2)
            parts[i] = parts[i].toUpper();
        else if (parts[i].size() == 4)
            parts[i] = parts[i].left(1).toUpper() + parts[i].mid(1).toLower();
    }
    return parts.join(QLatin1Char('-'));
}

QString SpeechLocaleResolver::languageCode(const QString& tag)
{
    const QString first = canonicalTag(tag).section(QLatin1Char('-'), 0, 0);
    return isLanguageSubtag(first) ? first : QString();
}

QString SpeechLocaleResolver::systemLocale()
{
    // value(0) yields an empty string for an empty list, which then selects the Qt locale.
    const QString preferred = SystemLanguages::preferred().value(0);
    return canonicalTag(preferred.isEmpty() ? QLocale::system().bcp47Name() : preferred);
}

Result<QString, SpeechLocaleError> SpeechLocaleResolver::resolveLocale(const std::optional<QString>& configured,
                                                                       const QStringList& supported, const QString& systemLocale)
{
    if (supported.isEmpty()) {
        qCCritical(lcAudioCapture, "SpeechTranscriber not available on this device");
        return Failure(SpeechLocaleError { SpeechLocaleError::Kind::TranscriberUnavailable,
                                           QStringLiteral("SpeechTranscriber is not available on this device") });
    }
    QStringList supportedTags;
    for (const QString& locale : supported)
        supportedTags.append(canonicalTag(locale));
    // The set serves the exact lookups; the list is kept beside it because its order decides the
    // variant search below.
    const QSet<QString> set(supportedTags.begin(), supportedTags.end());
    qCDebug(lcAudioCapture, "Supported speech locales: %s", qPrintable(joined(supportedTags)));

    const QString system = canonicalTag(systemLocale);
    const QString user = configured ? canonicalTag(*configured) : system;
    QString code = languageCode(user);
    // A tag with no usable language code, such as "C", is looked up as English.
    if (code.isEmpty())
        code = QStringLiteral("en");
    if (configured)
        qCInfo(lcAudioCapture, "User configured language: %s", qPrintable(*configured));

    if (!user.isEmpty() && set.contains(user)) {
        qCInfo(lcAudioCapture, "Speech locale: %s", qPrintable(user));
        return user;
    }
    if (set.contains(code)) {
        qCInfo(lcAudioCapture, "Speech locale (language only): %s", qPrintable(code));
        return code;
    }
    // The user's own region goes ahead of list order: "es" with system "es-MX" and supported
    // "es-ES", "es-MX" gives "es-MX".
    if (languageCode(system) == code && set.contains(system)) {
        qCInfo(lcAudioCapture, "Speech locale (system region): %s", qPrintable(system));
        return system;
    }
    // The first variant in the recogniser's order wins: "pt" on an English system with "pt-BR",
    // "pt-PT" gives "pt-BR".
    for (const QString& tag : supportedTags) {
        if (languageCode(tag) == code) {
            qCInfo(lcAudioCapture, "Speech locale (variant): %s", qPrintable(tag));
            return tag;
        }
    }
    // This counts as success, so a caller can receive a language other than the one asked for,
    // with only the log telling.
    if (set.contains(QStringLiteral("en-US"))) {
        qCCritical(lcAudioCapture, "No speech locale for '%s', falling back to en-US", qPrintable(code));
        return QStringLiteral("en-US");
    }
    return Failure(SpeechLocaleError { SpeechLocaleError::Kind::NoSupportedLocale, QStringLiteral("No supported speech locale found") });
}

Result<Ok, SpeechLocaleError> SpeechLocaleResolver::ensureModelInstalled(const QString& locale, const QStringList& installed)
{
    QStringList tags;
    for (const QString& tag : installed)
        tags.append(canonicalTag(tag));
    qCDebug(lcAudioCapture, "Installed locales: %s", qPrintable(joined(tags)));
    // The region must match as well: an installed "en_US" satisfies "en-US" but not "en-GB".
    if (tags.contains(canonicalTag(locale)))
        return Ok {};
    return Failure(SpeechLocaleError { SpeechLocaleError::Kind::ModelMissing,
                                       QStringLiteral("No speech model is installed for %1").arg(locale) });
}

QList<LanguageEntry> SpeechLocaleResolver::voiceLanguages(const QStringList& voiceLanguageTags)
{
    QList<LanguageEntry> entries;
    QSet<QString> seen;
    for (const QString& tag : voiceLanguageTags) {
        const QString code = tag.left(2).toLower();
        // Regional voices collapse here: "en-US" and "en-GB" leave one "en" entry.
        if (code.isEmpty() || seen.contains(code))
            continue;
        seen.insert(code);
        entries.append(LanguageEntry { code, LanguageNames::displayName(code) });
    }
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Names are compared by the collator's language rules rather than by code point; equal names
    // keep the order of their tags.
    std::stable_sort(entries.begin(), entries.end(), [&](const LanguageEntry& a, const LanguageEntry& b) {
        return collator.compare(a.name, b.name) < 0;
    });
    return entries;
}

QList<LanguageEntry> SpeechLocaleResolver::unifiedLanguages(const QStringList& voiceLanguageTags, const QStringList& recognizerLocales)
{
    // Once filled, the cache answers whatever the arguments are, so changed voices or locales show
    // only after clearCache().
    if (cachedLanguages())
        return *cachedLanguages();
    QSet<QString> recognizerCodes;
    for (const QString& locale : recognizerLocales) {
        const QString code = languageCode(locale);
        if (!code.isEmpty())
            recognizerCodes.insert(code);
    }
    QList<LanguageEntry> list;
    for (const LanguageEntry& entry : voiceLanguages(voiceLanguageTags)) {
        // Without any recogniser code the filter is off, as it would otherwise empty the list.
        if (recognizerCodes.isEmpty() || recognizerCodes.contains(entry.code))
            list.append(entry);
    }
    QStringList codes;
    for (const LanguageEntry& entry : list)
        codes.append(entry.code);
    qCInfo(lcAudioCapture, "Unified languages: %s", qPrintable(joined(codes)));
    cachedLanguages() = list;
    return list;
}

void SpeechLocaleResolver::clearCache()
{
    cachedLanguages().reset();
}

} // namespace zelvio
