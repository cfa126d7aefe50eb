/*
 * Picks the one input value that best describes a tool call and shortens it for display, and maps
 * tool names to symbols. The JSON text form only parses and then hands over to the object form, so
 * both follow the same order of keys: file path first, then the text keys, then the URL. Nothing
 * is kept between calls except the constant tables.
 */
#include "core/tool_helper.h"

#include "core/json_reader.h"
#include "core/path_text.h"

#include <QDir>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <array>

namespace zelvio {

namespace {

// The first `count` grapheme clusters of `text`, and whether anything was left out.
std::pair<QString, bool> firstCharacters(const QString& text, qsizetype count)
{
    if (text.size() <= count)
        return { text, false };   // never more clusters than code units
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    // Moves one cluster boundary per step, so end always lies between two whole clusters and the
    // cut cannot split a surrogate pair or a combined emoji.
    for (qsizetype taken = 0; taken < count; ++taken) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return { text, false };
        end = next;
    }
    // The text may have more code units than count and still hold no more than count clusters.
    // Nothing is cut then, and no ellipsis must follow.
    if (end >= text.size())
        return { text, false };
    return { text.left(end), true };
}

} // namespace

QString ToolHelper::extractDetail(const std::optional<QJsonObject>& input, const QString&, qsizetype maxLength,
                                  const QString& projectDir)
{
    if (!input)
        return QString();
    const QString separator = QStringLiteral(": ");
    // A negative limit becomes 0, so any text that is not empty is cut to nothing and "ls" shows
    // as ": ...".
    maxLength = std::max<qsizetype>(maxLength, 0);

    if (const auto path = jsonStringMember(*input, QLatin1StringView("file_path"))) {
        const QString clean = QDir::cleanPath(*path);
        // The closing slash keeps sibling folders apart: with the project "/w/app", the file
        // "/w/app2/x" does not start with "/w/app/" and counts as outside.
        const QString root = QDir::cleanPath(projectDir) + QLatin1Char('/');
        // Both sides are cleaned first, so "/w/app/../x" is compared as "/w/x". Relative paths
        // never count as outside, and without a project only the file name is shown.
        if (!projectDir.isEmpty() && QDir::isAbsolutePath(clean) && !clean.startsWith(root))
            return separator + clean;
        return separator + lastPathComponent(*path);
    }

    static constexpr std::array<QLatin1StringView, 3> textKeys {
        QLatin1StringView("command"), QLatin1StringView("pattern"), QLatin1StringView("query"),
    };
    // The order of the array is the priority when an input has several of these keys.
    for (QLatin1StringView key : textKeys) {
        if (const auto value = jsonStringMember(*input, key)) {
            const auto [cut, wasCut] = firstCharacters(*value, maxLength);
            // The dots come on top of the limit: "git status" cut to 3 gives ": git...".
            return separator + cut + (wasCut ? QStringLiteral("...") : QString());
        }
    }

    if (const auto url = jsonStringMember(*input, QLatin1StringView("url"))) {
        const QUrl parsed(*url);
        if (parsed.isValid() && !parsed.host().isEmpty())
            return separator + parsed.host();
        // A URL without a host is cut to the same limit but gets no dots.
        return separator + firstCharacters(*url, maxLength).first;
    }
    return QString();
}

QString ToolHelper::extractDetail(const std::optional<QString>& inputJson, const QString& tool, qsizetype maxLength,
                                  const QString& projectDir)
{
    if (!inputJson)
        return QString();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(inputJson->toUtf8(), &error);
    // Valid JSON with an array at the top is refused too, since there are no keys to look up in
    // it.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return QString();
    return extractDetail(std::optional<QJsonObject>(document.object()), tool, maxLength, projectDir);
}

QString ToolHelper::iconForTool(const QString& tool)
{
    static const QHash<QString, QString> symbols {
        { QStringLiteral("read"), QStringLiteral("doc.text") },
        { QStringLiteral("write"), QStringLiteral("doc.badge.plus") },
        { QStringLiteral("edit"), QStringLiteral("pencil") },
        { QStringLiteral("bash"), QStringLiteral("terminal") },
        { QStringLiteral("glob"), QStringLiteral("magnifyingglass") },
        { QStringLiteral("grep"), QStringLiteral("text.magnifyingglass") },
        { QStringLiteral("task"), QStringLiteral("person.2") },
        { QStringLiteral("webfetch"), QStringLiteral("globe") },
        { QStringLiteral("websearch"), QStringLiteral("magnifyingglass.circle") },
        { QStringLiteral("lsp"), QStringLiteral("chevron.left.forwardslash.chevron.right") },
        { QStringLiteral("notebookedit"), QStringLiteral("book") },
        { QStringLiteral("todoread"), QStringLiteral("checklist") },
        { QStringLiteral("todowrite"), QStringLiteral("checklist") },
    };
    // The table's keys are lower case, so the name has to be lowered before the lookup; a new
    // entry must follow suit.
    return symbols.value(tool.toLower(), QStringLiteral("wrench"));
}

} // namespace zelvio
