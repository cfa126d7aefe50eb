/*
 * Lays out and paints a card in one static pass that keeps no state between calls. render() works
 * out the rectangles and total height first, then shapes the one-line texts and registers tooltips
 * for those that were cut, and paints last. It stops after the first stage when the context has
 * neither painter nor targets, and after the second when it has no painter. Measuring, pointing
 * and painting share the same geometry, so the height reported beforehand is the height drawn.
 */
#include "chat/views/tool_detail_view.h"

#include "chat/views/chat_paint_context.h"
#include "chat/views/chat_symbols.h"
#include "chat/views/chat_text.h"
#include "core/tool_detail_data.h"
#include "l10n/l10n.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace zelvio {
namespace {

constexpr qsizetype kMaxShownChars = 4000;
// Wrapping anywhere lets a long path without spaces break inside the card. The same flags must
// serve measuring and drawing, or the text would not fit the height kept for it.
constexpr int kTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextWrapAnywhere;

} // namespace

// The match is exact and case-sensitive: "Read" gets the document, "read" the wrench. color()
// tests the same labels separately, so a new label has to be added to both.
QString ToolDetailView::symbol(const QString& toolName)
{
    if (toolName == u"Read")
        return QStringLiteral("doc.text");
    if (toolName == u"Search")
        return QStringLiteral("magnifyingglass");
    if (toolName == u"Glob")
        return QStringLiteral("folder");
    if (toolName == u"Web")
        return QStringLiteral("globe");
    if (toolName == u"Fetch")
        return QStringLiteral("arrow.down.doc");
    return QStringLiteral("wrench");
}

QColor ToolDetailView::color(const ChatStyle& style, const QString& toolName)
{
    if (toolName == u"Read")
        return style.blue;
    if (toolName == u"Search")
        return style.orange;
    if (toolName == u"Glob")
        return style.purple;
    if (toolName == u"Web")
        return style.cyan;
    if (toolName == u"Fetch")
        return style.teal;
    return style.grey;
}

// Only the left, top and width of `rect` count; its height is ignored, so a caller can measure
// before it knows the height.
int ToolDetailView::render(const ChatPaintContext& context, const QRect& rect, const ToolDetailData& data)
{
    const ChatStyle& style = context.style;
    const QColor toolColor = color(style, data.toolName);
    const QString dot = L10n::lookup(QStringLiteral("·"));
    const QFontMetrics nameMetrics(style.mono11Semibold);
    const QFontMetrics resultMetrics(style.mono11Medium);
    const QFontMetrics captionMetrics(style.caption);
    const QFontMetrics primaryMetrics(style.mono12);
    const QFontMetrics secondaryMetrics(style.mono10);

    // The tallest of the three header fonts sets the height, and the 12 leaves 6 above and below
    // it. Font heights of 14, 14 and 13 give 26.
    const int headerHeight = std::max({ nameMetrics.height(), resultMetrics.height(), captionMetrics.height() }) + 12;
    const QRect headerRect(rect.left(), rect.top(), rect.width(), headerHeight);
    const int innerLeft = rect.left() + 10;
    // QRect::right() is the last pixel inside, so 1 is added to get the edge. For left 0 and width
    // 300 that gives 299 + 1 - 10 = 290, and an inner width of 280.
    const int innerRight = rect.right() + 1 - 10;
    const int innerWidth = std::max(0, innerRight - innerLeft);

    const int symbolSize = captionMetrics.height();
    const QRect symbolRect(innerLeft, headerRect.center().y() - symbolSize / 2, symbolSize, symbolSize);

    // Body: one middle-cut line of the primary information, then the wrapped secondary one.
    int y = headerRect.bottom() + 1 + 8;
    const QRect primaryRect(innerLeft, y, innerWidth, primaryMetrics.height());
    y = primaryRect.bottom() + 1;
    QRect secondaryRect;
    QString secondary;
    if (data.secondaryInfo) {
        secondary = displaySafeText(cutText(*data.secondaryInfo, kMaxShownChars));
        // The rectangle is far taller than the text can need, so only the width limits it, and the
        // width is kept at 1 or more for very narrow cards.
        const QRect bounds = secondaryMetrics.boundingRect(QRect(0, 0, std::max(1, innerWidth), 1'000'000), kTextFlags, secondary);
        // An empty secondary text that is present still takes one line.
        secondaryRect = QRect(innerLeft, y + 2, innerWidth, std::max(bounds.height(), secondaryMetrics.height()));
        y = secondaryRect.bottom() + 1;
    }
    // With a header of 26 and a primary line of 15 the total is 26 + 8 + 15 + 8 = 57. A secondary
    // text 24 high adds 2 + 24, making 83.
    const int total = y + 8 - rect.top();
    // Measuring needs no cut texts: they are shaped only to be drawn or pointed at.
    if (!context.painter && !context.targets)
        return total;

    // Header, left to right, each part cut to what is left of the width.
    int x = symbolRect.right() + 1 + 6;
    const QString name = displaySafeText(cutText(data.toolName, 200));
    const QString shownName = nameMetrics.elidedText(name, Qt::ElideRight, std::max(0, innerRight - x));
    const QRect nameRect(x, headerRect.top(), nameMetrics.horizontalAdvance(shownName), headerHeight);
    // The next part starts after the width really used by the name, not the width it was allowed.
    // A name that fills the row pushes x past innerRight, and the result's width is then clamped
    // to 0.
    x = nameRect.right() + 1 + 6;
    const QRect dotRect(x, headerRect.top(), captionMetrics.horizontalAdvance(dot), headerHeight);
    x = dotRect.right() + 1 + 6;
    const QString result = displaySafeText(cutText(data.resultInfo, 400));
    const QString shownResult = resultMetrics.elidedText(result, Qt::ElideRight, std::max(0, innerRight - x));
    const QRect resultRect(x, headerRect.top(), std::max(0, innerRight - x), headerHeight);
    // A tooltip is registered only where eliding changed the text, and it is given the full
    // original string.
    if (shownName != name)
        context.addTarget({ ChatHitTarget::Kind::ToolTip, nameRect, data.toolName, {} });
    if (shownResult != result)
        context.addTarget({ ChatHitTarget::Kind::ToolTip, resultRect, data.resultInfo, {} });
    const QString primary = displaySafeText(cutText(data.primaryInfo, kMaxShownChars));
    const QString shownPrimary = primaryMetrics.elidedText(primary, Qt::ElideMiddle, innerWidth);
    if (shownPrimary != primary)
        context.addTarget({ ChatHitTarget::Kind::ToolTip, primaryRect, data.primaryInfo, {} });
    if (!context.painter)
        return total;

    QPainter& painter = *context.painter;
    const QRectF frame(rect.left(), rect.top(), rect.width(), total);
    painter.save();
    QPainterPath outline;
    // The inset is half the 0.5 pen used for the border, so the stroke stays within the frame.
    outline.addRoundedRect(frame.adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
    painter.setClipPath(outline, Qt::IntersectClip);
    painter.fillRect(frame, ChatStyle::withAlpha(style.systemGrey, 0.15));
    painter.fillRect(headerRect, ChatStyle::withAlpha(style.systemGrey, 0.3));
    ChatSymbols::paint(painter, symbolRect, symbol(data.toolName), toolColor);
    painter.setFont(style.mono11Semibold);
    painter.setPen(style.secondary);
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownName);
    painter.setFont(style.caption);
    painter.drawText(dotRect, Qt::AlignLeft | Qt::AlignVCenter, dot);
    painter.setFont(style.mono11Medium);
    painter.setPen(toolColor);
    painter.drawText(resultRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownResult);
    painter.setFont(style.mono12);
    painter.setPen(style.primary);
    painter.drawText(primaryRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownPrimary);
    if (data.secondaryInfo) {
        painter.setFont(style.mono10);
        painter.setPen(style.secondary);
        painter.drawText(secondaryRect, kTextFlags, secondary);
    }
    // The clip must be gone before the border is drawn: it follows the same path as the stroke and
    // would cut off its outer half.
    painter.restore();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ChatStyle::withAlpha(style.systemGrey, 0.4), 0.5));
    painter.drawRoundedRect(frame.adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
    painter.restore();
    return total;
}

} // namespace zelvio
