/*
 * Copies text one UTF-16 unit at a time, leaving out control characters.
 */
#include "sessions/pty/outside_text.h"

namespace zelvio {

namespace {

bool isDroppedControl(char16_t unit)
{
    if (unit == u'\t' || unit == u'\n')
        return false;
    return unit < 0x20 || (unit >= 0x7f && unit <= 0x9f);
}

} // namespace

QString outsideTextForTerminal(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar character : text) {
        // A CR is dropped, not converted: "a\r\nb" comes out as "a\nb".
        if (!isDroppedControl(character.unicode()))
            result.append(character);
    }
    return result;
}

} // namespace zelvio
