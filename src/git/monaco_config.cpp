/*
 * Chooses an editor language for a file path and writes the editor's start options, and other
 * text, in forms that can stand inside a script. The language is looked up from the last extension
 * in a fixed table, with "plaintext" for everything else. The two escapers are not
 * interchangeable: jsonString brings its own double quotes, while escapeForTemplateLiteral leaves
 * the backquotes to the caller.
 */
#include "git/monaco_config.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>

namespace zelvio {

QString MonacoConfig::languageForFile(const QString& path)
{
    // Built once, on the first call. Extensions must be entered in lower case, because the lookup
    // lowers the file's extension first.
    static const QList<std::pair<QStringList, QString>> table {
        { { "swift" }, "swift" },
        { { "js", "jsx" }, "javascript" },
        { { "ts", "tsx" }, "typescript" },
        { { "py" }, "python" },
        { { "rb" }, "ruby" },
        { { "go" }, "go" },
        { { "rs" }, "rust" },
        { { "java" }, "java" },
        { { "kt", "kts" }, "kotlin" },
        { { "c", "h" }, "c" },
        { { "cpp", "cc", "cxx", "hpp" }, "cpp" },
        { { "cs" }, "csharp" },
        { { "php" }, "php" },
        { { "html", "htm" }, "html" },
        { { "css" }, "css" },
        { { "scss", "sass" }, "scss" },
        { { "json" }, "json" },
        { { "xml", "plist" }, "xml" },
        { { "yaml", "yml" }, "yaml" },
        { { "md", "markdown" }, "markdown" },
        { { "sql" }, "sql" },
        { { "sh", "bash", "zsh" }, "shell" },
        { { "dockerfile" }, "dockerfile" },
    };
    // Only the last path part counts, so the dot in "v1.2/README" is no extension and the file is
    // plaintext.
    const QString name = path.section(QLatin1Char('/'), -1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return QStringLiteral("plaintext");
    const QString extension = name.mid(dot + 1).toLower();
    for (const auto& [extensions, language] : table) {
        if (extensions.contains(extension))
            return language;
    }
    return QStringLiteral("plaintext");
}

QString MonacoConfig::jsonString() const
{
    // The two ids go into the page as script text: write them as JSON strings so an odd id
    // cannot end the literal early.
    auto quoted = [](const QString& text) {
        // QJsonDocument holds an array or an object, so the text goes in as a one-element array
        // and the brackets are cut off: ["c"] becomes "c".
        return QString::fromUtf8(QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact).chopped(1).mid(1));
    };
    auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
    return QStringLiteral("{\n    \"language\": %1,\n    \"theme\": %2,\n    \"lineNumbers\": %3,\n    \"minimap\": %4,\n"
                          "    \"readOnly\": %5,\n    \"fontSize\": %6\n}")
        .arg(quoted(language), quoted(theme), flag(lineNumbers), flag(minimap), flag(readOnly))
        .arg(fontSize);
}

QString escapeForTemplateLiteral(const QString& text)
{
    QString escaped = text;
    // Backslashes go first; later, the ones added before backquotes and dollar signs would be
    // doubled too.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('`'), QLatin1String("\\`"));
    // An unescaped "${" would start a substitution in the script.
    escaped.replace(QLatin1Char('$'), QLatin1String("\\$"));
    return escaped;
}

} // namespace zelvio
