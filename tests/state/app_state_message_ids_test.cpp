/*
 * Runs scripted edits of one session's transcript against an AppState and against a plain list,
 * and checks after each step that the two still match. A sequence is a list of steps; apply()
 * carries a step out through the state's own call and repeats its effect on the model with simple
 * list code, so both hold the same entries. expectAgrees() then compares the entries and asks
 * about a growing set of ids, some of them long gone. A second session is left unedited and
 * compared as well. A separate test repeats the main look-ups in a transcript of some five hundred
 * entries.
 */
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <QSet>

#include <algorithm>

using namespace zelvio;

// The state answers id questions from per-session id counts and finds unique ids from the
// newest end. Every sequence below is run against the state and, by plain scans from the
// oldest end, against a model list that follows the operations' rules word for word; after
// each step the two transcripts and every id question must agree.

namespace {

const QString thinkingId = QStringLiteral("thinking-indicator");

// Operations up to Load go through the calls that concern messages alone. Those from StoreList to
// SetSessions hand over a whole snapshot or table, so the call itself does not say which entries
// changed, yet the id answers must still be right afterwards.
enum class Op {
    Append,
    AppendBeforeThinking,
    Replace,                 // the first entry with `id` becomes a new entry with `newId`
    Update,                  // the first entry with `id` gets `newId` and a new text
    SetStatus,
    MarkDelivered,
    ShowThinking,
    HideThinking,
    Clear,
    RemoveRange,             // removeMessages from index `id` on, `newId` entries
    Load,                    // updateSessionMessages with `ids`
    StoreList,               // updateSession assigning a list made of `ids`
    StoreAppend,             // updateSession appending an entry `id`
    StoreRemoveFirst,        // updateSession removing the oldest entry
    StoreSwapLast,           // updateSession removing the newest entry and appending `id`
    StoreClearAndRefill,     // updateSession clearing and appending `ids`
    StoreFlags,              // updateSession leaving the transcript alone
    Upsert,                  // a snapshot read from the state, given `ids`, stored back
    UpsertFlags,             // a snapshot read from the state, renamed, stored back
    SetSessions,             // the state's table with this transcript made of `ids`
    RemoveAndRecreate,
};

// Fields left out stay empty, and a step that needs only `ids` writes the two before it as {}, as
// in { Op::Load, {}, {}, { "a", "b" } }. What `id` and `newId` mean depends on the operation.
struct Step {
    Op op;
    QString id = {};
    QString newId = {};
    QStringList ids = {};
};

struct Sequence {
    const char* name;
    QList<Step> steps;
};

class MessageIdsTest : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so the two ids and the counter are ready
    // here. Both sessions are stored before any step because appending to a session the state does
    // not know does nothing.
    MessageIdsTest()
    {
        state.upsertSession(SessionSnapshot(session));
        state.upsertSession(SessionSnapshot(other));
        // Another session holding some of the same ids: its counts must not move.
        state.updateSessionMessages(other, { entry(QStringLiteral("a")), entry(QStringLiteral("t")) });
    }

    // Every made entry has its own text, so a look-up that reaches the wrong one of two
    // entries with one id shows in the comparison.
    ChatMessage entry(const QString& id)
    {
        // The counter goes up before it is used. The constructor's two entries take 1 and 2, so
        // the next one is dated 3 seconds after the epoch and reads "entry 3".
        const QDateTime at = QDateTime::fromSecsSinceEpoch(++made, Qt::UTC);
        // A thinking entry comes from the type's own factory, and here the number goes only into
        // its time, which expectAgrees() does not compare.
        if (id == thinkingId)
            return ChatMessage::thinkingIndicator(at);
        return ChatMessage(id, QStringLiteral("entry %1").arg(made), MessageType::user(), at, true, std::nullopt,
                           std::nullopt, MessageStatus::Sending);
    }

    QList<ChatMessage> entries(const QStringList& ids)
    {
        QList<ChatMessage> list;
        for (const QString& id : ids)
            list.append(entry(id));
        return list;
    }

    // The model's rule for which of several equal ids an operation reaches: in t, x, t it gives 0
    // for t. A missing id gives -1, which callers must test before indexing.
    static qsizetype firstIndex(const QList<ChatMessage>& list, const QString& id)
    {
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).id == id)
                return i;
        }
        return -1;
    }

    // Applies the step to the state and to the model; both receive the same new entries.
    void apply(const Step& step, QList<ChatMessage>& model)
    {
        switch (step.op) {
        case Op::Append: {
            // This local hides the counter of the same name. The entry is made once and given to
            // both sides; two calls of entry() would give two different texts.
            const ChatMessage made = entry(step.id);
            state.appendMessage(made, session);
            model.append(made);
            return;
        }
        case Op::AppendBeforeThinking: {
            const ChatMessage made = entry(step.id);
            state.appendMessageBeforeThinking(made, session);
            const qsizetype thinking = firstIndex(model, thinkingId);
            // The place is before the first thinking entry, which need not be the last entry: a,
            // thinking, b becomes a, c, thinking, b when c arrives. Without a thinking entry the
            // new one goes to the end.
            model.insert(thinking < 0 ? model.size() : thinking, made);
            return;
        }
        case Op::Replace: {
            const ChatMessage made = entry(step.newId);
            // The new entry exists even when `id` is missing, and then it must not reach the
            // transcript; the size check and the probe for `newId` would both show it.
            state.replaceMessage(step.id, session, made);
            if (const qsizetype i = firstIndex(model, step.id); i >= 0)
                model[i] = made;
            return;
        }
        case Op::Update: {
            // No local hides the counter here, so each update takes a fresh number and its text
            // differs from that of earlier updates.
            const QString text = QStringLiteral("updated %1").arg(++made);
            state.updateMessage(step.id, session, [&](ChatMessage& m) {
                m.id = step.newId;
                m.text = text;
            });
            if (const qsizetype i = firstIndex(model, step.id); i >= 0) {
                model[i].id = step.newId;
                model[i].text = text;
            }
            return;
        }
        case Op::SetStatus:
            state.updateMessageStatus(step.id, session, MessageStatus::Sent);
            if (const qsizetype i = firstIndex(model, step.id); i >= 0)
                model[i].status = MessageStatus::Sent;
            return;
        case Op::MarkDelivered:
            state.markPendingAsDelivered(session);
            for (ChatMessage& m : model) {
                if (m.isUser())
                    m.status = MessageStatus::Delivered;
            }
            return;
        case Op::ShowThinking:
            state.showThinking(session);
            // The state builds this entry itself, so the model copies it from there instead of
            // making one with another time. If a thinking entry is already present anywhere, both
            // sides must stay as they are.
            if (firstIndex(model, thinkingId) < 0)
                model.append(state.messages(session).constLast());
            return;
        case Op::HideThinking:
            state.hideThinking(session);
            // Hiding removes each thinking entry, not just the first: thinking, f, thinking leaves
            // f.
            model.removeIf([](const ChatMessage& m) { return m.id == thinkingId; });
            return;
        case Op::Clear:
            state.clearMessages(session);
            model.clear();
            return;
        case Op::RemoveRange: {
            // Here the two id fields carry numbers as text, an index and a count.
            const qsizetype index = step.id.toLongLong();
            const qsizetype count = step.newId.toLongLong();
            state.removeMessages(session, index, count);
            // The start is clamped first because the room left for the count depends on it. With 4
            // entries, index 9 and count 1 become 4 and 0 and nothing goes, while 0 and 99 become
            // 0 and 4 and empty the list.
            const qsizetype from = std::clamp<qsizetype>(index, 0, model.size());
            model.remove(from, std::clamp<qsizetype>(count, 0, model.size() - from));
            return;
        }
        case Op::Load:
            model = entries(step.ids);
            state.updateSessionMessages(session, model);
            return;
        case Op::StoreList:
            model = entries(step.ids);
            state.updateSession(session, [&](SessionSnapshot& s) { s.messages = model; });
            return;
        case Op::StoreAppend: {
            const ChatMessage made = entry(step.id);
            state.updateSession(session, [&](SessionSnapshot& s) { s.messages.append(made); });
            model.append(made);
            return;
        }
        case Op::StoreRemoveFirst:
            // Needs a transcript that is not empty. In the sequence that uses it, p, q, p, r
            // becomes q, p, r, so an id that was repeated is unique from then on.
            state.updateSession(session, [](SessionSnapshot& s) { s.messages.removeFirst(); });
            model.removeFirst();
            return;
        case Op::StoreSwapLast: {
            const ChatMessage made = entry(step.id);
            // Both changes happen in one store, so the length is the same before and after and
            // cannot reveal them: a, b, c becomes a, b, d. Swapping in d a second time leaves even
            // the ids alike, and only the text tells the entries apart.
            state.updateSession(session, [&](SessionSnapshot& s) {
                s.messages.removeLast();
                s.messages.append(made);
            });
            model.removeLast();
            model.append(made);
            return;
        }
        case Op::StoreClearAndRefill: {
            const QList<ChatMessage> refill = entries(step.ids);
            state.updateSession(session, [&](SessionSnapshot& s) {
                s.messages.clear();
                for (const ChatMessage& m : refill)
                    s.messages.append(m);
            });
            model = refill;
            return;
        }
        case Op::StoreFlags:
            // The model is left alone on purpose: a store that touches only a flag must leave the
            // entries and the id answers as they were.
            state.updateSession(session, [](SessionSnapshot& s) { s.isProcessing = !s.isProcessing; });
            return;
        case Op::Upsert: {
            SessionSnapshot snapshot = state.session(session);
            model = entries(step.ids);
            snapshot.messages = model;
            state.upsertSession(snapshot);
            return;
        }
        case Op::UpsertFlags: {
            SessionSnapshot snapshot = state.session(session);
            snapshot.name += QLatin1Char('x');
            state.upsertSession(snapshot);
            return;
        }
        case Op::SetSessions: {
            // The table starts as a copy of the state's own, so the other session goes back in
            // unchanged and its answers must survive the store.
            QHash<QUuid, SessionSnapshot> table = state.sessions();
            model = entries(step.ids);
            table[session].messages = model;
            state.setSessions(table);
            return;
        }
        case Op::RemoveAndRecreate:
            state.removeSession(session);
            // Looking the session up is what creates it again, empty. Without this line the Append
            // that follows in the sequence would meet an unknown session and do nothing.
            state.session(session);
            model.clear();
            return;
        }
    }

    // The sizes are asserted first because the loop indexes the state's list by the model's
    // length. A failed assertion leaves only this helper, so the caller has to check for it before
    // going on.
    void expectAgrees(const QUuid& id, const QList<ChatMessage>& model, const QSet<QString>& probes)
    {
        const QList<ChatMessage> actual = state.messages(id);
        ASSERT_EQ(actual.size(), model.size());
        for (qsizetype i = 0; i < model.size(); ++i) {
            EXPECT_EQ(actual[i].id, model[i].id) << "entry " << i;
            EXPECT_EQ(actual[i].text, model[i].text) << "entry " << i;
            EXPECT_EQ(actual[i].status, model[i].status) << "entry " << i;
        }
        for (const QString& probe : probes)
            EXPECT_EQ(state.containsMessage(probe, id), firstIndex(model, probe) >= 0) << probe.toStdString();
    }

    AppState state;
    const QUuid session = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    int made = 0;
};

TEST_F(MessageIdsTest, IdQuestionsAndLookUpsAgreeWithAPlainScan)
{
    // The order of steps matters, since each works on what the last one left. In the second
    // sequence t, x, t, thinking turns into y, x, t, thinking when t is replaced by y; the update
    // of t to x then reaches index 2, and the replacement of x by z reaches index 1, not the newer
    // x.
    const Sequence sequences[] = {
        { "unique ids around a trailing thinking entry",
          { { Op::ShowThinking }, { Op::AppendBeforeThinking, "a" }, { Op::AppendBeforeThinking, "b" },
            { Op::ShowThinking }, { Op::Replace, "b", "b" }, { Op::SetStatus, "a" }, { Op::Update, "a", "a" },
            { Op::HideThinking }, { Op::HideThinking }, { Op::AppendBeforeThinking, "c" }, { Op::ShowThinking },
            { Op::MarkDelivered }, { Op::Clear }, { Op::AppendBeforeThinking, "c" } } },
        { "repeated ids reach the oldest entry",
          { { Op::Load, {}, {}, { "t", "x", "t", "thinking-indicator" } }, { Op::SetStatus, "t" },
            { Op::Replace, "t", "t" }, { Op::Update, "t", "t" }, { Op::Replace, "t", "y" }, { Op::Update, "t", "x" },
            { Op::Replace, "x", "z" }, { Op::Append, "z" }, { Op::Replace, "missing", "q" },
            { Op::Update, "missing", "q" } } },
        { "thinking entries that are not last or not single",
          { { Op::Load, {}, {}, { "a", "thinking-indicator", "b" } }, { Op::AppendBeforeThinking, "c" },
            { Op::ShowThinking }, { Op::Append, "thinking-indicator" }, { Op::AppendBeforeThinking, "d" },
            { Op::HideThinking }, { Op::AppendBeforeThinking, "e" }, { Op::ShowThinking },
            { Op::Load, {}, {}, { "thinking-indicator", "f", "thinking-indicator" } },
            { Op::AppendBeforeThinking, "g" }, { Op::HideThinking } } },
        { "entries given another id",
          { { Op::Append, "a" }, { Op::Append, "b" }, { Op::Update, "a", "b" }, { Op::Update, "b", "c" },
            { Op::Replace, "b", "a" }, { Op::Replace, "a", "thinking-indicator" }, { Op::ShowThinking },
            { Op::AppendBeforeThinking, "d" }, { Op::Update, "thinking-indicator", "e" },
            { Op::AppendBeforeThinking, "f" } } },
        { "whole transcripts stored through the session operations",
          { { Op::Append, "a" }, { Op::StoreList, {}, {}, { "p", "q", "p" } }, { Op::StoreAppend, "r" },
            { Op::StoreRemoveFirst }, { Op::StoreFlags }, { Op::Replace, "p", "s" },
            { Op::Upsert, {}, {}, { "u", "thinking-indicator" } }, { Op::UpsertFlags },
            { Op::AppendBeforeThinking, "v" }, { Op::SetSessions, {}, {}, { "w", "a" } }, { Op::Append, "x" },
            { Op::RemoveAndRecreate }, { Op::Append, "a" }, { Op::StoreList, {}, {}, {} } } },
        { "ranges removed, repeated ids among them, and ranges past the end",
          { { Op::Load, {}, {}, { "t", "a", "t", "b", "t", "thinking-indicator" } }, { Op::RemoveRange, "1", "2" },
            { Op::RemoveRange, "2", "1" }, { Op::AppendBeforeThinking, "a" }, { Op::RemoveRange, "9", "1" },
            { Op::RemoveRange, "1", "0" }, { Op::RemoveRange, "0", "99" }, { Op::ShowThinking } } },
        { "stores that keep the transcript's length",
          { { Op::Load, {}, {}, { "a", "b", "c" } }, { Op::StoreSwapLast, "d" }, { Op::StoreSwapLast, "d" },
            { Op::StoreClearAndRefill, {}, {}, { "e", "f", "g" } }, { Op::StoreFlags }, { Op::UpsertFlags },
            { Op::Replace, "g", "h" } } },
    };

    // Read once before any sequence runs, so the later comparisons show that nothing done to the
    // first session reached this one.
    const QList<ChatMessage> otherModel = state.messages(other);
    for (const Sequence& sequence : sequences) {
        SCOPED_TRACE(sequence.name);
        // The same state serves all sequences, so an id count left behind by one of them would
        // show up as a wrong answer in the next.
        state.clearMessages(session);
        QList<ChatMessage> model;
        QSet<QString> probes { thinkingId, QStringLiteral("absent"), QStringLiteral("a"), QStringLiteral("t") };
        for (qsizetype i = 0; i < sequence.steps.size(); ++i) {
            const Step& step = sequence.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i);
            apply(step, model);
            // Probes are only added within a sequence. An id that was replaced or removed is still
            // asked about after every later step, where the state must deny having it.
            probes << step.id << step.newId;
            for (const QString& id : step.ids)
                probes << id;
            expectAgrees(session, model, probes);
            expectAgrees(other, otherModel, probes);
            if (testing::Test::HasFatalFailure())
                return;
        }
    }
}

// A unique id is looked for from the newest end, but the answer must not depend on where
// the entry sits: the oldest entry of a long transcript is found as surely as the newest.
TEST_F(MessageIdsTest, UniqueIdsAreFoundAnywhereInALongTranscript)
{
    QStringList ids;
    for (int i = 0; i < 500; ++i)
        ids.append(QStringLiteral("m%1").arg(i));
    ids.append(thinkingId);
    state.updateSessionMessages(session, entries(ids));

    state.updateMessageStatus(QStringLiteral("m0"), session, MessageStatus::Sent);
    state.replaceMessage(QStringLiteral("m250"), session, entry(QStringLiteral("n250")));
    // The thinking entry sits at index 500, after m0 to m499, so the new entry takes 500 and
    // pushes it to 501. That makes 502 entries, as the replacement of m250 adds none.
    state.appendMessageBeforeThinking(entry(QStringLiteral("m500")), session);

    const QList<ChatMessage> after = state.messages(session);
    ASSERT_EQ(after.size(), 502);
    EXPECT_EQ(after[0].status, MessageStatus::Sent);
    EXPECT_EQ(after[250].id, QStringLiteral("n250"));
    EXPECT_FALSE(state.containsMessage(QStringLiteral("m250"), session));
    EXPECT_EQ(after[500].id, QStringLiteral("m500"));
    EXPECT_EQ(after[501].id, thinkingId);
}

} // namespace
