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
