/*
 * Bridges the application state and the two cards in both directions. State signals lead to
 * refresh(), which looks up the session's snapshot, fills the card that fits it and hides the
 * other one. A gesture on a card comes back through a callback that asks isStillPending() about
 * the state as it is at that moment, and only then dispatches an action. Both directions use
 * m_sessionId, so changing the session redirects them together.
 */
#include "chat/views/chat_prompt_card_host.h"

#include "chat/views/shared_ask_user_question_view.h"
#include "chat/views/shared_permission_prompt_view.h"
#include "state/app_state.h"

#include <QVBoxLayout>

namespace zelvio {

ChatPromptCardHost::ChatPromptCardHost(AppState* state, Dispatch dispatch, const QUuid& sessionId, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_dispatch(std::move(dispatch))
    , m_sessionId(sessionId)
    , m_question(new SharedAskUserQuestionView(this))
    , m_permission(new SharedPermissionPromptView(this))
{
    setObjectName(QStringLiteral("chatPromptCards"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    // Room for the cards' shadow.
    layout->setContentsMargins(8, 4, 8, 12);
    layout->addWidget(m_question);
    layout->addWidget(m_permission);

    // The card's own index is compared with the state's. If it still shows question 0 while the
    // state has moved on to question 1, the click is dropped instead of answering the wrong
    // question.
    m_question->onSelectOption = [this](qint64 position) {
        if (!isStillPending(m_question->questionData().currentIndex))
            return;
        if (m_dispatch)
            m_dispatch(action::AnswerAskUserQuestion { m_sessionId, position });
    };
    m_question->onCancel = [this] {
        if (isStillPending(m_question->questionData().currentIndex) && m_dispatch)
            m_dispatch(action::RespondPermission { m_sessionId, false, false });
    };
    m_permission->onDeny = [this] {
        if (isStillPending(std::nullopt) && m_dispatch)
            m_dispatch(action::RespondPermission { m_sessionId, false, false });
    };
    m_permission->onAllow = [this] {
        if (isStillPending(std::nullopt) && m_dispatch)
            m_dispatch(action::RespondPermission { m_sessionId, true, false });
    };
    m_permission->onAlways = [this] {
        if (isStillPending(std::nullopt) && m_dispatch)
            m_dispatch(action::RespondPermission { m_sessionId, true, true });
    };

    if (state) {
        connect(state, &AppState::sessionChanged, this, [this](const QUuid& id) {
            if (id == m_sessionId)
                refresh();
        });
        // Not filtered by id: a change to the set of sessions can add or remove the one shown
        // here.
        connect(state, &AppState::sessionsChanged, this, &ChatPromptCardHost::refresh);
    }
    // Brings the cards in line with a request that is already pending. Nobody can be connected to
    // cardChanged() yet, so an owner has to place the host once itself.
    refresh();
}

void ChatPromptCardHost::setSessionId(const QUuid& sessionId)
{
    if (sessionId == m_sessionId)
        return;
    m_sessionId = sessionId;
    refresh();
}

bool ChatPromptCardHost::isShowingCard() const
{
    // isHidden() reads each card's own flag, so the answer also holds before the window is shown,
    // when isVisible() would still be false.
    return !m_question->isHidden() || !m_permission->isHidden();
}

// Without an index it asks for the permission card, so a pending question makes it false; with
// one, the same question must still be current. The tests on the flag and the tool mirror those in
// refresh(): change them together, or a visible card may ignore its clicks.
bool ChatPromptCardHost::isStillPending(std::optional<qint64> questionIndex) const
{
    if (!m_state)
        return false;
    const auto found = m_state->sessions().constFind(m_sessionId);
    if (found == m_state->sessions().constEnd() || !found->isWaitingPermission || !found->pendingPermissionTool)
        return false;
    if (!questionIndex)
        return !found->pendingAskUserQuestion;
    return found->pendingAskUserQuestion && found->pendingAskUserQuestion->currentIndex == *questionIndex;
}

void ChatPromptCardHost::refresh()
{
    const bool wasShowing = isShowingCard();
    // A copy, so nothing below depends on an iterator into the state's sessions. It stays empty
    // when the state is gone or does not know the session, which counts as nothing pending.
    std::optional<SessionSnapshot> snapshot;
    if (m_state) {
        const auto found = m_state->sessions().constFind(m_sessionId);
        if (found != m_state->sessions().constEnd())
            snapshot = *found;
    }
    const bool pending = snapshot && snapshot->isWaitingPermission && snapshot->pendingPermissionTool;
    const bool asks = pending && snapshot->pendingAskUserQuestion;
    if (asks)
        m_question->setQuestionData(*snapshot->pendingAskUserQuestion);
    if (pending && !asks) {
        m_permission->setPermission(*snapshot->pendingPermissionTool, snapshot->pendingPermissionMessage.value_or(QString()));
        m_permission->setAllowAlways(snapshot->pendingPermissionAllowAlways);
        m_permission->setVoiceSelection(snapshot->voiceSelectedPermissionResponse);
    }
    if (!pending) {
        // The next request, even with the same tool and text, is a new one to answer.
        m_permission->setPermission(QString(), QString());
        m_question->setQuestionData(AskUserQuestionData {});
    }
    m_question->setVisible(asks);
    m_permission->setVisible(pending && !asks);
    setVisible(pending);
    // Emitted on each refresh with a request pending, since new content may change the card's
    // height, and once more when the last card goes away. A refresh that finds nothing before and
    // after stays silent.
    if (pending || wasShowing)
        emit cardChanged();
}

} // namespace zelvio
