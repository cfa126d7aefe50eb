#include "terminal/outside_text.h"

namespace zelvio {

namespace {

bool isDroppedControl(char16_t unit)
{
    if (unit == u'\t')
        return false;
    return unit < 0x20 || (unit >= 0x7f && unit <= 0x9f);
}

// Removes the paste marks until none is left: taking one out may join the pieces of another.
void removePasteMarks(QString& text)
{
    static const QString marks[] = { QStringLiteral("\x1b[200~"), QStringLiteral("\x1b[201~") };
    for (bool removed = true; removed;) {
        removed = false;
        for (const QString& mark : marks) {
            if (text.contains(mark)) {
                text.remove(mark);
                removed = true;
            }
        }
    }
}

} // namespace

QString pastedTextForTerminal(const QString& text)
{
    QString source = text;
    removePasteMarks(source);
    QString result;
    result.reserve(source.size());
    for (qsizetype i = 0; i < source.size(); ++i) {
        const char16_t unit = source.at(i).unicode();
        if (unit == u'\r' || unit == u'\n') {
            if (unit == u'\r' && i + 1 < source.size() && source.at(i + 1) == QLatin1Char('\n'))
                ++i;
            result += QLatin1Char('\r');
            continue;
        }
        if (!isDroppedControl(unit))
            result += source.at(i);
    }
    return result;
}

QString outsideTextForTerminal(const QString& text, bool isBracketedPasteEnabled)
{
    // An end mark inside the text would end the paste early and let the rest act as keys.
    QString source = text;
    if (isBracketedPasteEnabled)
        source.remove(QStringLiteral("\x1b[201~"));
    const QChar lineBreak = isBracketedPasteEnabled ? QLatin1Char('\r') : QLatin1Char(' ');

    QString result;
    result.reserve(source.size() + 12);
    if (isBracketedPasteEnabled)
        result += QStringLiteral("\x1b[200~");
    for (qsizetype i = 0; i < source.size(); ++i) {
        const char16_t unit = source.at(i).unicode();
        if (unit == u'\r' || unit == u'\n') {
            if (unit == u'\r' && i + 1 < source.size() && source.at(i + 1) == QLatin1Char('\n'))
                ++i;   // CR LF is one line break
            result += lineBreak;
            continue;
        }
        if (!isDroppedControl(unit))
            result += source.at(i);
    }
    if (isBracketedPasteEnabled)
        result += QStringLiteral("\x1b[201~");
    return result;
}

} // namespace zelvio
