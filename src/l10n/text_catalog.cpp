/*
 * Loads one table of texts per JSON file, picks a language and answers lookups. fromFolder() names
 * each table after its file, the constructor chooses the language and keeps only that table and
 * the fallback one, and text() searches them in that order before returning the key itself. The
 * shared catalog is created on first use under a mutex, and callers hold it by shared pointer, so
 * setShared() can replace it while a lookup is running.
 */
#include "l10n/text_catalog.h"

#include "l10n/system_languages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <mutex>

namespace zelvio {

namespace {

Q_LOGGING_CATEGORY(lcL10n, "ai.zelvio.L10n")

std::mutex sharedMutex;
// Guarded by sharedMutex. Null until it is first needed, and again after setShared() with a null
// pointer, which makes the next shared() reload the files.
std::shared_ptr<const TextCatalog> sharedCatalog;

QString baseLanguage(const QString& tag)
{
    return tag.section(u'-', 0, 0);
}

} // namespace

// m_language must be declared before m_chosen, since members are initialised in declaration order
// and the second reads the first.
TextCatalog::TextCatalog(QHash<QString, Table> tables, const QStringList& preferredLanguages)
    : m_language(chooseLanguage(tables.keys(), preferredLanguages))
    , m_chosen(tables.value(m_language))
    , m_fallback(tables.value(QString::fromLatin1(fallbackLanguage)))
{
}

TextCatalog TextCatalog::fromFolder(const QString& folder, const QStringList& preferredLanguages)
{
    QHash<QString, Table> tables;
    const QDir dir(folder);
    const QStringList files = dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    for (const QString& name : files) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcL10n) << "Cannot read text catalog" << file.fileName();
            continue;
        }
        std::optional<Table> table = parseTable(file.readAll());
        if (!table) {
            qCWarning(lcL10n) << "Text catalog is not a JSON object:" << file.fileName();
            continue;
        }
        tables.insert(QFileInfo(name).completeBaseName(), std::move(*table));
    }
    return TextCatalog(std::move(tables), preferredLanguages);
}

std::optional<TextCatalog::Table> TextCatalog::parseTable(const QByteArray& json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    Table table;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // Other value types are left out, so text() looks for such a key in the fallback.
        if (it.value().isString())
            table.insert(it.key(), it.value().toString());
    }
    return table;
}

QString TextCatalog::chooseLanguage(const QStringList& available, const QStringList& preferredLanguages)
{
    auto find = [&](const QString& tag) -> QString {
        for (const QString& language : available) {
            if (language.compare(tag, Qt::CaseInsensitive) == 0)
                return language;
        }
        return {};
    };
    // Each preference gets three tries before the next one: with pt-BR and en available, pt-PT
    // followed by en picks pt-BR.
    for (QString preferred : preferredLanguages) {
        preferred.replace(u'_', u'-');
        if (preferred.isEmpty())
            continue;
        if (QString exact = find(preferred); !exact.isEmpty())
            return exact;
        const QString base = baseLanguage(preferred);
        if (QString general = find(base); !general.isEmpty())
            return general;
        for (const QString& language : available) {
            if (baseLanguage(language).compare(base, Qt::CaseInsensitive) == 0)
                return language;
        }
    }
    return QString::fromLatin1(fallbackLanguage);
}

QString TextCatalog::insertValues(const QString& text, std::initializer_list<QString> values)
{
    const QString* first = values.begin();
    const qsizetype count = qsizetype(values.size());
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // "%1 of %2" with 3 and 10 gives "3 of 10"; "%12" is %1 followed by "2", and "%0" stays as
        // it is.
        if (c == u'%' && i + 1 < text.size()) {
            const int index = text.at(i + 1).digitValue();
            if (index >= 1 && index <= count) {
                result += first[index - 1];
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

QString TextCatalog::text(const QString& key) const
{
    // An empty string counts as an entry and is returned without trying the fallback.
    if (auto it = m_chosen.constFind(key); it != m_chosen.constEnd())
        return it.value();
    if (auto it = m_fallback.constFind(key); it != m_fallback.constEnd())
        return it.value();
    return key;
}

std::shared_ptr<const TextCatalog> TextCatalog::shared()
{
    // Held while loading, so concurrent first callers wait for a single load. Nothing called from
    // here may call shared() again, as the mutex isn't recursive.
    std::lock_guard lock(sharedMutex);
    if (!sharedCatalog) {
        sharedCatalog = std::make_shared<const TextCatalog>(
            fromFolder(QStringLiteral(":/l10n"), SystemLanguages::preferred()));
    }
    return sharedCatalog;
}

void TextCatalog::setShared(std::shared_ptr<const TextCatalog> catalog)
{
    std::lock_guard lock(sharedMutex);
    sharedCatalog = std::move(catalog);
}

} // namespace zelvio
