#pragma once

#include <QString>

namespace zelvio {

// The last component of a slash-separated path: the text after the last "/", trailing
// slashes ignored. "" stays "", and a path of slashes only gives "/".
QString lastPathComponent(const QString& path);

// A path with the user's home folder written as "~".
QString tildePath(const QString& path);

} // namespace zelvio
