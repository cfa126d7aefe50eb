#pragma once

#include <QListView>
#include <QUuid>
#include <functional>

class QTimer;
class QUrl;

namespace zelvio {

class AppState;
class ChatTranscriptDelegate;
class ChatTranscriptModel;

// The transcript of one session: every entry of the session's snapshot, oldest at the top,
// drawn by a delegate so that only rows on screen cost anything to paint. The view follows
// the newest entry while it is scrolled to the end (and when it opens); once the user scrolls
// up to read, new entries no longer move it until they scroll back to the end. Nothing in it
// reaches a service: the only gestures are expanding a diff and opening a web or mail link.
//
// Create it with the application state and the session to show, and place it where the
// transcript goes; `setSessionId` switches it to another session.
class SharedChatView : public QListView {
    Q_OBJECT

public:
    SharedChatView(AppState* state, const QUuid& sessionId, QWidget* parent = nullptr);
    ~SharedChatView() override;

    QUuid sessionId() const;
    void setSessionId(const QUuid& sessionId);

    // Opens a clicked http, https or mailto link; the desktop's handler by default.
    std::function<void(const QUrl&)> onOpenLink;

    ChatTranscriptModel* transcriptModel() const { return m_model; }
    ChatTranscriptDelegate* transcriptDelegate() const { return m_delegate; }
    // Whether new entries scroll the view: true at the end, false once the user scrolled up.
    bool isFollowingEnd() const { return m_isFollowingEnd; }
    // Scrolls to the newest entry and follows it again.
    void scrollToNewest();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void updateGeometries() override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void onNewestEntryChanged();
    void updateAnimationTimer();
    void repaintAnimatedRows();
    void keepAtEnd();
    // Lays out exactly the rows on screen whose heights are still estimates, and places the
    // rows again when that changed any: at the end while following it, else keeping the top
    // row where the user sees it.
    void measureShownRows();
    std::pair<int, int> shownRows() const;

    ChatTranscriptModel* m_model;
    ChatTranscriptDelegate* m_delegate;
    QTimer* m_animationTimer;
    bool m_isFollowingEnd = true;
    bool m_isScrollingItself = false;
    bool m_isAdjustingMargins = false;
    bool m_isMeasuring = false;
    // Until when a completion transition keeps the animation clock running.
    qint64 m_transitionsUntilMs = -1;
};

} // namespace zelvio
