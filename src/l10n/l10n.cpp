#include "l10n/l10n.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QHash<QString, QString>& catalog()
{
    static const QHash<QString, QString> texts = [] {
        QHash<QString, QString> result;
        QFile file(QStringLiteral(":/l10n/en.json"));
        if (!file.open(QIODevice::ReadOnly))
            return result;
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        for (auto it = object.begin(); it != object.end(); ++it)
            result.insert(it.key(), it.value().toString());
        return result;
    }();
    return texts;
}

QString number(qint64 value)
{
    return QString::number(value);
}

// One pass over the text, so an argument that itself holds "%2" is never substituted again.
QString format(const QString& text, std::initializer_list<QString> args)
{
    const QList<QString> values(args);
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'%' && i + 1 < text.size() && text.at(i + 1).isDigit()) {
            const int index = text.at(i + 1).digitValue();
            if (index >= 1 && index <= values.size()) {
                result += values.at(index - 1);
                ++i;
                continue;
            }
        }
        result += c;
    }
    return result;
}

} // namespace

QString L10n::lookup(const QString& key)
{
    return catalog().value(key, key);
}

QString L10n::appName()
{
    static const QString text = lookup(QStringLiteral("app_name"));
    return text;
}

QString L10n::toolLinesFromOf(qint64 shown, qint64 first, qint64 total)
{
    return format(lookup(QStringLiteral("tool_lines_from_of")), {number(shown), number(first), number(total)});
}

QString L10n::toolLinesOf(qint64 shown, qint64 total)
{
    return format(lookup(QStringLiteral("tool_lines_of")), {number(shown), number(total)});
}

QString L10n::toolLineCount(qint64 count)
{
    if (count == 1)
        return lookup(QStringLiteral("tool_one_line"));
    return format(lookup(QStringLiteral("tool_n_lines")), {number(count)});
}

QString L10n::toolFileCount(qint64 count)
{
    if (count == 1)
        return lookup(QStringLiteral("tool_one_file"));
    return format(lookup(QStringLiteral("tool_n_files")), {number(count)});
}

QString L10n::toolResultCount(qint64 count)
{
    if (count == 1)
        return lookup(QStringLiteral("tool_one_result"));
    return format(lookup(QStringLiteral("tool_n_results")), {number(count)});
}

QString L10n::toolFileCountTruncated(qint64 count)
{
    return format(lookup(QStringLiteral("tool_n_files_truncated")), {number(count)});
}

QString L10n::toolInPath(const QString& folder)
{
    return format(lookup(QStringLiteral("tool_in_path")), {folder});
}
