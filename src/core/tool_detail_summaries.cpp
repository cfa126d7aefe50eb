// The summaries of finished tool calls, and the readers that build them from what Claude
// Code hooks and OpenCode tool parts report.

#include "core/tool_detail_data.h"

#include "core/json_reader.h"
#include "core/path_text.h"
#include "l10n/l10n.h"

#include <QJsonArray>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariant>
#include <cmath>
#include <limits>

namespace zelvio {

namespace {

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Reduces a search path to its last component for the card's secondary text. A missing path and
// one without a last component both give nothing, so the card never holds an empty folder name.
std::optional<QString> folderInfo(const std::optional<QString>& path)
{
    if (!path)
        return std::nullopt;
    const QString folder = lastPathComponent(*path);
    if (folder.isEmpty())
        return std::nullopt;
    return L10n::toolInPath(folder);
}

QString fileCountText(qint64 count)
{
    return L10n::toolFileCount(count);
}

// Each reader takes one key on its own: a value of another kind counts as missing and
// does not spoil its neighbours.

std::optional<QString> textOf(const std::optional<QJsonObject>& object, QLatin1StringView key)
{
    if (!object)
        return std::nullopt;
    return jsonStringMember(*object, key);
}

// A hook number: any JSON number with its fraction dropped, true and false as 1 and 0.
// NaN, infinities and values beyond 64 bits count as missing rather than being converted.
std::optional<qint64> hookNumberOf(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isBool())
        return value.toBool() ? 1 : 0;
    if (!value.isDouble())
        return std::nullopt;
    // A whole number that Qt holds as a 64-bit integer is taken as it is. Going through double
    // would lose digits above 2^53.
    const QVariant variant = value.toVariant();
    if (variant.typeId() == QMetaType::LongLong)
        return variant.toLongLong();
    // Truncation goes towards zero: 3.9 gives 3 and -3.9 gives -3.
    const double number = std::trunc(value.toDouble());
    // The upper bound is 2^63 itself and is excluded, because the largest qint64 has no exact
    // double. The lower bound, -2^63, is exact and allowed. Converting a double outside this range
    // would be undefined behaviour.
    if (!std::isfinite(number) || number < -9223372036854775808.0 || number >= 9223372036854775808.0)
        return std::nullopt;
    return static_cast<qint64>(number);
}

// An OpenCode integer: a JSON number without a fraction.
std::optional<qint64> exactIntegerOf(const QJsonObject& object, QLatin1StringView key)
{
    return exactJsonInteger(object.value(key));
}

// A flag: true or false, or a number holding exactly 0 or 1.
std::optional<bool> flagOf(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (value.isBool())
        return value.toBool();
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number == 0 || number == 1)
            return number == 1;
    }
    return std::nullopt;
}

// Counts the entries in the "content" array of the first result only: results of [{content: [a, b,
// c]}, "text"] give 3. An empty list, a first element that is not an object or a missing array
// gives 0.
qint64 webSearchResultCount(const QJsonObject& response)
{
    const auto results = jsonArrayMember(response, QLatin1String("results"));
    if (!results || results->isEmpty() || !results->first().isObject())
        return 0;
    const auto content = jsonArrayMember(results->first().toObject(), QLatin1String("content"));
    return content ? content->size() : 0;
}

// A decimal integer: an optional sign, then digits only, without overflow.
std::optional<qint64> parseDecimal(QStringView text)
{
    bool negative = false;
    if (!text.isEmpty() && (text.front() == u'+' || text.front() == u'-')) {
        negative = text.front() == u'-';
        text = text.mid(1);
    }
    // Catches both an empty text and a lone sign.
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        // Compares with the ASCII digits only, so digits of other scripts are refused and the
        // subtraction below stays within 0 to 9.
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Accumulate towards the negative side, whose range is one larger.
        if (__builtin_mul_overflow(value, 10, &value) || __builtin_sub_overflow(value, digit, &value))
            return std::nullopt;
    }
    // The value is held negated: "12" goes 0, -1, -12. A negative number is therefore finished
    // here, and a positive one still has to be flipped.
    if (negative)
        return value;
    // The text "9223372036854775808" accumulates to the minimum, which has no positive counterpart
    // in 64 bits, so negating it would overflow.
    if (value == std::numeric_limits<qint64>::min())
        return std::nullopt;
    return -value;
}

QStringView trimmedSpacesAndTabs(QStringView text)
{
    while (!text.isEmpty() && (text.front() == u' ' || text.front() == u'\t'))
        text = text.mid(1);
    while (!text.isEmpty() && (text.back() == u' ' || text.back() == u'\t'))
        text.chop(1);
    return text;
}

// The line number of one line of an OpenCode read listing: its first five characters.
std::optional<qint64> listingLineNumber(const QString& line)
{
    // A shorter line cannot hold the full number column, so it counts as unnumbered.
    if (line.size() < 5)
        return std::nullopt;
    // The column may be padded: "   12" and "00012" both give 12.
    const QStringView number = trimmedSpacesAndTabs(QStringView(line).left(5));
    if (number.isEmpty())
        return std::nullopt;
    return parseDecimal(number);
}

// Derives the read summary from the listing text alone. For a listing whose two lines start with
// "00010" and "00011" it passes 2 lines, a total of 11 and a start of 10.
ToolDetailData openCodeRead(const QJsonObject& input, const QString& output)
{
    const QString filePath = textOf(input, QLatin1String("filePath")).value_or(QString());
    // Empty parts are skipped, so a newline at the end of the output does not add a line to the
    // count or become the last line.
    const QStringList lines = output.split(u'\n', Qt::SkipEmptyParts);
    const qint64 count = lines.size();
    // Has to come before first() and last() below, which need a list that is not empty.
    if (lines.isEmpty())
        return ToolDetailData::fromRead(filePath, 0, 0, 1);
    // A last line without a number, such as a closing remark, falls back to the count of lines.
    // The first line falls back to 1, which selects the summary without a start line.
    const qint64 lastLine = listingLineNumber(lines.last()).value_or(count);
    const qint64 firstLine = listingLineNumber(lines.first()).value_or(1);
    return ToolDetailData::fromRead(filePath, count, lastLine, firstLine);
}

// Counts the distinct file headings in a grep listing. A heading is a line that, once trimmed,
// starts with "/" and ends with ":"; the set makes a repeated heading count once.
qint64 grepFileCount(const QString& output)
{
    QSet<QString> files;
    for (const QString& line : output.split(u'\n')) {
        const QString trimmed = trimmedSpacesAndTabs(line).toString();
        if (trimmed.startsWith(u'/') && trimmed.endsWith(u':'))
            files.insert(trimmed);
    }
    return files.size();
}

} // namespace

ToolDetailData ToolDetailData::fromRead(const QString& filePath, qint64 numLines, qint64 totalLines, qint64 startLine)
{
    const QString result = startLine < 2 ? L10n::toolLinesOf(numLines, totalLines)
                                         : L10n::toolLinesFromOf(numLines, startLine, totalLines);
    return { QStringLiteral("Read"), lastPathComponent(filePath), std::nullopt, result };
}

ToolDetailData ToolDetailData::fromGrep(const QString& pattern, const std::optional<QString>& path, qint64 numFiles,
                                        qint64 numLines)
{
    // Matching lines take precedence over files: 3 files with 12 lines show the 12 lines. The file
    // count appears when the line count is zero or was not reported, since the readers below turn
    // a missing number into 0.
    const QString result = numLines >= 1 ? L10n::toolLineCount(numLines) : fileCountText(numFiles);
    return { QStringLiteral("Search"), quoted(pattern), folderInfo(path), result };
}

ToolDetailData ToolDetailData::fromGlob(const QString& pattern, const std::optional<QString>& path, qint64 numFiles,
                                        bool truncated)
{
    const QString result = truncated ? L10n::toolFileCountTruncated(numFiles) : fileCountText(numFiles);
    return { QStringLiteral("Glob"), pattern, folderInfo(path), result };
}

ToolDetailData ToolDetailData::fromWebSearch(const QString& query, qint64 numResults)
{
    return { QStringLiteral("Web"), quoted(query), std::nullopt, L10n::toolResultCount(numResults) };
}

ToolDetailData ToolDetailData::fromWebFetch(const QString& url, qint64 bytes, qint64 durationMs)
{
    Q_UNUSED(durationMs);
    const QUrl parsed(url, QUrl::StrictMode);
    // Text that strict parsing refuses, or that has no host, is shown whole, so the card still
    // names what was fetched.
    const QString primary = parsed.isValid() && !parsed.host().isEmpty() ? parsed.host() : url;
    // Exactly 1024 still shows as "1024 B". Above that the integer division drops the remainder,
    // so 2047 shows as "1 KB".
    const QString result = bytes <= 1024 ? QString::number(bytes) + QLatin1String(" B")
                                         : QString::number(bytes / 1024) + QLatin1String(" KB");
    return { QStringLiteral("Fetch"), primary, std::nullopt, result };
}

// Tool names are compared exactly here, case included. A missing or mistyped member becomes an
// empty text, zero or false, so a known tool with a response still gets its card.
std::optional<ToolDetailData> ToolDetailData::fromHookPayload(const QString& tool,
                                                              const std::optional<QJsonObject>& toolInput,
                                                              const std::optional<QJsonObject>& toolResponse)
{
    if (!toolResponse)
        return std::nullopt;
    const QJsonObject& response = *toolResponse;

    if (tool == QLatin1String("Read")) {
        // The fields are read from the nested "file" object when there is one, otherwise from the
        // response itself.
        const QJsonObject file = jsonObjectMember(response, QLatin1String("file")).value_or(response);
        // The path in the response wins, and the one in the call's input is only the fallback. The
        // two objects spell the key differently.
        const QString filePath = textOf(file, QLatin1String("filePath"))
                                     .value_or(textOf(toolInput, QLatin1String("file_path")).value_or(QString()));
        // The start defaults to 1 and not 0 because it is a line number; either would select the
        // summary without a start line.
        return fromRead(filePath, hookNumberOf(file, QLatin1String("numLines")).value_or(0),
                        hookNumberOf(file, QLatin1String("totalLines")).value_or(0),
                        hookNumberOf(file, QLatin1String("startLine")).value_or(1));
    }
    if (tool == QLatin1String("Grep")) {
        return fromGrep(textOf(toolInput, QLatin1String("pattern")).value_or(QString()),
                        textOf(toolInput, QLatin1String("path")),
                        hookNumberOf(response, QLatin1String("numFiles")).value_or(0),
                        hookNumberOf(response, QLatin1String("numLines")).value_or(0));
    }
    if (tool == QLatin1String("Glob")) {
        return fromGlob(textOf(toolInput, QLatin1String("pattern")).value_or(QString()),
                        textOf(toolInput, QLatin1String("path")),
                        hookNumberOf(response, QLatin1String("numFiles")).value_or(0),
                        flagOf(response, QLatin1String("truncated")).value_or(false));
    }
    if (tool == QLatin1String("WebSearch"))
        return fromWebSearch(textOf(toolInput, QLatin1String("query")).value_or(QString()), webSearchResultCount(response));
    if (tool == QLatin1String("WebFetch")) {
        return fromWebFetch(textOf(toolInput, QLatin1String("url")).value_or(QString()),
                            hookNumberOf(response, QLatin1String("bytes")).value_or(0),
                            hookNumberOf(response, QLatin1String("durationMs")).value_or(0));
    }
    return std::nullopt;
}

// Missing members are replaced by empty ones, so a known tool gets a card even from an empty state
// object. A read without output, for example, reports 0 lines of 0.
std::optional<ToolDetailData> ToolDetailData::fromOpenCodePayload(const QString& tool, const QJsonObject& state)
{
    const QJsonObject input = jsonObjectMember(state, QLatin1String("input")).value_or(QJsonObject());
    const QJsonObject metadata = jsonObjectMember(state, QLatin1String("metadata")).value_or(QJsonObject());
    const QString output = textOf(state, QLatin1String("output")).value_or(QString());
    // Lower-casing makes the comparison independent of how the tool name is capitalised, unlike
    // the hook reader above.
    const QString name = tool.toLower();

    if (name == QLatin1String("read"))
        return openCodeRead(input, output);
    if (name == QLatin1String("grep")) {
        // The two counts have different sources: files are counted from the headings in the
        // output, matching lines come from the metadata.
        return fromGrep(textOf(input, QLatin1String("pattern")).value_or(QString()), textOf(input, QLatin1String("path")),
                        grepFileCount(output), exactIntegerOf(metadata, QLatin1String("matches")).value_or(0));
    }
    if (name == QLatin1String("glob")) {
        return fromGlob(textOf(input, QLatin1String("pattern")).value_or(QString()), textOf(input, QLatin1String("path")),
                        exactIntegerOf(metadata, QLatin1String("count")).value_or(0),
                        flagOf(metadata, QLatin1String("truncated")).value_or(false));
    }
    return std::nullopt;
}

} // namespace zelvio
