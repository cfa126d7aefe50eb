#pragma once

#include <QDateTime>
#include <QString>

namespace zelvio {

// The first `count` user-perceived characters (grapheme clusters) of `text`; the whole text
// when it is shorter, so an emoji or an accented letter is never cut in half.
QString firstCharacters(const QString& text, int count);

// A moment as "2025-03-01 14:02:07 +0000" (UTC, to the second), the form the history
// exports and the context dump use.
QString utcDateDescription(const QDateTime& moment);

// A moment as "HH:mm:ss.SSS" in local time, the form of the ignored-event exports.
QString localTimeOfDay(const QDateTime& moment);

} // namespace zelvio
