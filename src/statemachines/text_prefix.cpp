/*
 * Cuts text at grapheme boundaries and writes moments in fixed UTC or local patterns; each
 * function stands alone and keeps no state.
 */
#include "statemachines/text_prefix.h"

#include <QTextBoundaryFinder>
#include <QTimeZone>

namespace zelvio {

QString firstCharacters(const QString& text, int count)
{
    if (count <= 0)
        return QString();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int taken = 0;
    while (finder.toNextBoundary() != -1) {
        // For "abc" and count 2 the second boundary is at 2, giving "ab".
        if (++taken == count)
            return text.left(finder.position());
    }
    return text;
}

QString utcDateDescription(const QDateTime& moment)
{
    return moment.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
}

QString localTimeOfDay(const QDateTime& moment)
{
    return moment.toLocalTime().toString(QStringLiteral("HH:mm:ss.zzz"));
}

} // namespace zelvio
