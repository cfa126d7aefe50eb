#include "agents/claude/claude_pasted_text.h"

#include <QRegularExpression>

namespace zelvio {

QString claudePromptAsGiven(const QString& prompt)
{
    static const QRegularExpression block(
        QStringLiteral("<pasted_content id=\"(\\w+)\">\n?([\\s\\S]*?)\n?</pasted_content id=\"\\1\">"));
    // A paste that ends in a line feed leaves it at the end of the prompt, where Return
    // could never have put it.
    auto withoutTrailingLineFeeds = [](QString text) {
        while (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        return text;
    };
    if (!prompt.contains(QLatin1StringView("<pasted_content id=\"")))
        return withoutTrailingLineFeeds(prompt);
    QString result;
    qsizetype last = 0;
    QRegularExpressionMatchIterator matches = block.globalMatch(prompt);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        QString before = prompt.mid(last, match.capturedStart() - last);
        if (result.isEmpty() && before.trimmed().isEmpty())
            before.clear();
        result += before + match.captured(2);
        last = match.capturedEnd();
    }
    return withoutTrailingLineFeeds(result + prompt.mid(last));
}

} // namespace zelvio
