/*
 * Rebuilds a list of chat entries from the bytes of a transcript. The file reader loads the tail
 * of the file and hands it to the parser, which cuts it at newlines and feeds each JSON object to
 * a builder in file order. The builder appends user, assistant and tool entries; a tool entry
 * starts without its outcome and is completed in place when a later line brings the result with
 * the same tool-use id. Calls still open are settled when the list is taken, so that step has to
 * come last.
 */
#include "agents/claude/claude_transcript_history.h"

#include "agents/claude/claude_hook_payload.h"
#include "agents/claude/claude_pasted_text.h"
#include "agents/claude/transcript_line_parser.h"
#include "core/json_reader.h"
#include "core/tool_detail_data.h"
#include "core/tool_helper.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace zelvio {

namespace {

constexpr qsizetype toolDetailLength = 40;

// The filler the agent writes itself (after an interruption, say); its API errors, which the
// user saw as the turn's outcome, stay.
bool isSyntheticFiller(const QJsonObject& line, const QJsonObject& message)
{
    return message.value(QLatin1StringView("model")).toString() == QLatin1StringView("<synthetic>")
        && !line.value(QLatin1StringView("isApiErrorMessage")).toBool();
}

bool isRefusal(const QString& text)
{
    const QString lower = text.toLower();
    return lower.contains(QLatin1StringView("interrupted")) || lower.contains(QLatin1StringView("rejected"));
}

// A missing or malformed stamp gives a null QDateTime; the entry is still kept.
QDateTime stampOf(const QJsonObject& line)
{
    return TranscriptLineParser::parseTimestamp(line.value(QLatin1StringView("timestamp")).toString()).value_or(QDateTime());
}

// Entries made from one line get distinct ids even when the line holds several blocks.
QString entryId(const QJsonObject& line, qsizetype block)
{
    // With uuid "u1", block 0 gets "u1" and block 2 gets "u1-2". A line without a uuid gives an
    // empty id rather than a bare "-2".
    const QString uuid = line.value(QLatin1StringView("uuid")).toString();
    if (uuid.isEmpty())
        return {};
    return block == 0 ? uuid : uuid + QLatin1Char('-') + QString::number(block);
}

// Entries are only appended until take(), so the indexes stored in m_awaitingResult stay valid
// while the list grows.
class HistoryBuilder {
public:
    explicit HistoryBuilder(const QString& projectDir) : m_projectDir(projectDir) { }

    void addLine(const QJsonObject& line)
    {
        if (line.value(QLatin1StringView("isMeta")).toBool() || line.value(QLatin1StringView("isSidechain")).toBool())
            return;
        const QString kind = line.value(QLatin1StringView("type")).toString();
        const QJsonObject message = line.value(QLatin1StringView("message")).toObject();
        if (kind == QLatin1StringView("user"))
            addUserLine(line, message);
        else if (kind == QLatin1StringView("assistant") && !isSyntheticFiller(line, message))
            addAssistantLine(line, message);
    }

    QList<AgentHistoryEntry> take()
    {
        // A call without a result was cut off (the agent quit or was interrupted): it did not
        // finish, and a restored card must not run for ever.
        for (const qsizetype index : std::as_const(m_awaitingResult))
            m_entries[index].succeeded = false;
        m_awaitingResult.clear();
        return std::move(m_entries);
    }

private:
    // Content is either a plain string or an array of blocks; toArray() on a string is empty, so
    // just one of the two ways adds text. Tool results in the blocks are settled before the text
    // is judged, so a line holding nothing but results still completes its calls and adds no user
    // entry.
    void addUserLine(const QJsonObject& line, const QJsonObject& message)
    {
        const QJsonValue content = message.value(QLatin1StringView("content"));
        QStringList texts;
        if (content.isString())
            texts << content.toString();
        const QJsonArray blocks = content.toArray();
        for (const QJsonValue& value : blocks) {
            const QJsonObject block = value.toObject();
            const QString type = block.value(QLatin1StringView("type")).toString();
            if (type == QLatin1StringView("text"))
                texts << block.value(QLatin1StringView("text")).toString();
            else if (type == QLatin1StringView("tool_result"))
                addToolResult(line, block);
        }
        const QString text = claudePromptAsGiven(texts.join(QLatin1Char('\n'))).trimmed();
        // Reminders and command echoes come wrapped in tags; refusals are the agent's own.
        if (text.isEmpty() || text.startsWith(QLatin1Char('<')) || isRefusal(text))
            return;
        AgentHistoryEntry entry;
        entry.kind = AgentHistoryEntry::Kind::User;
        entry.id = entryId(line, 0);
        entry.text = text;
        entry.timestamp = stampOf(line);
        m_entries.append(std::move(entry));
    }

    void addToolResult(const QJsonObject& line, const QJsonObject& block)
    {
        const QString id = block.value(QLatin1StringView("tool_use_id")).toString();
        const auto call = m_awaitingResult.constFind(id);
        // A result can arrive for a call that lies before the part of the file that was read, or a
        // second time for one already settled; both are ignored.
        if (call == m_awaitingResult.constEnd())
            return;
        // The index is read before the erase, which invalidates the iterator; the reference stays
        // good because nothing is appended here.
        AgentHistoryEntry& entry = m_entries[*call];
        m_awaitingResult.erase(call);
        entry.succeeded = !block.value(QLatin1StringView("is_error")).toBool();
        // The line carries the call's structured result, the same object its PostToolUse hook
        // reports as "tool_response"; a failed call has only a text there.
        const std::optional<QJsonObject> response = jsonObjectMember(line, QLatin1StringView("toolUseResult"));
        // take() gives an empty object when the call had no input, so `input` holds a value here
        // in either case.
        const std::optional<QJsonObject> input = m_inputs.take(id);
        entry.tool.toolDetailData = ToolDetailData::fromHookPayload(entry.tool.name, input, response);
        if (entry.succeeded)
            entry.tool.diffData = ClaudeHookPayload::editDiff(entry.tool.name, input, response);
    }

    void addAssistantLine(const QJsonObject& line, const QJsonObject& message)
    {
        const QJsonArray blocks = message.value(QLatin1StringView("content")).toArray();
        // The block index counts all kinds of blocks: text, tool_use, text yields the ids uuid,
        // the tool-use id and uuid-2, in that order.
        for (qsizetype i = 0; i < blocks.size(); ++i) {
            const QJsonObject block = blocks.at(i).toObject();
            const QString type = block.value(QLatin1StringView("type")).toString();
            if (type == QLatin1StringView("text")) {
                const QString text = block.value(QLatin1StringView("text")).toString().trimmed();
                if (text.isEmpty())
                    continue;
                AgentHistoryEntry entry;
                entry.kind = AgentHistoryEntry::Kind::Assistant;
                entry.id = entryId(line, i);
                entry.text = TranscriptLineParser::formatAPIError(text);
                entry.timestamp = stampOf(line);
                m_entries.append(std::move(entry));
            } else if (type == QLatin1StringView("tool_use")) {
                addToolUse(line, block);
            }
        }
    }

    void addToolUse(const QJsonObject& line, const QJsonObject& block)
    {
        const std::optional<QString> name = jsonStringMember(block, QLatin1StringView("name"));
        const std::optional<QString> id = jsonStringMember(block, QLatin1StringView("id"));
        // Without an id no result could be matched to the call, so it is not shown at all.
        if (!name || !id || id->isEmpty())
            return;
        const std::optional<QJsonObject> input = jsonObjectMember(block, QLatin1StringView("input"));
        AgentHistoryEntry entry;
        entry.kind = AgentHistoryEntry::Kind::Tool;
        entry.id = *id;
        entry.text = *name + ToolHelper::extractDetail(input, *name, toolDetailLength, m_projectDir);
        entry.timestamp = stampOf(line);
        entry.tool.name = *name;
        entry.tool.input = ClaudeHookPayload::toolInputText(input);
        entry.tool.toolUseId = *id;
        // The size before the append is the index the new entry is about to get: with two entries
        // present, the call is stored as 2.
        m_awaitingResult.insert(*id, m_entries.size());
        if (input)
            m_inputs.insert(*id, *input);
        m_entries.append(std::move(entry));
    }

    QString m_projectDir;
    QList<AgentHistoryEntry> m_entries;
    // Tool calls by tool-use id whose result line has not come yet: their entry's index.
    QHash<QString, qsizetype> m_awaitingResult;
    // Inputs are kept until the result comes, since the result summary and the diff are built from
    // both halves of the call.
    QHash<QString, QJsonObject> m_inputs;
};

} // namespace

QList<AgentHistoryEntry> ClaudeTranscriptHistory::entries(const QByteArray& transcript, const QString& projectDir,
                                                          const std::atomic_bool* cancelled)
{
    HistoryBuilder builder(projectDir);
    qsizetype start = 0;
    while (start < transcript.size()) {
        // Checked once per line. Breaking out still goes through take(), so calls without a result
        // by then are marked as failed.
        if (cancelled && cancelled->load(std::memory_order_relaxed))
            break;
        qsizetype end = transcript.indexOf('\n', start);
        // The last line may lack its newline; if it is only half written it does not parse and is
        // skipped below.
        if (end < 0)
            end = transcript.size();
        const QByteArrayView line(transcript.constData() + start, end - start);
        start = end + 1;
        if (line.trimmed().isEmpty())
            continue;
        const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray());
        if (document.isObject())
            builder.addLine(document.object());
    }
    return builder.take();
}

QList<AgentHistoryEntry> ClaudeTranscriptHistory::read(const QString& path, const QString& projectDir,
                                                       const std::atomic_bool* cancelled)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return {};
    // A 10 MiB file is read from offset 2 MiB. The cut usually falls inside a line, whose
    // remaining piece is not a JSON object and so is skipped by entries().
    if (file.size() > readLimit)
        file.seek(file.size() - readLimit);
    return entries(file.read(readLimit), projectDir, cancelled);
}

} // namespace zelvio
