#include "agents/claude/claude_retry_notice.h"

#include <QRegularExpression>
#include <QStringList>

namespace zelvio {

std::optional<QString> ClaudeRetryNotice::read(const QString& screen)
{
    // The glyph before it animates; the words after the attempt (a hint to interrupt, say)
    // are not part of it.
    static const QRegularExpression notice(QStringLiteral(
        "(\\p{L}[^\\n\\x{00B7}]*\\x{00B7}\\s*retrying in \\d+\\s*s\\s*\\x{00B7}\\s*attempt \\d+\\s*/\\s*\\d+)"));
    const QStringList lines = screen.split(QLatin1Char('\n'));
    // The indicator sits just above the input box: read from the bottom.
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QRegularExpressionMatch match = notice.match(*line);
        if (match.hasMatch())
            return match.captured(1).simplified();
    }
    return std::nullopt;
}

} // namespace zelvio
