#include "chat/views/chat_transcript_model.h"

#include "state/app_state.h"

#include <QElapsedTimer>

namespace zelvio {

ChatTranscriptModel::ChatTranscriptModel(AppState* state, const QUuid& sessionId, QObject* parent)
    : QAbstractListModel(parent), m_state(state), m_sessionId(sessionId)
{
    if (state) {
        // Our session stored: applied unless the sessionsChanged just before it did that.
        connect(state, &AppState::sessionChanged, this, [this](const QUuid& id) {
            if (id == m_sessionId && m_appliedRevision != m_state->sessionsRevision())
                reload();
        });
        // A whole new table of sessions (sessions replaced at once) may hold ours too. A
        // single session edited in place is announced again by sessionChanged right after,
        // so here an untouched list of ours can be passed over by its shape.
        connect(state, &AppState::sessionsChanged, this, [this] {
            const QList<ChatMessage>* messages = stateMessages();
            if (!m_seen.matches(messages ? *messages : QList<ChatMessage>()))
                reload();
        });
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
    m_diffOffsets.clear();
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

void ChatTranscriptModel::setDiffScrollOffset(int row, int offset)
{
    if (row < 0 || row >= m_messages.size())
        return;
    const QString& id = m_messages[row].id;
    offset = std::max(0, offset);
    if (m_diffOffsets.value(id) == offset)
        return;
    if (offset == 0)
        m_diffOffsets.remove(id);
    else
        m_diffOffsets.insert(id, offset);
    // Same size, new picture.
    m_caches[row].stamp = nextStamp();
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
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

quint64 ChatTranscriptModel::nextStamp()
{
    static quint64 last = 0;
    return ++last;
}

const QList<ChatMessage>* ChatTranscriptModel::stateMessages() const
{
    if (!m_state)
        return nullptr;
    const auto found = m_state->sessions().constFind(m_sessionId);
    return found == m_state->sessions().constEnd() ? nullptr : &found->messages;
}

void ChatTranscriptModel::reload()
{
    if (!m_state)
        return;
    // Entries before the oldest one changed since the last reload are ours already: an
    // event's edit is compared from there, whatever the transcript's length.
    const std::optional<qsizetype> changedFrom = m_state->firstMessageChangedSince(m_sessionId, m_appliedRevision);
    const QList<ChatMessage>* messages = stateMessages();
    const QList<ChatMessage> next = messages ? *messages : QList<ChatMessage>();
    m_seen = TranscriptShape(next);
    m_appliedRevision = m_state->sessionsRevision();
    if (!changedFrom && next.size() == m_messages.size())
        return;
    apply(next, changedFrom.value_or(0));
}

void ChatTranscriptModel::countEntry(const ChatMessage& entry, int sign)
{
    if (entry.isComplete)
        m_completeCount += sign;
    if (isAnimated(entry))
        m_animatedCount += sign;
}

void ChatTranscriptModel::apply(const QList<ChatMessage>& next, qsizetype knownEqual)
{
    const qsizetype oldCount = m_messages.size();
    const qsizetype newCount = next.size();
    const qsizetype oldComplete = m_completeCount;
    if (oldCount == 0 && newCount > 0) {
        // A transcript shown for the first time is taken as it is; the state's next edit
        // makes the only copy.
        beginInsertRows({}, 0, int(newCount - 1));
        m_messages = next;
        const qint64 now = nowMs();
        m_caches.reserve(newCount);
        for (qsizetype i = 0; i < newCount; ++i)
            m_caches.append(RowCache { nextStamp(), -1, 0, false, now, -1 });
        endInsertRows();
        recount();
        emit newestEntryChanged();
        return;
    }

    // Unchanged entries at both ends; what lies between is the edit. Entries copied from the
    // state share their strings and lists with it, so comparing an unchanged one is cheap.
    const qsizetype shorter = std::min(oldCount, newCount);
    qsizetype prefix = std::clamp<qsizetype>(knownEqual, 0, shorter);
    while (prefix < shorter && m_messages[prefix] == next[prefix])
        ++prefix;
    qsizetype suffix = 0;
    while (suffix < shorter - prefix && m_messages[oldCount - 1 - suffix] == next[newCount - 1 - suffix])
        ++suffix;
    const qsizetype oldMiddle = oldCount - prefix - suffix;
    const qsizetype newMiddle = newCount - prefix - suffix;
    if (oldMiddle == 0 && newMiddle == 0)
        return;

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
        countEntry(m_messages[i], -1);
        countEntry(next[i], +1);
        m_messages[i] = next[i];
    }
    // The model keeps a list of its own rather than sharing the state's: a shared list would
    // make the state copy every entry to append one.
    if (same > 0)
        emit dataChanged(index(int(prefix)), index(int(prefix + same - 1)));
    if (removeCount > 0) {
        beginRemoveRows({}, int(removeFrom), int(removeFrom + removeCount - 1));
        for (qsizetype i = removeFrom; i < removeFrom + removeCount; ++i)
            countEntry(m_messages[i], -1);
        m_messages.remove(removeFrom, removeCount);
        m_caches.remove(removeFrom, removeCount);
        endRemoveRows();
    }
    if (insertCount > 0) {
        beginInsertRows({}, int(removeFrom), int(removeFrom + insertCount - 1));
        m_messages.insert(removeFrom, insertCount, ChatMessage());
        std::copy(next.cbegin() + removeFrom, next.cbegin() + removeFrom + insertCount, m_messages.begin() + removeFrom);
        const qint64 now = nowMs();
        for (qsizetype i = 0; i < insertCount; ++i) {
            m_caches.insert(removeFrom + i, RowCache { nextStamp(), -1, 0, false, now, -1 });
            countEntry(m_messages[removeFrom + i], +1);
        }
        endInsertRows();
    }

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
