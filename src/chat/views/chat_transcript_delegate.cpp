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

namespace zelvio {
namespace {

// Rows taller than this are drawn directly, only the part on screen: a picture of an
// expanded diff would cost more memory than drawing its visible lines costs time.
constexpr int kMaxRowImageHeight = 1500;
// The memory the row pictures may hold: several screens of rows.
constexpr qint64 kRowImageBudgetBytes = 24 * 1024 * 1024;

// Where a row's entry is drawn: the transcript's column, inside half the row spacing above
// and below.
QRect entryColumn(const QRect& rowRect)
{
    const int half = ChatTranscriptDelegate::kRowSpacing / 2;
    return SharedChatBubbleView::columnRect(rowRect.adjusted(0, half, 0, -half));
}

} // namespace

ChatTranscriptDelegate::ChatTranscriptDelegate(ChatTranscriptModel* model, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model), m_style(ChatStyle::fromPalette(QApplication::palette()))
{
    // A long reply's markdown arrives after its plain first layout: its row is measured and
    // drawn again.
    m_documents.onDocumentReplaced = [this](const QString& messageId) {
        const QList<ChatMessage>& messages = m_model->messages();
        for (int row = int(messages.size()) - 1; row >= 0; --row) {
            if (messages.at(row).id != messageId)
                continue;
            m_model->rowCache(row).invalidate();
            emit sizeHintChanged(m_model->index(row));
            return;
        }
    };
}

void ChatTranscriptDelegate::setChatStyle(const ChatStyle& style)
{
    m_style = style;
    m_documents.clear();
    m_rowImages.clear();
    m_rowImageBytes = 0;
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
    return QSize(m_rowWidth, rowHeight(index.row()));
}

int ChatTranscriptDelegate::rowHeight(int row) const
{
    return contentHeight(row, m_rowWidth, false) + kRowSpacing;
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
    const QRect column = entryColumn(rowRect);
    ChatPaintContext context(m_style, painter);
    context.nowMs = ChatTranscriptModel::nowMs();
    context.shownAtMs = m_model->rowCache(row).shownAtMs;
    context.diffScrollX = m_model->diffScrollOffset(m_model->message(row).id);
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
    // A row that holds still is drawn once into a picture; scrolling and relayouts then only
    // copy it.
    const bool isMoving = ChatTranscriptModel::isAnimated(m_model->message(row)) || m_model->isInTransition(row, context.nowMs);
    if (!isMoving && !exposed.isEmpty()) {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const QPixmap image = rowImage(row, rowRect.size(), option.palette.color(QPalette::Base), ratio);
        if (!image.isNull()) {
            const QRect source = exposed.translated(-rowRect.topLeft());
            painter->drawPixmap(exposed, image,
                                QRectF(QPointF(source.topLeft()) * ratio, QSizeF(source.size()) * ratio));
            return;
        }
    }
    painter->save();
    painter->setClipRect(rowRect, Qt::IntersectClip);
    // A tool call that just completed: the tool card draws its own part of the transition.
    if (m_model->isInTransition(row, context.nowMs)) {
        const double t = double(context.nowMs - m_model->rowCache(row).completedAtMs)
            / double(ChatTranscriptModel::kCompletionTransitionMs);
        context.completion = QEasingCurve(QEasingCurve::OutCubic).valueForProgress(std::clamp(t, 0.0, 1.0));
    }
    SharedChatBubbleView::render(context, column, m_model->message(row), m_model->isDiffExpanded(m_model->message(row).id),
                                 m_documents);
    painter->restore();
}

QPixmap ChatTranscriptDelegate::rowImage(int row, const QSize& size, const QColor& background, qreal devicePixelRatio) const
{
    if (size.isEmpty() || size.height() > kMaxRowImageHeight)
        return {};
    const quint64 stamp = m_model->rowCache(row).stamp;
    ++m_rowImageUses;
    if (auto found = m_rowImages.find(stamp); found != m_rowImages.end()) {
        if (found->image.deviceIndependentSize().toSize() == size && found->image.devicePixelRatio() == devicePixelRatio
            && found->background == background.rgba()) {
            found->lastUse = m_rowImageUses;
            return found->image;
        }
        m_rowImageBytes -= qint64(found->image.width()) * found->image.height() * 4;
        m_rowImages.erase(found);
    }
    QPixmap image(size * devicePixelRatio);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(background);
    {
        QPainter painter(&image);
        painter.setRenderHints(painter.renderHints() | QPainter::TextAntialiasing);
        ChatPaintContext context(m_style, &painter);
        context.nowMs = ChatTranscriptModel::nowMs();
        context.shownAtMs = m_model->rowCache(row).shownAtMs;
        const QRect rowRect(QPoint(0, 0), size);
        const QRect column = entryColumn(rowRect);
        const ChatMessage& message = m_model->message(row);
        context.diffScrollX = m_model->diffScrollOffset(message.id);
        SharedChatBubbleView::render(context, column, message, m_model->isDiffExpanded(message.id), m_documents);
    }
    const qint64 bytes = qint64(image.width()) * image.height() * 4;
    if (m_rowImageBytes + bytes > kRowImageBudgetBytes) {
        // Drop the least recently drawn rows until a quarter of the budget is free.
        QList<std::pair<quint64, quint64>> byUse;
        byUse.reserve(m_rowImages.size());
        for (auto it = m_rowImages.cbegin(); it != m_rowImages.cend(); ++it)
            byUse.append({ it->lastUse, it.key() });
        std::sort(byUse.begin(), byUse.end());
        for (const auto& [use, key] : byUse) {
            if (m_rowImageBytes + bytes <= kRowImageBudgetBytes * 3 / 4)
                break;
            const QPixmap& dropped = m_rowImages[key].image;
            m_rowImageBytes -= qint64(dropped.width()) * dropped.height() * 4;
            m_rowImages.remove(key);
        }
    }
    m_rowImages.insert(stamp, RowImage { image, background.rgba(), m_rowImageUses });
    m_rowImageBytes += bytes;
    return image;
}

QList<ChatHitTarget> ChatTranscriptDelegate::hitTargets(const QRect& rowRect, int row) const
{
    QList<ChatHitTarget> targets;
    if (row < 0 || row >= m_model->rowCount())
        return targets;
    const QRect column = entryColumn(rowRect);
    ChatPaintContext context(m_style, nullptr, &targets);
    context.diffScrollX = m_model->diffScrollOffset(m_model->message(row).id);
    SharedChatBubbleView::render(context, column, m_model->message(row), m_model->isDiffExpanded(m_model->message(row).id),
                                 m_documents);
    return targets;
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
        // Nothing else in the transcript reacts to a click: links in prompts and replies are
        // drawn as links but stay text, since what agents write is outside input.
        if (target.kind == ChatHitTarget::Kind::DiffToggle) {
            m_model->toggleDiffExpanded(index.row());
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
