#include "agents/opencode/opencode_session_response.h"

#include "core/json_reader.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace zelvio {

namespace {

// Reads one object's members by exact kind and remembers the first problem, so a record is
// decoded in one straight pass and fails with a message naming the key.
class StrictReader {
public:
    explicit StrictReader(const QJsonObject& object) : m_object(object) { }

    QString requiredText(QLatin1StringView key)
    {
        const QJsonValue value = m_object.value(key);
        if (!value.isString()) {
            fail(key, value.isUndefined() ? "is missing" : "is not text");
            return {};
        }
        return value.toString();
    }

    std::optional<QString> optionalText(QLatin1StringView key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        if (!value.isString()) {
            fail(key, "is not text");
            return std::nullopt;
        }
        return value.toString();
    }

    qint64 requiredInteger(QLatin1StringView key)
    {
        const QJsonValue value = m_object.value(key);
        const auto number = exactJsonInteger(value);
        if (!number) {
            fail(key, value.isUndefined() ? "is missing" : "is not an integer");
            return 0;
        }
        return *number;
    }

    std::optional<qint64> optionalInteger(QLatin1StringView key)
    {
        const QJsonValue value = m_object.value(key);
        if (value.isUndefined() || value.isNull())
            return std::nullopt;
        const auto number = exactJsonInteger(value);
        if (!number)
            fail(key, "is not an integer");
        return number;
    }

    template<typename Record>
    std::optional<Record> nested(QLatin1StringView key, bool required)
    {
        const QJsonValue value = m_object.value(key);
        if (!required && (value.isUndefined() || value.isNull()))
            return std::nullopt;
        auto record = Record::fromJson(value);
        if (!record.ok()) {
            if (m_error.isEmpty())
                m_error = QStringLiteral("\"%1\": %2").arg(key, record.error());
            return std::nullopt;
        }
        return std::move(record).value();
    }

    bool ok() const { return m_error.isEmpty(); }
    const QString& error() const { return m_error; }

private:
    void fail(QLatin1StringView key, const char* problem)
    {
        if (m_error.isEmpty())
            m_error = QStringLiteral("\"%1\" %2").arg(key, QLatin1StringView(problem));
    }

    const QJsonObject& m_object;
    QString m_error;
};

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
    StrictReader reader(object);
    OpenCodeTime time;
    time.created = reader.requiredInteger(QLatin1StringView("created"));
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
    StrictReader reader(object);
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
    StrictReader reader(object);
    OpenCodeSessionResponse session;
    session.id = reader.requiredText(QLatin1StringView("id"));
    session.slug = reader.optionalText(QLatin1StringView("slug"));
    session.version = reader.optionalText(QLatin1StringView("version"));
    session.projectID = reader.optionalText(QLatin1StringView("projectID"));
    session.directory = reader.requiredText(QLatin1StringView("directory"));
    session.title = reader.requiredText(QLatin1StringView("title"));
    if (auto time = reader.nested<OpenCodeTime>(QLatin1StringView("time"), true))
        session.time = *time;
    session.summary = reader.nested<OpenCodeSessionSummary>(QLatin1StringView("summary"), false);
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
    return fromJson(document.isObject() ? QJsonValue(document.object()) : QJsonValue());
}

namespace {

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
    const QJsonValue wrapped = document.object().value(QLatin1StringView("sessions"));
    if (!wrapped.isArray())
        return Failure(QStringLiteral("\"sessions\" is missing or not an array"));
    return decodeSessionArray(wrapped.toArray());
}

} // namespace zelvio
