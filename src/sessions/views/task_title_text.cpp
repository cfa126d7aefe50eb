/*
 * Trims a title by moving two indexes inwards past spaces and tabs; a title of nothing but blanks
 * becomes an empty string.
 */
#include "sessions/views/task_title_text.h"

namespace zelvio {

QString trimSpacesAndTabs(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

} // namespace zelvio
