#pragma once

#include "state/chat_message.h"
#include "state/transcript_shape.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>
#include <QHash>
#include <QSet>
#include <QUuid>

namespace zelvio {

class AppState;

// One session's transcript as a list model, kept in step with the application state. A
// change of the session's snapshot is applied as the smallest edit that explains it: rows
// whose entry changed under the same id change in place (a tool call that completes keeps its
// row), new rows are inserted and gone ones removed, so views keep their scroll position and
// per-row caches.
class ChatTranscriptModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { IdRole = Qt::UserRole + 1, KindRole, IsCompleteRole };

    // What a view may cache for one row; reset whenever the row's entry changes.
    struct RowCache {
        // Names what the row shows: a new stamp on every reset, unique among all rows, so a
        // view can key pictures of rows by it.
        quint64 stamp = nextStamp();
        int width = -1;
        int height = 0;
        // False while `height` is an estimate made without laying the row's text out.
        bool isExact = false;
        // When the row appeared, on the model's clock: the thinking dots start from here.
        qint64 shownAtMs = 0;
        // When a tool call on this row completed, on the same clock; its card fades in from there.
        qint64 completedAtMs = -1;

        void invalidate()
        {
            width = -1;
            isExact = false;
            stamp = nextStamp();
        }
    };

    ChatTranscriptModel(AppState* state, const QUuid& sessionId, QObject* parent = nullptr);

    QUuid sessionId() const { return m_sessionId; }
    // Shows another session's transcript; the expansion flags of the old one are dropped.
    void setSessionId(const QUuid& sessionId);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const ChatMessage& message(int row) const { return m_messages[row]; }
    const QList<ChatMessage>& messages() const { return m_messages; }
    RowCache& rowCache(int row) const { return m_caches[row]; }
    // Forgets every row's cached size (the style or font changed).
    void invalidateRowCaches();

    // The collapse flag of an entry's diff; false until toggled.
    bool isDiffExpanded(const QString& messageId) const { return m_expandedDiffs.contains(messageId); }
    void toggleDiffExpanded(int row);
    // How far an entry's diff lines are scrolled sideways; 0 until scrolled.
    int diffScrollOffset(const QString& messageId) const { return m_diffOffsets.value(messageId); }
    // Scrolls the diff of `row` sideways to `offset` (the caller keeps it in range).
    void setDiffScrollOffset(int row, int offset);

    qsizetype completeCount() const { return m_completeCount; }
    // Whether some entry draws an animation: a running tool call or the thinking dots.
    bool hasAnimatedEntries() const { return m_animatedCount > 0; }
    static bool isAnimated(const ChatMessage& message);
    // How long a completed tool card takes to appear.
    static constexpr qint64 kCompletionTransitionMs = 250;
    // Whether `row` is still in its completion transition at `nowMs`.
    bool isInTransition(int row, qint64 nowMs) const;

    // Milliseconds on the model's monotonic clock.
    static qint64 nowMs();
    static quint64 nextStamp();

signals:
    // The number of entries, or of complete entries, changed: the newest entry should come
    // into sight.
    void newestEntryChanged();
    // A row's size may have changed although its entry did not (a diff was expanded).
    void rowResized(int row);
    // A tool call completed in place: its card is fading in.
    void transitionStarted();

private:
    // The session's transcript in the state; null when the state has no such session.
    const QList<ChatMessage>* stateMessages() const;
    void reload();
    // Brings the rows to `next`, whose first `knownEqual` entries are known to equal ours.
    void apply(const QList<ChatMessage>& next, qsizetype knownEqual);
    void recount();
    // Adds (+1) or takes away (-1) one entry's share of the complete and animated counts.
    void countEntry(const ChatMessage& entry, int sign);

    QPointer<AppState> m_state;
    QUuid m_sessionId;
    QList<ChatMessage> m_messages;
    // The state's list when it was last applied: a table of sessions stored again with ours
    // untouched is recognised without comparing entries.
    TranscriptShape m_seen;
    // The state's sessions revision the model last applied.
    quint64 m_appliedRevision = 0;
    mutable QList<RowCache> m_caches;
    QSet<QString> m_expandedDiffs;
    QHash<QString, int> m_diffOffsets;
    qsizetype m_completeCount = 0;
    qsizetype m_animatedCount = 0;
};

} // namespace zelvio
