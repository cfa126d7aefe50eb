#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

namespace zelvio {

// The short detail shown after a tool's name in its transcript entry, and the symbol of its
// card. Stateless and pure; callable from any thread.
class ToolHelper {
public:
    // ": " and the file name of "file_path"; else ": " and "command", "pattern" or "query"
    // (the first that is text), cut to `maxLength` characters with "..." when longer; else
    // ": " and the host of "url" (or its first `maxLength` characters when it has no host);
    // else "". Characters are user-perceived ones, so a cut never splits one. `tool` is not
    // read: the keys decide.
    // A file outside `projectDir` (when given) shows its whole path: its name alone would read
    // as a file of the project.
    static QString extractDetail(const std::optional<QJsonObject>& input, const QString& tool, qsizetype maxLength,
                                 const QString& projectDir = {});
    // The same for the input's JSON text; "" when it is absent or not a JSON object.
    static QString extractDetail(const std::optional<QString>& inputJson, const QString& tool, qsizetype maxLength,
                                 const QString& projectDir = {});

    // The symbol name of the tool's card, chosen by the lower-cased name; "wrench" for tools
    // we do not know.
    static QString iconForTool(const QString& tool);
};

} // namespace zelvio
