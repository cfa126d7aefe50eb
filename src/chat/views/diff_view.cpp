/*
 * Measures and paints one file edit as a card: a header, the diff lines, and a row for the hidden
 * lines when collapsed. Line totals from count() pass through shownLineCount() and height(), and
 * render() uses the same helpers, so a height measured beforehand matches the drawn card. render()
 * computes its layout and registers hit targets first, and goes on to paint only when the context
 * carries a painter. The line view supplies row height, widest width and the painting of single
 * rows; nothing is kept between calls.
 */
#include "chat/views/diff_view.h"

#include "chat/views/chat_paint_context.h"
#include "chat/views/chat_symbols.h"
#include "chat/views/chat_text.h"
#include "core/agent_diff_data.h"
#include "l10n/l10n.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace zelvio {
namespace {

constexpr int kHeaderPadX = 10;
constexpr int kHeaderPadY = 8;
constexpr int kMorePadY = 6;
// Diff lines are drawn up to this many characters; the rest would only be clipped.
constexpr qsizetype kMaxLineChars = 2000;

// Takes the taller of the name's font and caption2 and pads it above and below: 16 and 13 give 16
// + 2 * 8 = 32. height() and render() both use it, which keeps the first line at the same offset
// in each.
int headerHeight(const ChatStyle& style)
{
    QFont medium = style.caption;
    medium.setWeight(QFont::Medium);
    return std::max(QFontMetrics(medium).height(), QFontMetrics(style.caption2).height()) + 2 * kHeaderPadY;
}

int moreRowHeight(const ChatStyle& style)
{
    return QFontMetrics(style.caption2).height() + 2 * kMorePadY;
}

QString countText(QChar sign, qsizetype count)
{
    return sign + QString::number(count);
}

} // namespace

DiffView::Counts DiffView::count(const QList<ChatDiffHunk>& hunks)
{
    // Context lines enter only `lines`: 3 context, 2 added and 1 removed give 6, 2 and 1. The
    // total runs across hunks, as does the line index in render().
    Counts counts;
    for (const ChatDiffHunk& hunk : hunks) {
        counts.lines += hunk.lines.size();
        for (const ChatDiffLine& line : hunk.lines) {
            if (line.type == ChatDiffLine::LineType::Addition)
                ++counts.additions;
            else if (line.type == ChatDiffLine::LineType::Deletion)
                ++counts.deletions;
        }
    }
    return counts;
}

// toolCard() measures with this total and draws with the one from numbered hunks, so both
// overloads must agree on it, or a row would change height between measuring and drawing.
DiffView::Counts DiffView::count(const AgentDiffData& diff)
{
    Counts counts;
    for (const AgentDiffHunk& hunk : diff.hunks) {
        // Every stored line becomes one drawn line: its patch text always has its marker.
        counts.lines += hunk.lines.size();
        for (const AgentDiffLine& line : hunk.lines) {
            if (line.type == AgentDiffLine::LineType::Addition)
                ++counts.additions;
            else if (line.type == AgentDiffLine::LineType::Deletion)
                ++counts.deletions;
        }
    }
    return counts;
}

QString DiffView::displayFileName(const QString& fileName)
{
    // Skipping empty parts makes "src/app/" give "app" rather than an empty name; a name of
    // slashes alone leaves no parts and comes back as it is.
    const QStringList parts = fileName.split(u'/', Qt::SkipEmptyParts);
    return parts.isEmpty() ? fileName : parts.last();
}

qsizetype DiffView::shownLineCount(qsizetype lineCount, bool isExpanded)
{
    if (isCollapsible(lineCount) && !isExpanded)
        return kCollapsedLineCount;
    return lineCount;
}

int DiffView::height(const ChatStyle& style, qsizetype lineCount, bool isExpanded)
{
    const bool collapsed = isCollapsible(lineCount) && !isExpanded;
    // Summed in 64 bits, since a huge line count times the row height can exceed an int before the
    // cap below applies. With a header of 32, rows of 15 and a more row of 25, 12 lines take 32 +
    // 75 + 25 = 132 collapsed and 32 + 180 = 212 expanded.
    qint64 total = headerHeight(style) + qint64(shownLineCount(lineCount, isExpanded)) * ChatDiffLineView::height(style);
    if (collapsed)
        total += moreRowHeight(style);
    // A row taller than this cannot be scrolled through by a list view anyway.
    return int(std::min<qint64>(total, 10'000'000));
}

int DiffView::render(const ChatPaintContext& context, const QRect& rect, const QString& fileName,
                     const QList<ChatDiffHunk>& hunks, bool isNewFile, bool isExpanded)
{
    const ChatStyle& style = context.style;
    const Counts counts = count(hunks);
    const bool collapsible = isCollapsible(counts.lines);
    const bool collapsed = collapsible && !isExpanded;
    // The height comes from the content; of `rect` only the left, top and width are read, so
    // callers may pass a height of zero.
    const int total = height(style, counts.lines, isExpanded);
    const QRect frame(rect.left(), rect.top(), rect.width(), total);
    const int header = headerHeight(style);
    const QRect headerRect(frame.left(), frame.top(), frame.width(), header);

    QFont nameFont = style.caption;
    nameFont.setWeight(QFont::Medium);
    QFont countFont = style.caption2;
    countFont.setWeight(QFont::Medium);
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics countMetrics(countFont);
    const int symbolSize = QFontMetrics(style.caption).height();

    // Header, right to left: chevron, counts; then symbol and name fill what is left.
    int right = headerRect.right() - kHeaderPadX + 1;
    QRect chevronRect;
    if (collapsible) {
        const int side = QFontMetrics(style.caption2).height();
        chevronRect = QRect(right - side, headerRect.center().y() - side / 2, side, side);
        right = chevronRect.left() - 6;
        // A larger target than the glyph, so the chevron is easy to hit.
        context.addTarget({ ChatHitTarget::Kind::DiffToggle, chevronRect.adjusted(-6, -6, 6, 6), {}, {} });
    }
    // A zero count becomes an empty string of zero width, so it takes no room and the gap of 4
    // appears only between two visible counts.
    const QString minus = counts.deletions > 0 ? countText(u'-', counts.deletions) : QString();
    const QString plus = counts.additions > 0 ? countText(u'+', counts.additions) : QString();
    const int minusWidth = minus.isEmpty() ? 0 : countMetrics.horizontalAdvance(minus);
    const int plusWidth = plus.isEmpty() ? 0 : countMetrics.horizontalAdvance(plus);
    const QRect minusRect(right - minusWidth, headerRect.top(), minusWidth, header);
    right -= minusWidth + (minusWidth > 0 && plusWidth > 0 ? 4 : 0);
    const QRect plusRect(right - plusWidth, headerRect.top(), plusWidth, header);
    right -= plusWidth;

    const QRect symbolRect(headerRect.left() + kHeaderPadX, headerRect.center().y() - symbolSize / 2, symbolSize,
                           symbolSize);
    const int nameLeft = symbolRect.right() + 1 + 6;
    const QRect nameRect(nameLeft, headerRect.top(), std::max(0, right - 6 - nameLeft), header);
    const QString name = displaySafeText(displayFileName(fileName));
    const QString shownName = nameMetrics.elidedText(name, Qt::ElideMiddle, nameRect.width());
    // The full path is offered when the name was elided or is only part of it: "src/a.cpp" gets a
    // tooltip, a bare "a.cpp" that fits gets none.
    if (shownName != name || fileName.size() > name.size())
        context.addTarget({ ChatHitTarget::Kind::ToolTip, nameRect, fileName, {} });

    // Lines longer than the card scroll sideways, all together, under a fixed header.
    const int lineHeight = ChatDiffLineView::height(style);
    const qsizetype shown = shownLineCount(counts.lines, isExpanded);
    const int linesTop = headerRect.bottom() + 1;
    // Rows are at least as wide as the card, so their green and red reach its edge. A widest line
    // of 420 in a card of 300 gives a range of 120, and an offset of 150 from the context is held
    // to 120.
    const int linesWidth = std::max(frame.width(), ChatDiffLineView::width(style, hunks, shown));
    const int scrollRange = linesWidth - frame.width();
    const int scrollX = std::clamp(context.diffScrollX, 0, scrollRange);
    if (scrollRange > 0) {
        context.addTarget({ ChatHitTarget::Kind::DiffLines, QRect(frame.left(), linesTop, frame.width(), int(shown) * lineHeight),
                            {}, {}, scrollRange });
    }

    if (!context.painter)
        return total;
    QPainter& painter = *context.painter;
    painter.save();
    QPainterPath outline;
    outline.addRoundedRect(QRectF(frame).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
    // Intersecting keeps a clip already set on the painter. This one rounds the corners of the
    // fills and cuts off lines shifted sideways beyond the card.
    painter.setClipPath(outline, Qt::IntersectClip);
    painter.fillRect(frame, ChatStyle::withAlpha(style.systemGrey, 0.15));
    painter.fillRect(headerRect, ChatStyle::withAlpha(style.systemGrey, 0.3));

    ChatSymbols::paint(painter, symbolRect, isNewFile ? QStringLiteral("doc.badge.plus") : QStringLiteral("doc.badge.ellipsis"),
                       isNewFile ? style.green : style.blue);
    painter.setPen(style.primary);
    painter.setFont(nameFont);
    painter.drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownName);
    painter.setFont(countFont);
    if (!plus.isEmpty()) {
        painter.setPen(style.green);
        painter.drawText(plusRect, Qt::AlignLeft | Qt::AlignVCenter, plus);
    }
    if (!minus.isEmpty()) {
        painter.setPen(style.red);
        painter.drawText(minusRect, Qt::AlignLeft | Qt::AlignVCenter, minus);
    }
    if (collapsible)
        ChatSymbols::paint(painter, chevronRect, isExpanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"),
                           style.secondary);

    // Lines: only those inside the clip are drawn, so an expanded diff of thousands of lines
    // costs what is on screen.
    const QRect clip = context.exposed;
    qsizetype first = 0;
    qsizetype last = shown;
    if (!clip.isEmpty()) {
        first = std::clamp<qsizetype>((clip.top() - linesTop) / lineHeight, 0, shown);
        last = std::clamp<qsizetype>((clip.bottom() - linesTop) / lineHeight + 1, 0, shown);
    }
    qsizetype at = 0;
    for (const ChatDiffHunk& hunk : hunks) {
        if (at >= last)
            break;
        // `at` counts lines across hunks. A hunk that ends before the first visible line is
        // skipped by its size, without walking its lines.
        if (at + hunk.lines.size() <= first) {
            at += hunk.lines.size();
            continue;
        }
        for (const ChatDiffLine& line : hunk.lines) {
            if (at >= last)
                break;
            if (at >= first)
                ChatDiffLineView::paint(context, QRect(frame.left() - scrollX, linesTop + int(at) * lineHeight, linesWidth, lineHeight),
                                        line);
            ++at;
        }
    }
    if (collapsed) {
        // Placed at the frame's left without scrollX, so it stays put when the lines scroll; of 12
        // lines it announces 12 - 5 = 7.
        const QRect moreRect(frame.left(), linesTop + int(shown) * lineHeight, frame.width(), moreRowHeight(style));
        painter.fillRect(moreRect, ChatStyle::withAlpha(style.systemGrey, 0.3 * 0.5));
        painter.setPen(style.secondary);
        painter.setFont(style.caption2);
        painter.drawText(moreRect, Qt::AlignCenter, L10n::linesMore(counts.lines - kCollapsedLineCount));
    }
    // Drops the rounded clip before the border, which would otherwise be cut along the same curve.
    // The 0.25 inset is half the 0.5 pen, so the stroke stays inside the frame.
    painter.restore();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ChatStyle::withAlpha(style.systemGrey, 0.4), 0.5));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(frame).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
    painter.restore();
    return total;
}

int ChatDiffLineView::width(const ChatStyle& style, const QList<ChatDiffHunk>& hunks, qsizetype lineCount)
{
    // The content is monospaced: the line with the most characters is the widest. Tabs
    // count as the eight columns they expand to at most.
    qsizetype widest = 0;
    const ChatDiffLine* widestLine = nullptr;
    qsizetype at = 0;
    for (const ChatDiffHunk& hunk : hunks) {
        for (const ChatDiffLine& line : hunk.lines) {
            if (at++ >= lineCount)
                break;
            // A tab is already one character, so 7 more make eight columns: 10 characters with 2
            // tabs count as 24. This cheap count picks one candidate, and only that line is
            // measured with the font.
            const qsizetype columns = std::min(line.content.size(), kMaxLineChars) + 7 * line.content.count(u'\t');
            if (columns > widest) {
                widest = columns;
                widestLine = &line;
            }
        }
    }
    // No lines, or only empty ones, need no width; render() then falls back to the card's own.
    if (!widestLine)
        return 0;
    const QFontMetrics metrics(style.mono11);
    // Cut, cleaned and measured with the same font and tab handling as in paint(), so the width
    // found here is the width drawn there.
    const QString content = displaySafeText(cutText(widestLine->content, kMaxLineChars));
    const int contentWidth = metrics.boundingRect(QRect(0, 0, 1'000'000, metrics.height()),
                                                  Qt::AlignLeft | Qt::TextSingleLine | Qt::TextExpandTabs, content).width();
    // The inset of 6 on both sides, and 44 before the content: 28 for the number, 4 of padding, 12
    // for the marker. Content of 300 needs 356. paint() repeats these numbers, so change them
    // together.
    return 6 + 44 + contentWidth + 6;
}

int ChatDiffLineView::height(const ChatStyle& style)
{
    // The 2 is the pixel paint() takes off above and below the text.
    return QFontMetrics(style.mono11).height() + 2;
}

QString ChatDiffLineView::marker(ChatDiffLine::LineType type)
{
    switch (type) {
    case ChatDiffLine::LineType::Addition:
        return QStringLiteral("+");
    case ChatDiffLine::LineType::Deletion:
        return QStringLiteral("-");
    case ChatDiffLine::LineType::Context:
        break;
    }
    return QStringLiteral(" ");
}

void ChatDiffLineView::paint(const ChatPaintContext& context, const QRect& rect, const ChatDiffLine& line)
{
    if (!context.painter)
        return;
    const ChatStyle& style = context.style;
    QPainter& painter = *context.painter;
    QColor textColor = style.secondary;
    if (line.type == ChatDiffLine::LineType::Addition) {
        painter.fillRect(rect, ChatStyle::withAlpha(style.green, 0.15));
        textColor = style.diffAdditionText;
    } else if (line.type == ChatDiffLine::LineType::Deletion) {
        painter.fillRect(rect, ChatStyle::withAlpha(style.red, 0.15));
        textColor = style.diffDeletionText;
    }
    const QRect inner = rect.adjusted(6, 1, -6, -1);
    // A line without a number leaves the column empty; marker and content keep their fixed
    // offsets, so the columns stay aligned.
    if (line.lineNumber) {
        painter.setPen(style.secondary);
        painter.setFont(style.mono10);
        painter.drawText(QRect(inner.left(), inner.top(), 28, inner.height()), Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(*line.lineNumber));
    }
    painter.setPen(textColor);
    painter.setFont(style.mono11);
    painter.drawText(QRect(inner.left() + 32, inner.top(), 12, inner.height()), Qt::AlignCenter, marker(line.type));
    const QString content = line.content.isEmpty() ? QStringLiteral(" ")
                                                    : displaySafeText(cutText(line.content, kMaxLineChars));
    const QRect contentRect(inner.left() + 44, inner.top(), std::max(0, inner.right() + 1 - (inner.left() + 44)), inner.height());
    painter.drawText(contentRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextExpandTabs, content);
}

} // namespace zelvio
