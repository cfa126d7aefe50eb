// Any text typed on someone else's behalf: without bracketed paste it holds no control
// character but TAB; with it, exactly one paste whose inside holds no escape and no control
// but TAB and CR, so nothing can end the paste early. A user's paste holds no escape and no
// control but TAB and CR either.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "terminal/outside_text.h"

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool isAllowedInside(char16_t unit, bool isBracketed)
{
    if (unit == u'\t' || (isBracketed && unit == u'\r'))
        return true;
    return unit >= 0x20 && !(unit >= 0x7f && unit <= 0x9f);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString start = QStringLiteral("\x1b[200~");
    const QString end = QStringLiteral("\x1b[201~");

    const QString plain = zelvio::outsideTextForTerminal(text, false);
    for (const QChar c : plain)
        check(isAllowedInside(c.unicode(), false));

    const QString pasted = zelvio::outsideTextForTerminal(text, true);
    check(pasted.startsWith(start) && pasted.endsWith(end) && pasted.size() >= start.size() + end.size());
    const QString inside = pasted.mid(start.size(), pasted.size() - start.size() - end.size());
    for (const QChar c : inside)
        check(isAllowedInside(c.unicode(), true));

    for (const QChar c : zelvio::pastedTextForTerminal(text))
        check(isAllowedInside(c.unicode(), true));
    return 0;
}
