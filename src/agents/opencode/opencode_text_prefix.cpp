#include "agents/opencode/opencode_text_prefix.h"

#include <QTextBoundaryFinder>

namespace zelvio {

namespace {

// The end of the first `count` grapheme clusters, or -1 when the text has no more than that.
qsizetype endOfLeading(const QString& text, int count)
{
    // Every cluster holds at least one code unit: a text this short cannot be longer.
    if (text.size() <= count)
        return -1;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int seen = 0; seen < count; ++seen) {
        end = finder.toNextBoundary();
        if (end < 0)
            return -1;
    }
    return end < text.size() ? end : -1;
}

} // namespace

QString leadingCharacters(const QString& text, int count)
{
    const qsizetype end = endOfLeading(text, count);
    return end < 0 ? text : text.left(end);
}

bool isLongerThan(const QString& text, int count)
{
    return endOfLeading(text, count) >= 0;
}

} // namespace zelvio
