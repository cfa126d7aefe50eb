/*
 * Finds speech models on disk and picks one for a locale. installed() derives the file paths from
 * each folder's name and keeps the folders whose files exist; find() scans that sorted list twice,
 * first for the locale, then for the language. Nothing is cached, so each call reads the disk
 * again.
 */
#include "platform/speech/recognizer/pocket_sphinx_model.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace zelvio {

namespace {

// "en-us" -> "en-US"; the folder names are lower case.
QString localeFromFolderName(const QString& name)
{
    const QStringList parts = name.split(QLatin1Char('-'));
    // "en-us" has two filled parts; "en", "en-" or "a-b-c" do not and give an empty string, which
    // installed() skips.
    if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty())
        return {};
    return parts[0].toLower() + QLatin1Char('-') + parts[1].toUpper();
}

QString languageOf(const QString& locale)
{
    // Cuts at either separator, so "en-US" and "en_US" both give "en".
    return locale.section(QLatin1Char('-'), 0, 0).section(QLatin1Char('_'), 0, 0).toLower();
}

} // namespace

QString PocketSphinxModel::defaultRoot()
{
    return QStringLiteral("/usr/share/pocketsphinx/model");
}

QList<PocketSphinxModel> PocketSphinxModel::installed(const QString& root)
{
    QList<PocketSphinxModel> models;
    const QDir dir(root);
    for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString locale = localeFromFolderName(name);
        if (locale.isEmpty())
            continue;
        const QString base = dir.absoluteFilePath(name) + QLatin1Char('/');
        PocketSphinxModel model;
        model.locale = locale;
        model.acousticModelPath = base + name;
        model.languageModelPath = base + name + QStringLiteral(".lm.bin");
        model.dictionaryPath = base + QStringLiteral("cmudict-") + name + QStringLiteral(".dict");
        // A folder that lacks one of these files is passed over, so find() cannot return a
        // half-installed model.
        if (!QFileInfo(model.acousticModelPath + QStringLiteral("/mdef")).isFile()
            || !QFileInfo(model.languageModelPath).isFile() || !QFileInfo(model.dictionaryPath).isFile())
            continue;
        models.append(model);
    }
    // This order also decides which model find() falls back to within a language.
    std::sort(models.begin(), models.end(),
              [](const PocketSphinxModel& a, const PocketSphinxModel& b) { return a.locale < b.locale; });
    return models;
}

std::optional<PocketSphinxModel> PocketSphinxModel::find(const QString& root, const QString& locale)
{
    const QList<PocketSphinxModel> models = installed(root);
    // Callers may write "en_US"; the installed locales use a hyphen.
    const QString wanted = QString(locale).replace(QLatin1Char('_'), QLatin1Char('-'));
    for (const PocketSphinxModel& model : models) {
        if (model.locale.compare(wanted, Qt::CaseInsensitive) == 0)
            return model;
    }
    // With en-IN and en-US installed, "en-GB" matches neither exactly and gets en-IN, the first of
    // its language.
    const QString language = languageOf(wanted);
    for (const PocketSphinxModel& model : models) {
        if (languageOf(model.locale) == language)
            return model;
    }
    return std::nullopt;
}

} // namespace zelvio
