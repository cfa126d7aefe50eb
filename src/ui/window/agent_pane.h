#pragma once

#include "ui/window/content_view_services.h"

#include <QHash>
#include <QPointer>
#include <QUuid>
#include <QWidget>

class QLabel;
class QStackedLayout;

namespace zelvio {

class TerminalContainerView;
class WindowNavigationState;

// The agent tab's content, with two faces. The terminal face stacks the terminals of all
// running sessions and shows only the active one (the others stay alive, hidden), under a
// loading cover while the terminal comes back from the phone. The chat face shows the active
// session's transcript with, floating at its foot, the card that answers a pending
// permission or question; a card enters from the bottom edge and leaves the same way, and
// the transcript ends where the card begins, so its last lines are never under the card.
class AgentPane : public QWidget {
    Q_OBJECT

public:
    AgentPane(const ContentViewServices& services, WindowNavigationState* navigation, QWidget* parent = nullptr);

    bool isShowingChat() const;
    bool isCoverShown() const;
    TerminalContainerView* terminalHost(const QUuid& sessionId) const { return m_terminals.value(sessionId); }
    QList<QUuid> hostedSessions() const { return m_terminals.keys(); }
    // The card at the chat face's foot: "permission", "question" or "" for none.
    QString cardKind() const { return m_cardKind; }
    QWidget* card() const { return m_card; }
    // The card's floating holder, and the holders of cards still on their way out.
    QWidget* cardHolder() const { return m_cardHolder; }
    QList<QWidget*> leavingCards() const { return m_leavingCards; }
    QWidget* transcript() const { return m_transcript; }
    QLabel* noSessionLabel() const { return m_noSession; }
    // Shown over the chat while the agent waits on its own screen for something the chat
    // cannot show (a menu of its own, such as whether to trust a new folder).
    QWidget* ownScreenNotice() const { return m_ownScreenNotice; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncTerminals();
    void refreshTerminals();
    void refreshChat();
    void refreshCover();
    void refreshOwnScreenNotice();
    void watchTerminalOutput();
    void fadeIn(QWidget* face);
    QRect cardGeometry(QWidget* holder) const;
    void placeCard(QWidget* holder);
    void moveCard(QWidget* holder, bool entering);
    void removeCard(bool animated);
    void leaveRoomForCards();
    std::optional<QUuid> activeSessionId() const;

    ContentViewServices m_services;
    QPointer<WindowNavigationState> m_navigation;
    QStackedLayout* m_faces = nullptr;
    QWidget* m_terminalFace = nullptr;
    QHash<QUuid, TerminalContainerView*> m_terminals;
    QWidget* m_cover = nullptr;
    QWidget* m_chatFace = nullptr;
    QWidget* m_transcript = nullptr;
    QLabel* m_noSession = nullptr;
    QWidget* m_ownScreenNotice = nullptr;
    QLabel* m_ownScreenText = nullptr;
    QMetaObject::Connection m_outputConnection;
    bool m_isNoticeCheckQueued = false;
    QWidget* m_cardHolder = nullptr;
    QWidget* m_card = nullptr;
    QList<QWidget*> m_leavingCards;
    QString m_cardKind;
    // What the current card was built from, so unrelated snapshot changes keep it.
    QString m_cardKey;
};

} // namespace zelvio
