#pragma once

#include "chat/chat_diff_hunk.h"
#include "state/chat_message.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>

class QFont;
class QTextDocument;

namespace zelvio {

struct ChatPaintContext;
struct ChatStyle;

// Laid-out prompts and replies and numbered diffs, kept for the rows drawn most recently:
// laying out markdown and numbering a long diff are the costliest parts of a row, and a
// transcript may hold thousands of them.
class ChatDocumentCache {
public:
    explicit ChatDocumentCache(qsizetype capacity = 200);
    ~ChatDocumentCache();

    // A reply too long to lay out as markdown within a frame comes back as plain text first;
    // a worker lays its markdown out at `textWidth`, and `onDocumentReplaced` tells when the
    // cache holds that instead.
    std::shared_ptr<QTextDocument> document(const ChatMessage& message, const QFont& font, const QColor& linkColor,
                                            int textWidth = -1);
    std::function<void(const QString& messageId)> onDocumentReplaced;
    // The entry's diff as numbered hunks; empty without a diff.
    std::shared_ptr<const QList<ChatDiffHunk>> hunks(const ChatMessage& message);
    void clear();

private:
    struct Entry {
        std::shared_ptr<QTextDocument> document;
        quint64 lastUse = 0;
    };
    void layOutMarkdownLater(const QString& key, const ChatMessage& message, const QFont& font, const QColor& linkColor,
                             int textWidth);
    struct DiffEntry {
        AgentDiffData diff;
        std::shared_ptr<const QList<ChatDiffHunk>> hunks;
        quint64 lastUse = 0;
    };
    template<typename Table>
    void evictOldest(Table& table);

    qsizetype m_capacity;
    quint64 m_uses = 0;
    QHash<QString, Entry> m_entries;
    QHash<QString, DiffEntry> m_diffs;
    // Receives the worker's documents on the cache's thread; gone with the cache, and with it
    // any document still on its way.
    std::unique_ptr<QObject> m_receiver;
    // Last: it joins its thread before the rest goes.
    std::unique_ptr<QThreadPool> m_markdownWorker;
};

// One transcript entry, drawn by its kind: prompts as blue bubbles on the right, replies as
// grey bubbles on the left, tool calls as a card (a running spinner, then the diff, the detail
// card or the finished symbol), status, information and permission lines as pills, and the
// thinking indicator as three pulsing dots. Every entry but the thinking one carries its time.
class SharedChatBubbleView {
public:
    // The transcript's column: at most this wide, padded on both sides, centred.
    static constexpr int kMaxColumnWidth = 700;
    static constexpr int kColumnPadding = 12;

    static QRect columnRect(const QRect& rowRect);

    // Draws (or, without a painter, lays out) `message` in `column` from its top and returns
    // the height used. Prompts and replies take their laid-out text from `documents`.
    static int render(const ChatPaintContext& context, const QRect& column, const ChatMessage& message,
                      bool isDiffExpanded, ChatDocumentCache& documents);
    // The height `render` will give, estimated without laying out the text of a prompt or a
    // reply (exact for every other kind): cheap enough for thousands of rows at once.
    static int estimateHeight(const ChatStyle& style, const QRect& column, const ChatMessage& message,
                              bool isDiffExpanded, ChatDocumentCache& documents);

    // The entry's time as the user's locale writes hours and minutes.
    static QString timeLabel(const QDateTime& timestamp);
};

// Under a prompt: a clock while sending, one tick once sent, two overlapping blue ticks once
// delivered.
class SharedMessageStatusIndicator {
public:
    static int width(MessageStatus status);
    static void paint(const ChatPaintContext& context, const QRect& rect, MessageStatus status);
};

// Three dots that grow and brighten in turn, 0.2 seconds apart, from when the entry appeared.
class SharedThinkingIndicatorView {
public:
    static QSize size();
    static void paint(const ChatPaintContext& context, const QPoint& topLeft);
    // Scale and opacity of the dot at `position` (0, 1, 2) `elapsedMs` after it appeared.
    static std::pair<double, double> dotState(int position, qint64 elapsedMs);
};

} // namespace zelvio
