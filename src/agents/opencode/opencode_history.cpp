#include "agents/opencode/opencode_history.h"

#include "agents/opencode/opencode_diff_builder.h"
#include "agents/opencode/opencode_text_prefix.h"
#include "core/json_reader.h"
#include "core/tool_detail_data.h"

#include <QJsonObject>
#include <QVariant>

namespace zelvio {

namespace {

constexpr int toolSummaryCharacters = 40;

// What a tool card says the call did: its description or command, else the file or pattern.
QString toolSummary(const QJsonObject& input)
{
    for (const QLatin1StringView key : { QLatin1StringView("description"), QLatin1StringView("command"),
                                         QLatin1StringView("filePath"), QLatin1StringView("pattern") }) {
        if (const auto value = jsonStringMember(input, key))
            return leadingCharacters(*value, toolSummaryCharacters);
    }
    return {};
}

QJsonObject entry(const QString& type, const QString& id, const QString& text, double timestamp)
{
    return QJsonObject {
        { QStringLiteral("type"), type },
        { QStringLiteral("id"), id },
        { QStringLiteral("text"), text },
        { QStringLiteral("timestamp"), timestamp },
        { QStringLiteral("is_complete"), true },
    };
}

std::optional<QJsonObject> toolEntry(const QJsonObject& part, double timestamp)
{
    const auto tool = jsonStringMember(part, QLatin1StringView("tool"));
    const auto callId = jsonStringMember(part, QLatin1StringView("callID"));
    const auto state = jsonObjectMember(part, QLatin1StringView("state"));
    if (!tool || !callId || !state)
        return std::nullopt;
    const QString status = jsonStringMember(*state, QLatin1StringView("status")).value_or(QString());
    if (status != QLatin1StringView("completed") && status != QLatin1StringView("error"))
        return std::nullopt;
    const QJsonObject input = jsonObjectMember(*state, QLatin1StringView("input")).value_or(QJsonObject());
    const QString summary = toolSummary(input);
    QJsonObject result = entry(QStringLiteral("tool:") + *tool, *callId,
                               summary.isEmpty() ? *tool : *tool + QStringLiteral(": ") + summary, timestamp);
    if (status != QLatin1StringView("completed"))
        return result;
    const QJsonObject metadata = jsonObjectMember(*state, QLatin1StringView("metadata")).value_or(QJsonObject());
    const QJsonObject filediff = jsonObjectMember(metadata, QLatin1StringView("filediff")).value_or(QJsonObject());
    if (const auto patch = jsonStringMember(filediff, QLatin1StringView("patch"))) {
        const QString file = jsonStringMember(filediff, QLatin1StringView("file")).value_or(QString());
        if (const auto diff = openCodeDiffFromPatch(file, *patch)) {
            result.insert(QStringLiteral("diff_data"),
                          QJsonObject {
                              { QStringLiteral("file_name"), diff->filePath },
                              { QStringLiteral("is_new_file"), diff->isNewFile },
                              { QStringLiteral("structured_patch"), QJsonArray::fromVariantList(diff->structuredPatch()) },
                          });
        }
    }
    if (const auto detail = ToolDetailData::fromOpenCodePayload(*tool, *state)) {
        QJsonObject fields {
            { QStringLiteral("tool_name"), detail->toolName },
            { QStringLiteral("primary_info"), detail->primaryInfo },
            { QStringLiteral("result_info"), detail->resultInfo },
        };
        if (detail->secondaryInfo)
            fields.insert(QStringLiteral("secondary_info"), *detail->secondaryInfo);
        result.insert(QStringLiteral("tool_detail_data"), fields);
    }
    return result;
}

} // namespace

QJsonArray openCodeHistoryEntries(const QJsonArray& messages)
{
    QJsonArray entries;
    for (const QJsonValue& value : messages) {
        const QJsonObject message = value.toObject();
        const QJsonObject info = message.value(QLatin1StringView("info")).toObject();
        const auto role = jsonStringMember(info, QLatin1StringView("role"));
        const auto messageId = jsonStringMember(info, QLatin1StringView("id"));
        if (!role || !messageId)
            continue;
        const QJsonValue created = info.value(QLatin1StringView("time")).toObject().value(QLatin1StringView("created"));
        const double timestamp = created.isDouble() ? created.toDouble() / 1000.0 : 0.0;
        const bool isUser = *role == QLatin1StringView("user");
        if (!isUser && *role != QLatin1StringView("assistant"))
            continue;

        QStringList userText;
        for (const QJsonValue& partValue : message.value(QLatin1StringView("parts")).toArray()) {
            const QJsonObject part = partValue.toObject();
            const QString type = jsonStringMember(part, QLatin1StringView("type")).value_or(QString());
            if (type == QLatin1StringView("text")) {
                const QString text = jsonStringMember(part, QLatin1StringView("text")).value_or(QString());
                if (text.trimmed().isEmpty() || part.value(QLatin1StringView("synthetic")).toBool())
                    continue;
                if (isUser) {
                    userText.append(text);
                } else {
                    const QString partId = jsonStringMember(part, QLatin1StringView("id")).value_or(*messageId);
                    entries.append(entry(QStringLiteral("assistant"), partId, text.trimmed(), timestamp));
                }
            } else if (type == QLatin1StringView("tool") && !isUser) {
                if (auto tool = toolEntry(part, timestamp))
                    entries.append(*tool);
            }
        }
        if (isUser && !userText.isEmpty())
            entries.append(entry(QStringLiteral("user"), *messageId, userText.join(QLatin1Char('\n')), timestamp));
    }
    return entries;
}

} // namespace zelvio
