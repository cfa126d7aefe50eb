#include "chat/views/shared_chat_view.h"

#include "chat/views/chat_style.h"
#include "chat/views/chat_transcript_delegate.h"
#include "chat/views/chat_transcript_model.h"

#include <QDesktopServices>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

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

} // namespace

SharedChatView::SharedChatView(AppState* state, const QUuid& sessionId, QWidget* parent)
    : QListView(parent)
    , m_model(new ChatTranscriptModel(state, sessionId, this))
    , m_delegate(new ChatTranscriptDelegate(m_model, this))
    , m_animationTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("chatTranscript"));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::SinglePass);
    setUniformItemSizes(false);
    setSpacing(0);
    setViewportMargins(0, kTopPadding, 0, kBottomPadding);
    // The rows draw their own backgrounds on the window's colour.
    viewport()->setBackgroundRole(QPalette::Window);
    setBackgroundRole(QPalette::Window);

    onOpenLink = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    m_delegate->onOpenLink = [this](const QUrl& url) {
        if (onOpenLink)
            onOpenLink(url);
    };
    m_delegate->setRowWidth(viewport()->width());
    setItemDelegate(m_delegate);
    setModel(m_model);

    connect(m_model, &ChatTranscriptModel::newestEntryChanged, this, &SharedChatView::onNewestEntryChanged);
    // A row that changes in place (a tool that completes, a diff that expands) may change
    // height; the list only measures rows again on a relayout.
    connect(m_model, &QAbstractItemModel::dataChanged, this, [this] { scheduleDelayedItemsLayout(); });
    connect(m_model, &ChatTranscriptModel::rowResized, this, [this] { scheduleDelayedItemsLayout(); });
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
        if (!m_isScrollingItself)
            m_isFollowingEnd = value >= bar->maximum() - kEndSlack;
        measureShownRows();
    });
    // Rows that grow or arrive while the view follows the end keep it there.
    connect(bar, &QScrollBar::rangeChanged, this, [this] {
        if (m_isFollowingEnd)
            keepAtEnd();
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
}

void SharedChatView::scrollToNewest()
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
    keepAtEnd();
}

void SharedChatView::keepAtEnd()
{
    QScrollBar* bar = verticalScrollBar();
    m_isScrollingItself = true;
    bar->setValue(bar->maximum());
    m_isScrollingItself = false;
}

void SharedChatView::onNewestEntryChanged()
{
    if (m_model->rowCount() == 0 || !m_isFollowingEnd)
        return;
    scrollToNewest();
}

void SharedChatView::resizeEvent(QResizeEvent* event)
{
    m_delegate->setRowWidth(viewport()->width());
    QListView::resizeEvent(event);
    if (m_isFollowingEnd)
        scrollToNewest();
}

void SharedChatView::updateGeometries()
{
    QListView::updateGeometries();
    if (m_isAdjustingMargins)
        return;
    measureShownRows();
    // Rows shorter than the view sit at its bottom, as a conversation does.
    const int available = viewport()->height() + viewportMargins().top() + viewportMargins().bottom()
        - kTopPadding - kBottomPadding;
    const int extra = std::max(0, available - contentsSize().height());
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
        bool changed = false;
        for (int row = from; row <= to && row < m_model->rowCount(); ++row)
            changed |= m_delegate->measureExactly(row);
        if (!changed)
            break;
        const QModelIndex anchor = m_model->index(from);
        const int anchorTop = visualRect(anchor).top();
        doItemsLayout();
        m_isScrollingItself = true;
        if (m_isFollowingEnd)
            bar->setValue(bar->maximum());
        else
            bar->setValue(bar->value() + visualRect(anchor).top() - anchorTop);
        m_isScrollingItself = false;
    }
    m_isMeasuring = false;
}

void SharedChatView::changeEvent(QEvent* event)
{
    QListView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange
        || event->type() == QEvent::StyleChange) {
        m_delegate->setChatStyle(ChatStyle::fromPalette(palette()));
        scheduleDelayedItemsLayout();
    }
}

void SharedChatView::showEvent(QShowEvent* event)
{
    QListView::showEvent(event);
    m_delegate->setRowWidth(viewport()->width());
    if (m_isFollowingEnd)
        scrollToNewest();
    updateAnimationTimer();
}

void SharedChatView::hideEvent(QHideEvent* event)
{
    QListView::hideEvent(event);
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

} // namespace zelvio
