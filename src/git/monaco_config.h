#pragma once

#include <QString>

namespace zelvio {

// The options the web code editor is started with.
struct MonacoConfig {
    QString language = QStringLiteral("plaintext");
    QString theme = QStringLiteral("vs-dark");
    bool lineNumbers = true;
    bool minimap = false;
    bool readOnly = true;
    qint64 fontSize = 13;

    // The editor language of a file, by its extension ("main.SWIFT" → "swift").
    static QString languageForFile(const QString& path);
    // The options as the page's initEditor() takes them: a JSON object, one member a line.
    QString jsonString() const;

    bool operator==(const MonacoConfig&) const = default;
};

// `text` ready to stand between backquotes in a script: backslashes, backquotes and dollar
// signs escaped, in that order, and nothing else changed.
QString escapeForTemplateLiteral(const QString& text);

} // namespace zelvio
