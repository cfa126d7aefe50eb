/*
 * Turns the JSON bodies of session replies into typed records, or into an error text when they
 * don't fit. Each fromJson checks that its value is an object, reads the keys through a JsonReader
 * and asks that reader once at the end, so one failed read discards the whole record. The session
 * decoder runs its nested records through a helper that reports into the same reader. The two
 * functions that take bytes parse the body first and then hand over to these decoders.
 */
#include "agents/opencode/opencode_session_response.h"

#include "core/json_reader.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zelvio {

namespace {

// A nested record decoded by its own fromJson; its failure fails `reader` with the key named.
template<typename Record>
std::optional<Record> nestedRecord(JsonReader& reader, const QJsonObject& object, QLatin1StringView key, bool required)
{
    // An absent key yields an undefined value. When the record is optional, absent and null both
    // mean "not given"; when it is required, both go on to Record::fromJson, which refuses them as
    // not being an object.
    const QJsonValue value = object.value(key);
    if (!required && (value.isUndefined() || value.isNull()))
        return std::nullopt;
    auto record = Record::fromJson(value);
    if (!record.ok()) {
        // Both texts are filled in by one arg() call, so a "%1" inside the key or the inner error
        // is not taken for a placeholder. A missing time, for example, reads: "time": not a JSON
        // object.
        reader.fail(QStringLiteral("\"%1\": %2").arg(key, record.error()));
        return std::nullopt;
    }
    return std::move(record).value();
}

QString notAnObject()
{
    return QStringLiteral("not a JSON object");
}

} // namespace

Result<OpenCodeTime, QString> OpenCodeTime::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return Failure(notAnObject());
    const QJsonObject object = json.toObject();
    JsonReader reader(object);
    OpenCodeTime time;
    time.created = reader.integer(QLatin1StringView("created"));
    time.updated = reader.optionalInteger(QLatin1StringView("updated"));
    time.completed = reader.optionalInteger(QLatin1StringView("completed"));
    if (!reader.ok())
        return Failure(reader.error());
    return time;
}

Result<OpenCodeSessionSummary, QString> OpenCodeSessionSummary::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return Failure(notAnObject());
    const QJsonObject object = json.toObject();
    JsonReader reader(object);
    OpenCodeSessionSummary summary;
    summary.additions = reader.optionalInteger(QLatin1StringView("additions"));
    summary.deletions = reader.optionalInteger(QLatin1StringView("deletions"));
    summary.files = reader.optionalInteger(QLatin1StringView("files"));
    if (!reader.ok())
        return Failure(reader.error());
    return summary;
}

Result<OpenCodeSessionResponse, QString> OpenCodeSessionResponse::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return Failure(notAnObject());
    const QJsonObject object = json.toObject();
    JsonReader reader(object);
    OpenCodeSessionResponse session;
    session.id = reader.string(QLatin1StringView("id"));
    session.slug = reader.optionalString(QLatin1StringView("slug"));
    session.version = reader.optionalString(QLatin1StringView("version"));
    session.projectID = reader.optionalString(QLatin1StringView("projectID"));
    session.directory = reader.string(QLatin1StringView("directory"));
    session.title = reader.string(QLatin1StringView("title"));
    // On failure session.time keeps its defaults, but the reader has already been failed, so the
    // check below keeps such a session from being returned.
    if (auto time = nestedRecord<OpenCodeTime>(reader, object, QLatin1StringView("time"), true))
        session.time = *time;
    // An empty optional here can mean an absent summary or a broken one. Only the reader tells
    // them apart, which is why its check has to come after this line.
    session.summary = nestedRecord<OpenCodeSessionSummary>(reader, object, QLatin1StringView("summary"), false);
    if (!reader.ok())
        return Failure(reader.error());
    return session;
}

Result<OpenCodeSessionResponse, QString> OpenCodeSessionResponse::fromJsonBytes(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Failure(parseError.errorString());
    // A body that is valid JSON but holds an array is passed on as a null value, so it gets the
    // same "not a JSON object" error as any other wrong kind.
    return fromJson(document.isObject() ? QJsonValue(document.object()) : QJsonValue());
}

namespace {

// All or nothing: the first entry that fails ends the decoding and the sessions read so far are
// dropped. The index in the error counts from 0, so "session 2" is the third entry. An empty array
// is a success with an empty list.
Result<QList<OpenCodeSessionResponse>, QString> decodeSessionArray(const QJsonArray& array)
{
    QList<OpenCodeSessionResponse> sessions;
    sessions.reserve(array.size());
    for (qsizetype index = 0; index < array.size(); ++index) {
        auto session = OpenCodeSessionResponse::fromJson(array.at(index));
        if (!session.ok())
            return Failure(QStringLiteral("session %1: %2").arg(index).arg(session.error()));
        sessions.append(std::move(session).value());
    }
    return sessions;
}

} // namespace

Result<QList<OpenCodeSessionResponse>, QString> decodeOpenCodeSessionList(const QByteArray& body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return Failure(QStringLiteral("session list is not JSON: %1").arg(parseError.errorString()));

    // An array can only be the bare form, so its own error is the informative one.
    if (document.isArray())
        return decodeSessionArray(document.array());
    if (!document.isObject())
        return Failure(QStringLiteral("session list is neither an array nor an object"));
    // A missing key gives an undefined value, which is not an array either, so the one test below
    // covers both cases. Other keys of the wrapper are ignored.
    const QJsonValue wrapped = document.object().value(QLatin1StringView("sessions"));
    if (!wrapped.isArray())
        return Failure(QStringLiteral("\"sessions\" is missing or not an array"));
    return decodeSessionArray(wrapped.toArray());
}

} // namespace zelvio
