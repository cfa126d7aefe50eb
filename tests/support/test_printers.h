#pragma once

// Readable QString values in GoogleTest failure messages ("\"text\"" instead of raw bytes).
// GoogleTest finds PrintTo through argument-dependent lookup.

#include <QString>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}
