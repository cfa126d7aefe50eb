/*
 * Turns session records into JSON and back, and folder URLs into local paths and back. Decoding
 * reads the five required fields first and checks the reader once for all of them, then validates
 * id, folder and type, and takes the optional fields last. The first failure ends decoding with a
 * message and no record, so a caller never gets a half-filled one.
 */
#include "sessions/session_config.h"

#include "core/json_reader.h"
#include "core/uuid_text.h"

#include <QDir>

namespace zelvio {

QString toString(SessionType type)
{
    return type == SessionType::Shell ? QStringLiteral("shell") : QStringLiteral("agent");
}

// The match is exact, including case: "Shell" gives no value.
template<>
std::optional<SessionType> fromString<SessionType>(QStringView text)
{
    if (text == QLatin1String("shell"))
        return SessionType::Shell;
    if (text == QLatin1String("agent"))
        return SessionType::Agent;
    return std::nullopt;
}

QString SessionConfig::directoryPath(const QUrl& url)
{
    // A URL that is not a local file gives an empty path here. The loop then takes off every
    // trailing slash, so "/home/a//" becomes "/home/a", while the size check keeps the root "/"
    // whole.
    QString path = url.toLocalFile();
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QUrl SessionConfig::directoryUrl(const QString& path)
{
    // cleanPath() resolves the dots first, so "/home/a/../b/" and "/home/b" give the same URL and
    // compare equal in records.
    return QUrl::fromLocalFile(QDir::cleanPath(path));
}

QJsonObject SessionConfig::toJson() const
{
    QJsonObject object;
    object.insert(QLatin1String("id"), upperUuidText(id));
    object.insert(QLatin1String("name"), name);
    object.insert(QLatin1String("workingDirectory"), workingDirectory.toString(QUrl::FullyEncoded));
    object.insert(QLatin1String("type"), toString(type));
    object.insert(QLatin1String("createdAt"), createdAt.referenceSeconds());
    // An unset value leaves its key out altogether, which decoding reads as unset again.
    if (lastActivityAt)
        object.insert(QLatin1String("lastActivityAt"), lastActivityAt->referenceSeconds());
    if (sortOrder)
        object.insert(QLatin1String("sortOrder"), *sortOrder);
    if (agentProvider)
        object.insert(QLatin1String("agentProvider"), toString(*agentProvider));
    insertIfPresent(object, QLatin1String("providerSessionId"), providerSessionId);
    if (projectId)
        object.insert(QLatin1String("projectId"), upperUuidText(*projectId));
    return object;
}

std::optional<SessionConfig> SessionConfig::fromJson(const QJsonObject& object, QString* error)
{
    // The message is stored only if the caller passed a place for it; the empty result lets each
    // check below fail in one statement.
    const auto failWith = [error](const QString& text) -> std::optional<SessionConfig> {
        if (error)
            *error = text;
        return std::nullopt;
    };

    JsonReader reader(object);
    SessionConfig config;
    const QString idText = reader.string(QLatin1String("id"));
    config.name = reader.string(QLatin1String("name"));
    const QString directoryText = reader.string(QLatin1String("workingDirectory"));
    const QString typeText = reader.string(QLatin1String("type"));
    config.createdAt = TaskDate::fromReferenceSeconds(reader.number(QLatin1String("createdAt")));
    // The five values above must not be relied on before this check, as the reads themselves do
    // not stop at a bad field.
    if (!reader.ok())
        return failWith(QStringLiteral("SessionConfig: missing or invalid id, name, workingDirectory, type or createdAt"));

    const auto id = uuidFromText(idText);
    if (!id)
        return failWith(QStringLiteral("SessionConfig: invalid id ") + idText);
    config.id = *id;

    config.workingDirectory = QUrl(directoryText);
    if (directoryText.isEmpty() || !config.workingDirectory.isValid())
        return failWith(QStringLiteral("SessionConfig: invalid workingDirectory ") + directoryText);

    // Older versions stored agent sessions as "claude".
    if (typeText == QLatin1String("claude"))
        config.type = SessionType::Agent;
    else if (const auto type = fromString<SessionType>(typeText))
        config.type = *type;
    else
        return failWith(QStringLiteral("Unknown SessionType: ") + typeText);

    // Missing and null both mean unset. Anything else that is not a number fails the whole record
    // instead of being dropped silently.
    if (const QJsonValue value = object.value(QLatin1String("lastActivityAt")); !value.isUndefined() && !value.isNull()) {
        if (!value.isDouble())
            return failWith(QStringLiteral("SessionConfig: invalid lastActivityAt"));
        config.lastActivityAt = TaskDate::fromReferenceSeconds(value.toDouble());
    }
    if (const QJsonValue value = object.value(QLatin1String("sortOrder")); !value.isUndefined() && !value.isNull()) {
        const auto exact = exactJsonInteger(value);
        if (!exact)
            return failWith(QStringLiteral("SessionConfig: invalid sortOrder"));
        config.sortOrder = *exact;
    }
    if (const QJsonValue value = object.value(QLatin1String("agentProvider")); !value.isUndefined() && !value.isNull()) {
        const auto provider = fromString<AgentProviderType>(value.toString());
        // For a number such as 3, toString() gives an empty text, so isString() is what refuses it
        // whatever fromString() returned.
        if (!value.isString() || !provider)
            return failWith(QStringLiteral("SessionConfig: unknown agentProvider ") + value.toString());
        config.agentProvider = *provider;
    }
    config.providerSessionId = reader.optionalString(QLatin1String("providerSessionId"));
    // The reader is checked after each optional string, so that the message names the field that
    // failed.
    if (!reader.ok())
        return failWith(QStringLiteral("SessionConfig: invalid providerSessionId"));
    if (const auto projectText = reader.optionalString(QLatin1String("projectId"))) {
        const auto projectId = uuidFromText(*projectText);
        if (!projectId)
            return failWith(QStringLiteral("SessionConfig: invalid projectId ") + *projectText);
        config.projectId = *projectId;
    }
    // A projectId the reader refused gives no text to parse, so the block above is skipped and the
    // failure shows only here.
    if (!reader.ok())
        return failWith(QStringLiteral("SessionConfig: invalid projectId"));
    return config;
}

} // namespace zelvio
