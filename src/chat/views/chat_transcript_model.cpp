#include "chat/views/chat_transcript_model.h"

#include "state/app_state.h"

#include <QElapsedTimer>

namespace zelvio {

ChatTranscriptModel::ChatTranscriptModel(AppState* state, const QUuid& sessionId, QObject* parent)
    : QAbstractListModel(parent), m_state(state), m_sessionId(sessionId)
{
    if (state) {
        connect(state, &AppState::sessionChanged, this, [this](const QUuid& id) {
            if (id == m_sessionId)
                reload();
        });
        // A whole new table of sessions (sessions replaced at once) may hold ours too.
        connect(state, &AppState::sessionsChanged, this, [this] { reload(); });
    }
    reload();
}

void ChatTranscriptModel::setSessionId(const QUuid& sessionId)
{
    if (sessionId == m_sessionId)
        return;
    m_sessionId = sessionId;
    beginResetModel();
    m_messages.clear();
    m_caches.clear();
    m_expandedDiffs.clear();
    endResetModel();
    recount();
    reload();
    emit newestEntryChanged();
}

int ChatTranscriptModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_messages.size());
}

QVariant ChatTranscriptModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_messages.size())
        return {};
    const ChatMessage& entry = m_messages[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return entry.text;
    case IdRole:
        return entry.id;
    case KindRole:
        return int(entry.type.kind());
    case IsCompleteRole:
        return entry.isComplete;
    default:
        return {};
    }
}

void ChatTranscriptModel::invalidateRowCaches()
{
    for (RowCache& cache : m_caches)
        cache.invalidate();
}

void ChatTranscriptModel::toggleDiffExpanded(int row)
{
    if (row < 0 || row >= m_messages.size())
        return;
    const QString& id = m_messages[row].id;
    if (!m_expandedDiffs.remove(id))
        m_expandedDiffs.insert(id);
    m_caches[row].invalidate();
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
    emit rowResized(row);
}

bool ChatTranscriptModel::isAnimated(const ChatMessage& message)
{
    const auto kind = message.type.kind();
    return kind == MessageType::Kind::Thinking || (kind == MessageType::Kind::Tool && !message.isComplete);
}

qint64 ChatTranscriptModel::nowMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return clock.elapsed();
}

void ChatTranscriptModel::reload()
{
    if (!m_state)
        return;
    const auto found = m_state->sessions().constFind(m_sessionId);
    apply(found == m_state->sessions().constEnd() ? QList<ChatMessage>() : found->messages);
}

void ChatTranscriptModel::apply(const QList<ChatMessage>& next)
{
    if (next.isSharedWith(m_messages))
        return;
    const qsizetype oldCount = m_messages.size();
    const qsizetype newCount = next.size();
    const qsizetype oldComplete = m_completeCount;

    // Unchanged entries at both ends; what lies between is the edit.
    qsizetype prefix = 0;
    const qsizetype shorter = std::min(oldCount, newCount);
    while (prefix < shorter && m_messages[prefix] == next[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && m_messages[oldCount - 1 - suffix] == next[newCount - 1 - suffix])
        ++suffix;
    const qsizetype oldMiddle = oldCount - prefix - suffix;
    const qsizetype newMiddle = newCount - prefix - suffix;

    // Rows that keep their ids change in place; the rest of the middle is replaced.
    qsizetype same = 0;
    while (same < std::min(oldMiddle, newMiddle) && m_messages[prefix + same].id == next[prefix + same].id)
        ++same;
    const qsizetype removeFrom = prefix + same;
    const qsizetype removeCount = oldMiddle - same;
    const qsizetype insertCount = newMiddle - same;
    bool completedTool = false;
    for (qsizetype i = prefix; i < prefix + same; ++i) {
        if (isAnimated(next[i]) && !isAnimated(m_messages[i]))
            m_caches[i].shownAtMs = nowMs();
        if (next[i].type.isTool() && next[i].isComplete && !m_messages[i].isComplete) {
            m_caches[i].completedAtMs = nowMs();
            completedTool = true;
        }
        m_caches[i].invalidate();
    }
    const auto insertCaches = [&] {
        const qint64 now = nowMs();
        for (qsizetype i = 0; i < insertCount; ++i)
            m_caches.insert(removeFrom + i, RowCache { -1, 0, false, now, -1 });
    };
    if (removeCount > 0) {
        // Rows go away: the list is edited step by step, so every signal sees the rows it names.
        for (qsizetype i = prefix; i < prefix + same; ++i)
            m_messages[i] = next[i];
        if (same > 0)
            emit dataChanged(index(int(prefix)), index(int(prefix + same - 1)));
        beginRemoveRows({}, int(removeFrom), int(removeFrom + removeCount - 1));
        m_messages.remove(removeFrom, removeCount);
        m_caches.remove(removeFrom, removeCount);
        endRemoveRows();
        if (insertCount > 0) {
            beginInsertRows({}, int(removeFrom), int(removeFrom + insertCount - 1));
            for (qsizetype i = 0; i < insertCount; ++i)
                m_messages.insert(removeFrom + i, next[removeFrom + i]);
            insertCaches();
            endInsertRows();
        }
    } else {
        // The usual edits (entries appended, the newest ones changed) take the state's list as
        // it is: copying thousands of entries to edit one would cost more than the edit.
        if (insertCount > 0) {
            beginInsertRows({}, int(removeFrom), int(removeFrom + insertCount - 1));
            m_messages = next;
            insertCaches();
            endInsertRows();
        } else {
            m_messages = next;
        }
        if (same > 0)
            emit dataChanged(index(int(prefix)), index(int(prefix + same - 1)));
    }
    // Share the state's list again, so that an unchanged snapshot costs one pointer compare.
    m_messages = next;

    recount();
    if (completedTool)
        emit transitionStarted();
    if (m_messages.size() != oldCount || m_completeCount != oldComplete)
        emit newestEntryChanged();
}

bool ChatTranscriptModel::isInTransition(int row, qint64 nowMs) const
{
    const qint64 completedAt = m_caches[row].completedAtMs;
    return completedAt >= 0 && nowMs - completedAt < kCompletionTransitionMs;
}

void ChatTranscriptModel::recount()
{
    m_completeCount = 0;
    m_animatedCount = 0;
    for (const ChatMessage& entry : std::as_const(m_messages)) {
        if (entry.isComplete)
            ++m_completeCount;
        if (isAnimated(entry))
            ++m_animatedCount;
    }
}

} // namespace zelvio
