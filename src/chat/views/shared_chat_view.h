#pragma once

#include <QAbstractItemView>
#include <vector>
#include <QUuid>
#include <functional>

class QTimer;
class QVariantAnimation;

namespace zelvio {

class AppState;
class ChatTranscriptDelegate;
class ChatTranscriptModel;

// The transcript of one session: every entry of the session's snapshot, oldest at the top,
// drawn by a delegate so that only rows on screen cost anything to paint. Rows are stacked
// from the heights the delegate keeps per row, so an entry that arrives or changes costs a
// pass of additions over the list, not a measurement of every row. The view follows
// the newest entry while it is scrolled to the end (and when it opens); once the user scrolls
// up to read, new entries no longer move it until they scroll back to the end. Nothing in it
// reaches a service: the only gestures are expanding a diff and opening a web or mail link.
//
// Create it with the application state and the session to show, and place it where the
// transcript goes; `setSessionId` switches it to another session.
class SharedChatView : public QAbstractItemView {
    Q_OBJECT

public:
    SharedChatView(AppState* state, const QUuid& sessionId, QWidget* parent = nullptr);
    ~SharedChatView() override;

    QUuid sessionId() const;
    void setSessionId(const QUuid& sessionId);

    ChatTranscriptModel* transcriptModel() const { return m_model; }
    ChatTranscriptDelegate* transcriptDelegate() const { return m_delegate; }
    // Whether new entries scroll the view: true at the end, false once the user scrolled up.
    bool isFollowingEnd() const { return m_isFollowingEnd; }
    // Scrolls to the newest entry at once and follows it again. A new entry while following
    // eases the view to it instead.
    void scrollToNewest();

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    // Stacks the rows again from the delegate's heights.
    void doItemsLayout() override;

protected:
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override;
    int verticalOffset() const override;
    bool isIndexHidden(const QModelIndex& index) const override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void paintEvent(QPaintEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles = {}) override;
    void reset() override;
    void resizeEvent(QResizeEvent* event) override;
    // A sideways wheel (or Shift with the wheel) over a diff's lines scrolls them.
    void wheelEvent(QWheelEvent* event) override;
    void updateGeometries() override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void onNewestEntryChanged();
    void updateAnimationTimer();
    void repaintAnimatedRows();
    // Puts the end in sight: at once, or easing there (and while easing, toward the new end).
    void keepAtEnd(bool eases);
    // Measures the rows that will show at the end and places every row.
    void placeAtNewest();
    // Lays out exactly the rows on screen whose heights are still estimates, and places the
    // rows again when that changed any: at the end while following it, else keeping the top
    // row where the user sees it.
    void measureShownRows();
    std::pair<int, int> shownRows() const;
    // Places every row from its cached height; cheap enough to run on any change.
    void stackRows() const;
    // Rows from `row` down changed: they are placed again, and drawn again, before the
    // next paint.
    void restackFrom(int row);
    // The row at `y` in content coordinates, or -1.
    int rowAtContentY(int y) const;
    int contentHeight() const;

    ChatTranscriptModel* m_model;
    ChatTranscriptDelegate* m_delegate;
    QTimer* m_animationTimer;
    QVariantAnimation* m_scrollAnimation;
    bool m_isFollowingEnd = true;
    bool m_isScrollingItself = false;
    bool m_isAdjustingMargins = false;
    bool m_isMeasuring = false;
    bool m_isPlacingNewEntry = false;
    // The top of each row in content coordinates, and the end of the last one; rebuilt when
    // it is stale (rows were added, removed or changed since).
    mutable std::vector<int> m_tops;
    mutable bool m_isStackStale = true;
    int m_repaintFromRow = 0;
    // Until when a completion transition keeps the animation clock running.
    qint64 m_transitionsUntilMs = -1;
};

} // namespace zelvio
