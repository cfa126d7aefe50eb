#include "core/number_text.h"

#include <charconv>

namespace zelvio {

QString fixedPointText(double value, int decimals)
{
    // std::to_chars never reads the C library's locale, unlike snprintf after the
    // application has called setlocale(LC_ALL, "").
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc())
        return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace zelvio
