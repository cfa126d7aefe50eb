#pragma once

#include "core/app_action.h"

#include <QUuid>
#include <QWidget>
#include <functional>

namespace zelvio {

class AppState;
class ChatPromptCardHost;
class SharedChatView;

// A session's chat as the session detail shows it: the transcript filling the widget and,
// while a permission is pending, the question or permission card floating 60 pixels above
// its bottom edge, centred. Gestures on the cards reach `dispatch` as AppActions.
//
// Create it with the application state, the dispatcher's entry point (for example
// `[dispatcher](const AppAction& a) { dispatcher->dispatch(a); }`) and the session to show;
// `setSessionId` follows the active session.
class ChatSessionView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kCardBottomMargin = 60;

    ChatSessionView(AppState* state, std::function<void(const AppAction&)> dispatch, const QUuid& sessionId,
                    QWidget* parent = nullptr);

    QUuid sessionId() const { return m_sessionId; }
    void setSessionId(const QUuid& sessionId);

    SharedChatView* transcript() const { return m_transcript; }
    ChatPromptCardHost* cards() const { return m_cards; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCards();

    QUuid m_sessionId;
    SharedChatView* m_transcript;
    ChatPromptCardHost* m_cards;
};

} // namespace zelvio
