#pragma once

#include "core/result.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace zelvio {

// Times as OpenCode reports them (milliseconds since 1970); kept unchanged, never compared.
struct OpenCodeTime {
    qint64 created = 0;
    std::optional<qint64> updated;
    std::optional<qint64> completed;

    static Result<OpenCodeTime, QString> fromJson(const QJsonValue& json);
};

struct OpenCodeSessionSummary {
    std::optional<qint64> additions;
    std::optional<qint64> deletions;
    std::optional<qint64> files;

    static Result<OpenCodeSessionSummary, QString> fromJson(const QJsonValue& json);
};

// One agent session as the agent's HTTP interface reports it. Keys are read exactly; keys not
// listed here are ignored; a missing required key or any key of the wrong kind fails the record.
struct OpenCodeSessionResponse {
    QString id;
    std::optional<QString> slug;
    std::optional<QString> version;
    std::optional<QString> projectID;
    QString directory;
    QString title;
    OpenCodeTime time;
    std::optional<OpenCodeSessionSummary> summary;

    static Result<OpenCodeSessionResponse, QString> fromJson(const QJsonValue& json);
    static Result<OpenCodeSessionResponse, QString> fromJsonBytes(const QByteArray& body);
};

// A session list arrives either as a bare array or wrapped as {"sessions": [...]}.
Result<QList<OpenCodeSessionResponse>, QString> decodeOpenCodeSessionList(const QByteArray& body);

} // namespace zelvio
