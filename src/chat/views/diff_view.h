#pragma once

#include "chat/chat_diff_hunk.h"

#include <QList>
#include <QRect>
#include <QString>

namespace zelvio {

struct AgentDiffData;
struct ChatPaintContext;
struct ChatStyle;

// One file edit drawn as a small unified diff: a header with the file's name and the counts
// of added and removed lines, then the numbered lines. More than 10 lines collapse to the
// first 5 and a "more" row until the header's chevron expands them. Lines wider than the
// card scroll sideways together (ChatPaintContext::diffScrollX) under the fixed header.
class DiffView {
public:
    static constexpr qsizetype kCollapsibleAbove = 10;
    static constexpr qsizetype kCollapsedLineCount = 5;

    struct Counts {
        qsizetype lines = 0;
        qsizetype additions = 0;
        qsizetype deletions = 0;
    };

    static Counts count(const QList<ChatDiffHunk>& hunks);
    // The same counts straight from an edit, without numbering its lines.
    static Counts count(const AgentDiffData& diff);
    static bool isCollapsible(qsizetype lineCount) { return lineCount > kCollapsibleAbove; }
    // The last non-empty "/"-separated part of `fileName`, or the whole name.
    static QString displayFileName(const QString& fileName);
    // How many lines are drawn.
    static qsizetype shownLineCount(qsizetype lineCount, bool isExpanded);

    static int height(const ChatStyle& style, qsizetype lineCount, bool isExpanded);
    // Draws (or, without a painter, lays out) the diff in `rect`'s width from its top; the
    // chevron becomes a DiffToggle target. Returns the height used.
    static int render(const ChatPaintContext& context, const QRect& rect, const QString& fileName,
                      const QList<ChatDiffHunk>& hunks, bool isNewFile, bool isExpanded);
};

// One numbered diff line: the number column (28 wide plus 4 of padding, or an empty 32), the
// marker and the content, on green or red for added and removed lines.
class ChatDiffLineView {
public:
    static int height(const ChatStyle& style);
    // The width the first `lineCount` lines need to be drawn whole.
    static int width(const ChatStyle& style, const QList<ChatDiffHunk>& hunks, qsizetype lineCount);
    static void paint(const ChatPaintContext& context, const QRect& rect, const ChatDiffLine& line);
    static QString marker(ChatDiffLine::LineType type);
};

} // namespace zelvio
