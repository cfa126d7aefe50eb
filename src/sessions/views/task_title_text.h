#pragma once

#include <QString>

namespace zelvio {

// A typed task title without its leading and trailing spaces and tabs. Spaces and tabs only:
// a title keeps any line break it was given.
QString trimSpacesAndTabs(const QString& text);

} // namespace zelvio
