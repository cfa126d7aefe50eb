/*
 * Turns the loosely typed JSON of a tool call into what the chat can show: the input as text, the
 * sentence on a permission card, a set of questions or a diff. Small helpers read single entries
 * and give nothing for one of an unexpected kind, so the public functions can skip it and carry on
 * with the rest. When nothing usable is left the caller gets an empty optional, not a half-filled
 * structure; permissionPrompt falls back to more general wording instead. No state is kept between
 * calls, so their order does not matter.
 */
#include "agents/claude/claude_hook_payload.h"

#include "l10n/l10n.h"

#include "core/json_reader.h"
#include "core/path_text.h"
#include "core/tool_info.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <cmath>

namespace zelvio {

namespace {

// JSON has one number kind; an entry counts as an integer when its value is integral.
std::optional<qint64> integerEntry(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The limit lies just under 2^53 (about 9.007e15), up to which a double holds whole numbers
    // exactly, so the cast below neither rounds nor overflows. 12.0 gives 12, while 12.5 and 1e16
    // give nothing.
    if (!std::isfinite(number) || std::trunc(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

// All or nothing: one element that is not a string rejects the whole list, so a hunk is not shown
// with a line silently missing. An empty array is still a list and gives an empty one.
std::optional<QStringList> textList(const QJsonObject& object, const QString& key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    QStringList texts;
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        texts.append(element.toString());
    }
    return texts;
}

// At most `count` characters, never ending inside a surrogate pair.
QString leftCharacters(const QString& text, qsizetype count)
{
    if (text.size() <= count)
        return text;
    QString cut = text.left(count);
    // A high surrogate at the end has lost its other half to the cut. With a count of 100 and an
    // emoji in units 99 and 100, counted from 0, the result has 99 units.
    if (!cut.isEmpty() && cut.back().isHighSurrogate())
        cut.chop(1);
    return cut;
}

AgentDiffLine diffLine(const QString& text)
{
    // front() needs a non-empty text; editDiff skips empty lines before it calls this.
    const QChar marker = text.front();
    if (marker == u'+')
        return { AgentDiffLine::LineType::Addition, text.mid(1) };
    if (marker == u'-')
        return { AgentDiffLine::LineType::Deletion, text.mid(1) };
    if (marker == u' ')
        return { AgentDiffLine::LineType::Context, text.mid(1) };
    // "\ No newline at end of file" and the like: kept whole as context.
    return { AgentDiffLine::LineType::Context, text };
}

} // namespace

std::optional<QString> ClaudeHookPayload::toolInputText(const std::optional<QJsonObject>& input)
{
    if (!input)
        return std::nullopt;
    // An empty object is still an input and gives "{}".
    return QString::fromUtf8(QJsonDocument(*input).toJson(QJsonDocument::Compact));
}

QString ClaudeHookPayload::permissionPrompt(const QString& toolName, const std::optional<QJsonObject>& input,
                                            const std::optional<QString>& message)
{
    // An empty message counts as none, since returning it would leave the card blank.
    if (message && !message->isEmpty())
        return *message;
    // Serves both a call without an input and a tool that has no wording of its own below.
    const QString generic = L10n::permissionRequiredFor(ToolInfo::readableName(toolName));
    if (!input)
        return generic;

    if (toolName == u"Bash") {
        const std::optional<QString> command = jsonStringMember(*input, QLatin1StringView("command"));
        if (!command)
            return L10n::lookup(QStringLiteral("permission_run_bash_command"));
        // A command can be a whole script, so its start stands for it in the sentence.
        return L10n::permissionRunCommand(leftCharacters(*command, 100));
    }
    if (toolName == u"Write" || toolName == u"Edit") {
        const bool isWrite = toolName == u"Write";
        const std::optional<QString> path = jsonStringMember(*input, QLatin1StringView("file_path"));
        if (!path)
            return L10n::lookup(isWrite ? QStringLiteral("permission_write_file") : QStringLiteral("permission_edit_file"));
        return isWrite ? L10n::permissionWriteNamed(lastPathComponent(*path)) : L10n::permissionEditNamed(lastPathComponent(*path));
    }
    return generic;
}

std::optional<AskUserQuestionData> ClaudeHookPayload::questionSet(const std::optional<QJsonObject>& input)
{
    if (!input || input->isEmpty())
        return std::nullopt;
    const std::optional<QList<QJsonObject>> questions = jsonObjectList(input->value(QStringLiteral("questions")));
    if (!questions)
        return std::nullopt;

    AskUserQuestionData data;
    for (const QJsonObject& entry : *questions) {
        const std::optional<QString> question = jsonStringMember(entry, QLatin1StringView("question"));
        // A question without a text is dropped alone; the ones after it are still read.
        if (!question)
            continue;
        AskUserQuestionItem item;
        item.question = *question;
        item.header = jsonStringMember(entry, QLatin1StringView("header"));
        if (const auto options = jsonObjectList(entry.value(QStringLiteral("options")))) {
            for (const QJsonObject& option : *options) {
                const std::optional<QString> label = jsonStringMember(option, QLatin1StringView("label"));
                if (!label)
                    continue;
                item.options.append({ *label, jsonStringMember(option, QLatin1StringView("description")) });
            }
        }
        // Missing options, an unreadable list and a list without labels all end here with an empty
        // list, and a question with nothing to choose is left out.
        if (item.options.isEmpty())
            continue;
        data.questions.append(item);
    }
    if (data.questions.isEmpty())
        return std::nullopt;
    return data;
}

std::optional<AgentDiffData> ClaudeHookPayload::editDiff(const QString& toolName,
                                                         const std::optional<QJsonObject>& input,
                                                         const std::optional<QJsonObject>& response)
{
    if (toolName != u"Edit" && toolName != u"Write")
        return std::nullopt;
    if (!response || response->isEmpty())
        return std::nullopt;
    const std::optional<QString> kind = jsonStringMember(*response, QLatin1StringView("type"));
    // The kind named in the response outranks the tool name: a Write whose type is anything but
    // "create" is not marked as a new file. Without a type, a Write counts as new and an Edit does
    // not.
    const bool created = kind ? *kind == u"create" : toolName == u"Write";
    std::optional<QList<QJsonObject>> patch = jsonObjectList(response->value(QStringLiteral("structuredPatch")));
    // A file the agent created comes with an empty patch: its whole content is the addition.
    if (created && (!patch || patch->isEmpty())) {
        const std::optional<QString> content = jsonStringMember(*response, QLatin1StringView("content"));
        if (content && !content->isEmpty()) {
            // Splitting "a\nb\n" gives "a", "b" and an empty text after the last line feed. That
            // last one is no line of the file, so it is removed and the count below is 2.
            QStringList lines = content->split(QLatin1Char('\n'));
            if (content->endsWith(QLatin1Char('\n')))
                lines.removeLast();
            QJsonArray added;
            // The marker also keeps blank lines alive: an empty line becomes "+", which passes the
            // empty-line check below and is read as an addition.
            for (const QString& line : lines)
                added.append(QLatin1Char('+') + line);
            // Built with the same keys as a patch from the agent, so the loop below handles both
            // alike. The old side starts at 0 with 0 lines because there was no earlier content.
            patch = QList<QJsonObject> { QJsonObject { { QStringLiteral("oldStart"), 0 }, { QStringLiteral("oldLines"), 0 },
                                                       { QStringLiteral("newStart"), 1 }, { QStringLiteral("newLines"), int(lines.size()) },
                                                       { QStringLiteral("lines"), added } } };
        }
    }
    // A created file whose content is missing or empty also ends here, without a diff.
    if (!patch || patch->isEmpty())
        return std::nullopt;

    AgentDiffData diff;
    // Stands in when the input is missing or names no path.
    diff.filePath = QStringLiteral("file");
    if (input) {
        if (const auto path = jsonStringMember(*input, QLatin1StringView("file_path")))
            diff.filePath = *path;
    }
    diff.isNewFile = created;

    for (const QJsonObject& entry : *patch) {
        const std::optional<QStringList> lines = textList(entry, QStringLiteral("lines"));
        // A hunk without a readable line list is skipped and the others are kept.
        if (!lines)
            continue;
        AgentDiffHunk hunk;
        // Positions and counts are taken from the patch and not recounted from the lines; a
        // missing or non-integral start becomes 1 and a missing count 0.
        hunk.oldStart = integerEntry(entry, QStringLiteral("oldStart")).value_or(1);
        hunk.oldLines = integerEntry(entry, QStringLiteral("oldLines")).value_or(0);
        hunk.newStart = integerEntry(entry, QStringLiteral("newStart")).value_or(1);
        hunk.newLines = integerEntry(entry, QStringLiteral("newLines")).value_or(0);
        for (const QString& line : *lines) {
            // An empty string carries no marker to read. A blank context line written as a single
            // space is not empty and is kept.
            if (line.isEmpty())
                continue;
            hunk.lines.append(diffLine(line));
        }
        diff.hunks.append(hunk);
    }
    if (diff.hunks.isEmpty())
        return std::nullopt;
    return diff;
}

} // namespace zelvio
