#include "chat/views/shared_chat_view.h"

#include "chat/views/chat_style.h"
#include "chat/views/chat_transcript_delegate.h"
#include "chat/views/chat_transcript_model.h"

#include <QEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <limits>
#include <utility>

namespace zelvio {
namespace {

// The list's padding above and below its rows, on top of half the row spacing each row
// carries: 8 above the first row and 16 below the last.
constexpr int kTopPadding = 8 - ChatTranscriptDelegate::kRowSpacing / 2;
constexpr int kBottomPadding = 16 - ChatTranscriptDelegate::kRowSpacing / 2;
// How close to the end still counts as at the end.
constexpr int kEndSlack = 4;
// About 30 frames a second for the spinners and the thinking dots.
constexpr int kAnimationIntervalMs = 33;
// How long the view eases to a new entry.
constexpr int kScrollToNewestMs = 200;

// The transcript's scroll indicator: a slim rounded handle on the window's colour, placed where
// the style puts the slider, so dragging and paging work as on any scroll bar. Drawing the
// style's full scroll bar on every scrolled frame cost as much as the rows themselves.
class ChatScrollIndicator : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), palette().color(QPalette::Base));
        if (maximum() <= minimum())
            return;
        QStyleOptionSlider option;
        initStyleOption(&option);
        const QRect slider = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
        const QRectF handle = QRectF(slider).adjusted(3, 2, -3, -2);
        if (handle.isEmpty())
            return;
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ChatStyle::withAlpha(palette().color(QPalette::WindowText), isSliderDown() ? 0.5 : 0.3));
        const double radius = std::min(handle.width(), handle.height()) / 2;
        painter.drawRoundedRect(handle, radius, radius);
    }
};

} // namespace

SharedChatView::SharedChatView(AppState* state, const QUuid& sessionId, QWidget* parent)
    : QAbstractItemView(parent)
    , m_model(new ChatTranscriptModel(state, sessionId, this))
    , m_delegate(new ChatTranscriptDelegate(m_model, this))
    , m_animationTimer(new QTimer(this))
    , m_scrollAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("chatTranscript"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBar(new ChatScrollIndicator(Qt::Vertical, this));
    setViewportMargins(0, kTopPadding, 0, kBottomPadding);
    // The rows draw their own backgrounds in the base colour of the chat pane they sit in.
    viewport()->setBackgroundRole(QPalette::Base);
    setBackgroundRole(QPalette::Base);

    m_delegate->setRowWidth(viewport()->width());
    setItemDelegate(m_delegate);
    setModel(m_model);

    connect(m_model, &ChatTranscriptModel::newestEntryChanged, this, &SharedChatView::onNewestEntryChanged);
    // A row that changes size in place (a diff that expands, a row measured as it is drawn)
    // is stacked again before anything is placed or drawn.
    connect(m_model, &ChatTranscriptModel::rowResized, this, &SharedChatView::restackFrom);
    connect(m_delegate, &QAbstractItemDelegate::sizeHintChanged, this,
            [this](const QModelIndex& index) { restackFrom(index.row()); });
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &SharedChatView::updateAnimationTimer);
    connect(m_model, &QAbstractItemModel::rowsRemoved, this, &SharedChatView::updateAnimationTimer);
    connect(m_model, &QAbstractItemModel::dataChanged, this, &SharedChatView::updateAnimationTimer);
    connect(m_model, &QAbstractItemModel::modelReset, this, &SharedChatView::updateAnimationTimer);
    connect(m_model, &ChatTranscriptModel::transitionStarted, this, [this] {
        m_transitionsUntilMs = ChatTranscriptModel::nowMs() + ChatTranscriptModel::kCompletionTransitionMs;
        updateAnimationTimer();
    });

    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
        if (!m_isScrollingItself) {
            // The user took over: the view stops easing and follows the end only from there.
            m_scrollAnimation->stop();
            m_isFollowingEnd = value >= bar->maximum() - kEndSlack;
        }
        measureShownRows();
    });
    // Rows that grow or arrive while the view follows the end keep it there.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (m_isFollowingEnd)
            keepAtEnd(m_isPlacingNewEntry);
    });
    m_scrollAnimation->setDuration(kScrollToNewestMs);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this, [this, bar](const QVariant& value) {
        m_isScrollingItself = true;
        bar->setValue(value.toInt());
        m_isScrollingItself = false;
    });

    m_animationTimer->setInterval(kAnimationIntervalMs);
    connect(m_animationTimer, &QTimer::timeout, this, &SharedChatView::repaintAnimatedRows);
    updateAnimationTimer();
}

SharedChatView::~SharedChatView() = default;

QUuid SharedChatView::sessionId() const
{
    return m_model->sessionId();
}

void SharedChatView::setSessionId(const QUuid& sessionId)
{
    m_isFollowingEnd = true;
    m_model->setSessionId(sessionId);
    // Another session opens at its end rather than easing there from the last one's place.
    scrollToNewest();
}

void SharedChatView::scrollToNewest()
{
    m_scrollAnimation->stop();
    placeAtNewest();
    keepAtEnd(false);
}

void SharedChatView::placeAtNewest()
{
    m_isFollowingEnd = true;
    // Measure the rows that will show at the end before the list places them, so that one
    // layout puts the newest row where it belongs.
    if (isVisible()) {
        int covered = 0;
        for (int row = m_model->rowCount() - 1; row >= 0 && covered < viewport()->height(); --row) {
            m_delegate->measureExactly(row);
            covered += m_model->rowCache(row).height + ChatTranscriptDelegate::kRowSpacing;
        }
    }
    executeDelayedItemsLayout();
}

void SharedChatView::keepAtEnd(bool eases)
{
    QScrollBar* bar = verticalScrollBar();
    if (m_scrollAnimation->state() == QAbstractAnimation::Running) {
        // Already easing: toward the new end.
        m_scrollAnimation->setEndValue(bar->maximum());
        return;
    }
    if (eases && isVisible() && bar->value() < bar->maximum()) {
        m_scrollAnimation->setStartValue(bar->value());
        m_scrollAnimation->setEndValue(bar->maximum());
        m_scrollAnimation->start();
        return;
    }
    m_isScrollingItself = true;
    bar->setValue(bar->maximum());
    m_isScrollingItself = false;
}

void SharedChatView::onNewestEntryChanged()
{
    if (m_model->rowCount() == 0 || !m_isFollowingEnd)
        return;
    // The view eases to a new entry (or to one that completed); rows that only grow keep
    // the end in sight at once.
    m_isPlacingNewEntry = true;
    placeAtNewest();
    keepAtEnd(true);
    m_isPlacingNewEntry = false;
}

void SharedChatView::wheelEvent(QWheelEvent* event)
{
    // Pixel deltas from touchpads, else the wheel's eighths of a degree at 20 pixels a notch.
    const bool shifted = event->modifiers().testFlag(Qt::ShiftModifier);
    int delta = event->pixelDelta().x();
    if (delta == 0)
        delta = event->angleDelta().x() / 6;
    if (delta == 0 && shifted) {
        delta = event->pixelDelta().y();
        if (delta == 0)
            delta = event->angleDelta().y() / 6;
    }
    const QPoint position = event->position().toPoint();
    const QModelIndex index = indexAt(position);
    if (delta != 0 && index.isValid()) {
        for (const ChatHitTarget& target : m_delegate->hitTargets(visualRect(index), index.row())) {
            if (target.kind != ChatHitTarget::Kind::DiffLines || !target.rect.contains(position))
                continue;
            const int now = m_model->diffScrollOffset(m_model->message(index.row()).id);
            m_model->setDiffScrollOffset(index.row(), std::clamp(now - delta, 0, target.scrollRange));
            event->accept();
            return;
        }
    }
    QAbstractItemView::wheelEvent(event);
}

void SharedChatView::resizeEvent(QResizeEvent* event)
{
    m_delegate->setRowWidth(viewport()->width());
    restackFrom(0);
    QAbstractItemView::resizeEvent(event);
    if (m_isFollowingEnd)
        scrollToNewest();
}

void SharedChatView::updateGeometries()
{
    // A hidden view places nothing: its width is not final yet, and showing it lays it out.
    if (!isVisible()) {
        QAbstractItemView::updateGeometries();
        return;
    }
    QScrollBar* bar = verticalScrollBar();
    const int shown = viewport()->height();
    bar->setSingleStep(20);
    bar->setPageStep(shown);
    bar->setRange(0, std::max(0, contentHeight() - shown));
    horizontalScrollBar()->setRange(0, 0);
    QAbstractItemView::updateGeometries();
    if (m_isAdjustingMargins)
        return;
    measureShownRows();
    // Rows shorter than the view sit at its bottom, as a conversation does.
    const int available = viewport()->height() + viewportMargins().top() + viewportMargins().bottom()
        - kTopPadding - kBottomPadding;
    const int extra = std::max(0, available - contentHeight());
    if (viewportMargins().top() != kTopPadding + extra) {
        m_isAdjustingMargins = true;
        setViewportMargins(0, kTopPadding + extra, 0, kBottomPadding);
        m_isAdjustingMargins = false;
    }
}

std::pair<int, int> SharedChatView::shownRows() const
{
    const QRect area = viewport()->rect();
    const int count = m_model->rowCount();
    if (count == 0 || area.isEmpty())
        return { 0, -1 };
    const QModelIndex first = indexAt(QPoint(area.center().x(), area.top()));
    const QModelIndex last = indexAt(QPoint(area.center().x(), area.bottom()));
    // Above the first row or below the last there is no row to hit: the ends stand in.
    const int from = first.isValid() ? first.row() : 0;
    const int to = last.isValid() ? last.row() : count - 1;
    if (!visualRect(m_model->index(from)).intersects(area))
        return { 0, -1 };
    return { from, to };
}

void SharedChatView::measureShownRows()
{
    if (m_isMeasuring || m_model->rowCount() == 0 || !isVisible())
        return;
    m_isMeasuring = true;
    QScrollBar* bar = verticalScrollBar();
    // Each pass may bring other rows on screen; a few passes settle it.
    for (int pass = 0; pass < 4; ++pass) {
        const auto [from, to] = shownRows();
        int firstChanged = -1;
        for (int row = from; row <= to && row < m_model->rowCount(); ++row) {
            if (m_delegate->measureExactly(row) && firstChanged < 0)
                firstChanged = row;
        }
        if (firstChanged < 0)
            break;
        const QModelIndex anchor = m_model->index(from);
        const int anchorTop = visualRect(anchor).top();
        restackFrom(firstChanged);
        doItemsLayout();
        if (m_isFollowingEnd) {
            keepAtEnd(false);
        } else {
            m_isScrollingItself = true;
            bar->setValue(bar->value() + visualRect(anchor).top() - anchorTop);
            m_isScrollingItself = false;
        }
    }
    m_isMeasuring = false;
}

void SharedChatView::changeEvent(QEvent* event)
{
    QAbstractItemView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange
        || event->type() == QEvent::StyleChange) {
        m_delegate->setChatStyle(ChatStyle::fromPalette(palette()));
        restackFrom(0);
    }
}

void SharedChatView::showEvent(QShowEvent* event)
{
    QAbstractItemView::showEvent(event);
    m_delegate->setRowWidth(viewport()->width());
    restackFrom(0);
    if (m_isFollowingEnd)
        scrollToNewest();
    updateAnimationTimer();
}

void SharedChatView::hideEvent(QHideEvent* event)
{
    QAbstractItemView::hideEvent(event);
    updateAnimationTimer();
}

void SharedChatView::updateAnimationTimer()
{
    const bool transitions = ChatTranscriptModel::nowMs() <= m_transitionsUntilMs;
    const bool wanted = isVisible() && (m_model->hasAnimatedEntries() || transitions);
    if (wanted && !m_animationTimer->isActive())
        m_animationTimer->start();
    else if (!wanted && m_animationTimer->isActive())
        m_animationTimer->stop();
}

void SharedChatView::repaintAnimatedRows()
{
    const auto [from, to] = shownRows();
    // One frame past the end, so each transition is drawn at its final state.
    const qint64 now = ChatTranscriptModel::nowMs() - kAnimationIntervalMs;
    for (int row = from; row <= to && row < m_model->rowCount(); ++row) {
        if (ChatTranscriptModel::isAnimated(m_model->message(row)) || m_model->isInTransition(row, now))
            viewport()->update(visualRect(m_model->index(row)));
    }
    updateAnimationTimer();
}

void SharedChatView::stackRows() const
{
    const int count = m_model->rowCount();
    m_tops.resize(size_t(count) + 1);
    int top = 0;
    for (int row = 0; row < count; ++row) {
        m_tops[size_t(row)] = top;
        top += m_delegate->rowHeight(row);
    }
    m_tops[size_t(count)] = top;
    m_isStackStale = false;
}

int SharedChatView::contentHeight() const
{
    if (m_isStackStale || m_tops.size() != size_t(m_model->rowCount()) + 1)
        stackRows();
    return m_tops.back();
}

int SharedChatView::rowAtContentY(int y) const
{
    if (y < 0 || y >= contentHeight())
        return -1;
    // The last row whose top is at or above y.
    const auto after = std::upper_bound(m_tops.begin(), m_tops.end(), y);
    return int(after - m_tops.begin()) - 1;
}

void SharedChatView::restackFrom(int row)
{
    m_isStackStale = true;
    m_repaintFromRow = std::min(m_repaintFromRow, std::max(0, row));
    scheduleDelayedItemsLayout();
}

void SharedChatView::doItemsLayout()
{
    // Rows above the first one that changed keep their places: only from its top down does
    // anything move, so only that part is drawn again.
    if (!isVisible()) {
        m_isStackStale = true;
        return;
    }
    const int from = std::exchange(m_repaintFromRow, std::numeric_limits<int>::max());
    stackRows();
    updateGeometries();
    if (from == 0) {
        viewport()->update();
    } else if (from < m_model->rowCount() + 1) {
        const int top = m_tops[size_t(std::min(from, m_model->rowCount()))] - verticalOffset();
        if (top < viewport()->height())
            viewport()->update(QRect(0, std::max(0, top), viewport()->width(), viewport()->height() - std::max(0, top)));
    }
}

QRect SharedChatView::visualRect(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != m_model || index.row() >= m_model->rowCount())
        return {};
    contentHeight();
    const int top = m_tops[size_t(index.row())];
    return QRect(0, top - verticalOffset(), viewport()->width(), m_tops[size_t(index.row()) + 1] - top);
}

void SharedChatView::scrollTo(const QModelIndex& index, ScrollHint hint)
{
    const QRect rect = visualRect(index);
    if (!rect.isValid())
        return;
    QScrollBar* bar = verticalScrollBar();
    const int shown = viewport()->height();
    const int top = rect.top() + verticalOffset();
    switch (hint) {
    case PositionAtTop:
        bar->setValue(top);
        break;
    case PositionAtBottom:
        bar->setValue(top + rect.height() - shown);
        break;
    case PositionAtCenter:
        bar->setValue(top + (rect.height() - shown) / 2);
        break;
    case EnsureVisible:
        if (rect.top() < 0 || rect.height() > shown)
            bar->setValue(top);
        else if (rect.bottom() >= shown)
            bar->setValue(top + rect.height() - shown);
        break;
    }
}

QModelIndex SharedChatView::indexAt(const QPoint& point) const
{
    if (point.x() < 0 || point.x() >= viewport()->width())
        return {};
    const int row = rowAtContentY(point.y() + verticalOffset());
    return row < 0 ? QModelIndex() : m_model->index(row);
}

QModelIndex SharedChatView::moveCursor(CursorAction, Qt::KeyboardModifiers)
{
    return {};
}

int SharedChatView::horizontalOffset() const
{
    return 0;
}

int SharedChatView::verticalOffset() const
{
    return verticalScrollBar()->value();
}

bool SharedChatView::isIndexHidden(const QModelIndex&) const
{
    return false;
}

void SharedChatView::setSelection(const QRect&, QItemSelectionModel::SelectionFlags) { }

QRegion SharedChatView::visualRegionForSelection(const QItemSelection&) const
{
    return {};
}

void SharedChatView::paintEvent(QPaintEvent* event)
{
    QPainter painter(viewport());
    const QRect area = event->rect();
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    for (int row = std::max(0, rowAtContentY(area.top() + verticalOffset())); row >= 0 && row < m_model->rowCount(); ++row) {
        option.rect = visualRect(m_model->index(row));
        if (option.rect.top() > area.bottom())
            break;
        m_delegate->paint(&painter, option, m_model->index(row));
    }
}

void SharedChatView::scrollContentsBy(int dx, int dy)
{
    // What stays on screen moves as pixels; only the strip scrolled in is drawn.
    viewport()->scroll(dx, dy);
}

void SharedChatView::rowsInserted(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsInserted(parent, start, end);
    restackFrom(start);
}

void SharedChatView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end)
{
    QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
    restackFrom(start);
}

void SharedChatView::dataChanged(const QModelIndex& topLeft, const QModelIndex&, const QList<int>&)
{
    // A row that changes in place (a tool that completes) may change height, moving the
    // rows below it.
    restackFrom(topLeft.row());
}

void SharedChatView::reset()
{
    QAbstractItemView::reset();
    restackFrom(0);
}

} // namespace zelvio
