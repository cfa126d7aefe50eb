/*
 * Finds the numbered menu in a terminal's text and turns an answer into the key to type. The text
 * is stripped of control sequences, searched from the bottom for an entry 1 and read downwards
 * from there; signature, submitEntry and keys build on that reading. Nothing is remembered, so a
 * key fits the screen it was worked out from and may mean something else once the menu changes.
 */
#include "agents/claude/claude_permission_menu.h"

#include <QRegularExpression>

namespace zelvio {

namespace {

const QString escapeKey = QString(QChar(27));

QString plainText(const QByteArray& screen)
{
    // Matches sequences such as ESC[1;32m. They must go before the lines are matched, because the
    // entry pattern starts at the line's beginning and a colour code before the number would hide
    // the entry.
    static const QRegularExpression controlSequence(QStringLiteral("\x1b\\[[0-9;?]*[A-Za-z]"));
    QString text = QString::fromUtf8(screen);
    text.remove(controlSequence);
    text.remove(QLatin1Char('\r'));
    return text;
}

bool isYes(const QString& label)
{
    // The whole label has to match, so "Yes, and don't ask again" is not taken for a plain yes.
    return label.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0;
}

bool keepsAllowing(const QString& label)
{
    if (!label.startsWith(QLatin1String("Yes,"), Qt::CaseInsensitive))
        return false;
    // "Yes, and switch to auto mode" changes how every later call is decided: never an answer
    // to one prompt.
    if (label.contains(QLatin1String("mode"), Qt::CaseInsensitive) || label.contains(QLatin1String("bypass"), Qt::CaseInsensitive))
        return false;
    for (const char* phrase : { "always", "don't ask again", "do not ask again", "allow all" }) {
        if (label.contains(QLatin1String(phrase), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

const QRegularExpression& entryPattern()
{
    // An optional pointer sign, one digit, a dot, a space and the label without trailing blanks. A
    // line starting with "10." is no entry, as a single digit must stand before the dot.
    static const QRegularExpression entry(QStringLiteral("^\\s*(?:[\\x{276F}\\x{203A}>]\\s*)?(\\d)\\.\\s+(\\S.*?)\\s*$"));
    return entry;
}

// The line where the last menu's first entry is; -1 when there is none.
qsizetype firstEntryLine(const QStringList& lines)
{
    // Searched upwards, so an older menu further up the screen is passed over.
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QRegularExpressionMatch match = entryPattern().match(lines.at(i));
        if (match.hasMatch() && match.captured(1) == QLatin1String("1"))
            return i;
    }
    return -1;
}

} // namespace

QList<ClaudePermissionMenu::Option> ClaudePermissionMenu::options(const QByteArray& screen)
{
    const QRegularExpression& entry = entryPattern();
    const QStringList lines = plainText(screen).split(QLatin1Char('\n'));
    const qsizetype first = firstEntryLine(lines);
    QList<Option> menu;
    if (first < 0)
        return menu;
    for (qsizetype i = first; i < lines.size(); ++i) {
        const QString line = lines.at(i).trimmed();
        const QRegularExpressionMatch match = entry.match(lines.at(i));
        // The number must be the next in order. The first line found is entry 1 and always passes,
        // so menu.last() below has an entry to extend. After entries 1 and 2, a line "5. x" is
        // joined to entry 2.
        if (match.hasMatch() && match.captured(1).toInt() == menu.size() + 1) {
            menu.append(Option { match.captured(1).toInt(), match.captured(2) });
            continue;
        }
        // A blank line or a footer ends the menu; other lines continue the entry above.
        if (line.isEmpty() || line.contains(QLatin1String("esc to"), Qt::CaseInsensitive))
            break;
        menu.last().label += QLatin1Char(' ') + line;
    }
    return menu;
}

QString ClaudePermissionMenu::signature(const QByteArray& screen)
{
    const QList<Option> menu = options(screen);
    if (menu.isEmpty())
        return {};
    const QStringList lines = plainText(screen).split(QLatin1Char('\n'));
    QString heading;
    // The nearest non-blank line above entry 1 tells apart prompts that offer the same entries.
    for (qsizetype i = firstEntryLine(lines) - 1; i >= 0 && heading.isEmpty(); --i)
        heading = lines.at(i).trimmed();
    QStringList parts { heading };
    for (const Option& option : menu)
        parts << option.label;
    return parts.join(QLatin1Char('\n'));
}

std::optional<int> ClaudePermissionMenu::submitEntry(const QByteArray& screen)
{
    for (const Option& option : options(screen)) {
        if (option.label.startsWith(QLatin1String("Submit"), Qt::CaseInsensitive))
            return option.number;
    }
    return std::nullopt;
}

QString ClaudePermissionMenu::keys(const QByteArray& screen, Answer answer)
{
    // Decided before the screen is read, so a refusal works even when no menu can be made out.
    if (answer == Answer::Deny)
        return escapeKey;
    const QList<Option> menu = options(screen);
    if (answer == Answer::AllowAlways) {
        for (const Option& option : menu) {
            if (keepsAllowing(option.label))
                return QString::number(option.number);
        }
    }
    // Also reached for AllowAlways when no entry keeps allowing. With "1. Yes", "2. Yes, and don't
    // ask again" and "3. No", AllowAlways has already returned "2" and AllowOnce gives "1" here.
    for (const Option& option : menu) {
        if (isYes(option.label))
            return QString::number(option.number);
    }
    return QStringLiteral("1");
}

} // namespace zelvio
