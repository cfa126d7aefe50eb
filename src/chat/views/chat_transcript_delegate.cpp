#include "chat/views/chat_transcript_delegate.h"

#include "chat/views/chat_text.h"
#include "chat/views/chat_transcript_model.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QEasingCurve>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>
#include <QUrl>

namespace zelvio {

ChatTranscriptDelegate::ChatTranscriptDelegate(ChatTranscriptModel* model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model), m_style(ChatStyle::fromPalette(QApplication::palette()))
{
}

void ChatTranscriptDelegate::setChatStyle(const ChatStyle& style)
{
    m_style = style;
    m_documents.clear();
    m_model->invalidateRowCaches();
}

int ChatTranscriptDelegate::contentHeight(int row, int width, bool exact) const
{
    ChatTranscriptModel::RowCache& cache = m_model->rowCache(row);
    if (cache.width == width && (cache.isExact || !exact))
        return cache.height;
    const ChatMessage& message = m_model->message(row);
    const QRect column = SharedChatBubbleView::columnRect(QRect(0, 0, width, 0));
    const bool isExpanded = m_model->isDiffExpanded(message.id);
    // Rows are estimated until they come on screen: laying out the text of thousands of
    // prompts and replies up front would hold the window for a second.
    cache.height = exact ? SharedChatBubbleView::render(ChatPaintContext(m_style), column, message, isExpanded, m_documents)
                         : SharedChatBubbleView::estimateHeight(m_style, column, message, isExpanded, m_documents);
    cache.width = width;
    const auto kind = message.type.kind();
    cache.isExact = exact || (kind != MessageType::Kind::User && kind != MessageType::Kind::Assistant);
    return cache.height;
}

bool ChatTranscriptDelegate::measureExactly(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return false;
    const ChatTranscriptModel::RowCache& cache = m_model->rowCache(row);
    if (cache.width == m_rowWidth && cache.isExact)
        return false;
    const int before = cache.width == m_rowWidth ? cache.height : -1;
    return contentHeight(row, m_rowWidth, true) != before;
}

QSize ChatTranscriptDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return {};
    return QSize(m_rowWidth, contentHeight(index.row(), m_rowWidth, false) + kRowSpacing);
}

void ChatTranscriptDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return;
    const int row = index.row();
    // A row drawn before it was measured (the view measures the rows it shows first): draw
    // it now and have the list place it again at its true height.
    if (const_cast<ChatTranscriptDelegate*>(this)->measureExactly(row))
        emit const_cast<ChatTranscriptDelegate*>(this)->sizeHintChanged(index);
    const QRect rowRect(option.rect.left(), option.rect.top(), std::max(option.rect.width(), m_rowWidth), option.rect.height());
    const QRect column = SharedChatBubbleView::columnRect(rowRect.adjusted(0, kRowSpacing / 2, 0, -kRowSpacing / 2));
    ChatPaintContext context(m_style, painter);
    context.nowMs = ChatTranscriptModel::nowMs();
    context.shownAtMs = m_model->rowCache(row).shownAtMs;
    // Only the part being repainted: a scroll repaints a strip, and a long bubble or diff then
    // draws only the lines in it.
    QRect exposed = rowRect;
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        exposed = exposed.intersected(view->viewport()->rect());
    // The system clip is in device coordinates: the window's, or a grab's pixmap's.
    if (const QPaintEngine* engine = painter->paintEngine(); engine && !engine->systemClip().isEmpty()) {
        bool invertible = false;
        const QTransform toLogical = painter->deviceTransform().inverted(&invertible);
        if (invertible)
            exposed = exposed.intersected(toLogical.mapRect(engine->systemClip().boundingRect()));
    }
    context.exposed = exposed.isEmpty() ? QRect(rowRect.topLeft(), QSize(1, 1)) : exposed;
    painter->save();
    painter->setClipRect(rowRect, Qt::IntersectClip);
    // A tool call that just completed: its card fades in, growing from 95% about its top.
    if (m_model->isInTransition(row, context.nowMs)) {
        const double t = double(context.nowMs - m_model->rowCache(row).completedAtMs)
            / double(ChatTranscriptModel::kCompletionTransitionMs);
        const double eased = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(std::clamp(t, 0.0, 1.0));
        const double scale = 0.95 + 0.05 * eased;
        painter->setOpacity(painter->opacity() * eased);
        painter->translate(column.left(), column.top());
        painter->scale(scale, scale);
        painter->translate(-column.left(), -column.top());
    }
    SharedChatBubbleView::render(context, column, m_model->message(row), m_model->isDiffExpanded(m_model->message(row).id),
                                 m_documents);
    painter->restore();
}

QList<ChatHitTarget> ChatTranscriptDelegate::hitTargets(const QRect& rowRect, int row) const
{
    QList<ChatHitTarget> targets;
    if (row < 0 || row >= m_model->rowCount())
        return targets;
    const QRect column = SharedChatBubbleView::columnRect(rowRect.adjusted(0, kRowSpacing / 2, 0, -kRowSpacing / 2));
    ChatPaintContext context(m_style, nullptr, &targets);
    SharedChatBubbleView::render(context, column, m_model->message(row), m_model->isDiffExpanded(m_model->message(row).id),
                                 m_documents);
    return targets;
}

QString ChatTranscriptDelegate::linkAt(const QRect& rowRect, int row, const QPoint& position) const
{
    for (const ChatHitTarget& target : hitTargets(rowRect, row)) {
        if (target.kind != ChatHitTarget::Kind::Document || !target.rect.contains(position) || !target.document)
            continue;
        return target.document->documentLayout()->anchorAt(QPointF(position - target.rect.topLeft()));
    }
    return {};
}

bool ChatTranscriptDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                         const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease || !index.isValid())
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QPoint position = mouse->position().toPoint();
    for (const ChatHitTarget& target : hitTargets(option.rect, index.row())) {
        if (!target.rect.contains(position))
            continue;
        if (target.kind == ChatHitTarget::Kind::DiffToggle) {
            m_model->toggleDiffExpanded(index.row());
            return true;
        }
        if (target.kind == ChatHitTarget::Kind::Document && target.document) {
            const QString anchor = target.document->documentLayout()->anchorAt(QPointF(position - target.rect.topLeft()));
            if (anchor.isEmpty())
                continue;
            // Links from agents and prompts are outside input: only web and mail links leave.
            const QUrl url(anchor, QUrl::StrictMode);
            if (isOpenableLink(url) && onOpenLink)
                onOpenLink(url);
            return true;
        }
    }
    return false;
}

bool ChatTranscriptDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                       const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    for (const ChatHitTarget& target : hitTargets(option.rect, index.row())) {
        if (target.kind == ChatHitTarget::Kind::ToolTip && target.rect.contains(event->pos())) {
            QToolTip::showText(event->globalPos(), plainToolTip(target.toolTip), view->viewport(), target.rect);
            return true;
        }
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}

} // namespace zelvio
