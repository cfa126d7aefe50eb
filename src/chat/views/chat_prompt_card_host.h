#pragma once

#include "core/app_action.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>
#include <functional>

namespace zelvio {

class AppState;
class SharedAskUserQuestionView;
class SharedPermissionPromptView;

// Shows the card that answers a session's pending permission: the question card when the
// request carries an agent question, the permission card otherwise, nothing when no request
// is pending. Every click becomes an AppAction for the session: an option
// `AnswerAskUserQuestion` with its position, cancel and deny `RespondPermission(false,
// false)`, allow `(true, false)`, always `(true, true)`. A click that arrives after the request
// was answered elsewhere (by voice or from the phone) does nothing.
class ChatPromptCardHost : public QWidget {
    Q_OBJECT

public:
    using Dispatch = std::function<void(const AppAction&)>;

    ChatPromptCardHost(AppState* state, Dispatch dispatch, const QUuid& sessionId, QWidget* parent = nullptr);

    QUuid sessionId() const { return m_sessionId; }
    void setSessionId(const QUuid& sessionId);

    // The card shown, or none.
    SharedAskUserQuestionView* questionCard() const { return m_question; }
    SharedPermissionPromptView* permissionCard() const { return m_permission; }
    bool isShowingCard() const;

signals:
    // A card appeared, disappeared or changed size: the owner places the host again.
    void cardChanged();

private:
    void refresh();
    bool isStillPending(std::optional<qint64> questionIndex) const;

    QPointer<AppState> m_state;
    Dispatch m_dispatch;
    QUuid m_sessionId;
    SharedAskUserQuestionView* m_question;
    SharedPermissionPromptView* m_permission;
};

} // namespace zelvio
