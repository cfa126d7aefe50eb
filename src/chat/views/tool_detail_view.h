#pragma once

#include <QColor>
#include <QRect>
#include <QString>

namespace zelvio {

struct ChatPaintContext;
struct ChatStyle;
struct ToolDetailData;

// The card of a finished tool call with a summary: a header with the tool's symbol, name and
// result, then the main object of the call and, when known, where it looked.
class ToolDetailView {
public:
    // Symbol and colour by exact tool label: "Read", "Search", "Glob", "Web", "Fetch"; any
    // other label gets the grey wrench.
    static QString symbol(const QString& toolName);
    static QColor color(const ChatStyle& style, const QString& toolName);

    // Draws (or, without a painter, lays out) the card across `rect`'s width from its top.
    // Returns the height used.
    static int render(const ChatPaintContext& context, const QRect& rect, const ToolDetailData& data);
};

} // namespace zelvio
