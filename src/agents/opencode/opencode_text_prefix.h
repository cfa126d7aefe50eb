#pragma once

#include <QString>

namespace zelvio {

// The first `count` user-perceived characters of `text` (grapheme clusters, so an emoji or
// an accented letter is never cut in half); the whole text when it is not longer.
QString leadingCharacters(const QString& text, int count);

// Whether `text` has more than `count` user-perceived characters.
bool isLongerThan(const QString& text, int count);

} // namespace zelvio
