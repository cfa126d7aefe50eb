#include "chat/views/chat_transcript_delegate.h"

#include "chat/views/chat_text.h"
#include "chat/views/chat_transcript_model.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHelpEvent>
#include <QMouseEvent>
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

int ChatTranscriptDelegate::contentHeight(int row, int width) const
{
    ChatTranscriptModel::RowCache& cache = m_model->rowCache(row);
    if (cache.width == width)
        return cache.height;
    const ChatMessage& message = m_model->message(row);
    const QRect column = SharedChatBubbleView::columnRect(QRect(0, 0, width, 0));
    ChatPaintContext context(m_style);
    cache.height = SharedChatBubbleView::render(context, column, message, m_model->isDiffExpanded(message.id), m_documents);
    cache.width = width;
    return cache.height;
}

QSize ChatTranscriptDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return {};
    return QSize(m_rowWidth, contentHeight(index.row(), m_rowWidth) + kRowSpacing);
}

void ChatTranscriptDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= m_model->rowCount())
        return;
    const int row = index.row();
    const QRect rowRect(option.rect.left(), option.rect.top(), std::max(option.rect.width(), m_rowWidth), option.rect.height());
    const QRect column = SharedChatBubbleView::columnRect(rowRect.adjusted(0, kRowSpacing / 2, 0, -kRowSpacing / 2));
    ChatPaintContext context(m_style, painter);
    context.nowMs = ChatTranscriptModel::nowMs();
    context.shownAtMs = m_model->rowCache(row).shownAtMs;
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        context.exposed = view->viewport()->rect().intersected(rowRect);
    painter->save();
    painter->setClipRect(rowRect, Qt::IntersectClip);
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
