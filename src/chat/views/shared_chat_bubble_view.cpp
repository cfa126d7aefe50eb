/*
 * Lays out and paints one chat message as a row: a bubble, pill, tool card or thinking dots, with
 * a time line beneath all but the dots. render() picks the block by message kind and adds up the
 * heights; the same calls serve for measuring without a painter, collecting hit targets and
 * painting, so their arithmetic has to agree. Bubbles and diffs get their documents and numbered
 * hunks from ChatDocumentCache, which drops the least recently used. Long markdown is answered at
 * once and replaced later from a worker thread, and a callback names the message that changed.
 */
#include "chat/views/shared_chat_bubble_view.h"

#include "chat/chat_diff_hunk.h"
#include "core/tool_helper.h"
#include "chat/views/chat_paint_context.h"
#include "chat/views/chat_symbols.h"
#include "chat/views/chat_text.h"
#include "chat/views/diff_view.h"
#include "chat/views/tool_detail_view.h"

#include <QAbstractTextDocumentLayout>
#include <QEasingCurve>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QMetaObject>
#include <QTextDocument>
#include <QThread>
#include <cmath>

namespace zelvio {
namespace {

// Pills and tool rows show at most this much of their text; the tooltip has the rest.
constexpr qsizetype kMaxPillChars = 2000;
// Measuring and drawing must share these flags, or the text would wrap differently from the box
// made for it. Breaking inside words keeps long paths within the pill.
constexpr int kPillTextFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextWrapAnywhere;

// render() fills this by position, so { 12, 6, 12 } depends on the order padX, padY, radius.
struct PillStyle {
    int padX;
    int padY;
    int radius;
};

void fillRounded(QPainter& painter, const QRectF& rect, const QColor& color, double radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

// The left edge of a block `width` wide, against the column's leading or trailing side.
int alignedLeft(const QRect& column, int width, bool trailing)
{
    // QRect::right() is the last pixel inside, so + 1 gives the edge: a block of 100 in a column
    // from 0 to 399 starts at 300 when trailing.
    return trailing ? column.right() + 1 - width : column.left();
}

int timeRow(const ChatPaintContext& context, const QRect& column, int top, const QDateTime& timestamp, bool trailing,
            const MessageStatus* status)
{
    const QFontMetrics metrics(context.style.caption2);
    // Measuring needs only the line's height: the label is written and shaped to be drawn.
    if (!context.painter)
        return metrics.height();
    const QString time = SharedChatBubbleView::timeLabel(timestamp);
    const int timeWidth = metrics.horizontalAdvance(time);
    const int statusWidth = status ? SharedMessageStatusIndicator::width(*status) : 0;
    const int width = timeWidth + (status ? 4 + statusWidth : 0);
    const int height = metrics.height();
    const int left = alignedLeft(column, width, trailing);
    context.painter->setFont(context.style.caption2);
    context.painter->setPen(context.style.secondary);
    context.painter->drawText(QRect(left, top, timeWidth, height), Qt::AlignLeft | Qt::AlignVCenter, time);
    if (status)
        SharedMessageStatusIndicator::paint(context, QRect(left + timeWidth + 4, top, statusWidth, height), *status);
    return height;
}

int textBubble(const ChatPaintContext& context, const QRect& column, int top, const ChatMessage& message,
               ChatDocumentCache& documents, bool isUser)
{
    const ChatStyle& style = context.style;
    // Leaves 60 of the column free beside the bubble; the 28 is 14 of padding on each side. A
    // column of 400 gives a bubble of at most 340 and text of at most 312.
    const int maxWidth = std::max(40, column.width() - 60);
    const int maxTextWidth = maxWidth - 28;
    const QColor textColor = isUser ? style.white : style.primary;
    const QColor linkColor = isUser ? style.white : style.blue;
    const std::shared_ptr<QTextDocument> document = documents.document(message, style.callout, linkColor, maxTextWidth);
    // A cached document may carry the width of an earlier layout. A new width lays the text out
    // again, so it is set only when it differs.
    if (document->textWidth() != maxTextWidth)
        document->setTextWidth(maxTextWidth);
    // The bubble shrinks to its text while the document keeps the full text width, so short
    // messages need no second layout. Rounding up keeps the last fraction of a pixel from being
    // cut.
    const int textWidth = std::min(maxTextWidth, int(std::ceil(document->idealWidth())));
    const int textHeight = int(std::ceil(document->size().height()));
    const QRect bubble(alignedLeft(column, textWidth + 28, isUser), top, textWidth + 28, textHeight + 20);
    const QRect textRect(bubble.left() + 14, bubble.top() + 10, textWidth, textHeight);
    // The target shares ownership, so the document stays alive even if the cache evicts it or
    // swaps in another.
    context.addTarget({ ChatHitTarget::Kind::Document, textRect, {}, document });
    if (context.painter) {
        QPainter& painter = *context.painter;
        fillRounded(painter, bubble, isUser ? style.blue : ChatStyle::withAlpha(style.grey, 0.15), 18);
        painter.save();
        painter.translate(textRect.topLeft());
        QAbstractTextDocumentLayout::PaintContext paint;
        paint.palette.setColor(QPalette::Text, textColor);
        paint.palette.setColor(QPalette::Link, linkColor);
        // The painter has been moved to the text's corner, so the exposed area is shifted into the
        // document's coordinates too; the layout can then skip blocks outside it.
        if (!context.exposed.isEmpty())
            paint.clip = QRectF(context.exposed.translated(-textRect.topLeft())).intersected(QRectF(0, 0, textWidth, textHeight));
        else
            paint.clip = QRectF(0, 0, textWidth, textHeight);
        document->documentLayout()->draw(&painter, paint);
        painter.restore();
    }
    return bubble.height();
}

int pill(const ChatPaintContext& context, const QRect& column, int top, const QString& symbol, const QColor& symbolColor,
         const QFont& symbolFont, const QString& text, const QColor& textColor, int spacing, const PillStyle& pillStyle,
         const QColor& background)
{
    const QFontMetrics textMetrics(context.style.caption);
    const int symbolSize = QFontMetrics(symbolFont).height();
    const int maxWidth = std::max(40, column.width() - 20);
    const int maxTextWidth = std::max(10, maxWidth - 2 * pillStyle.padX - symbolSize - spacing);
    const QString shown = displaySafeText(cutText(text, kMaxPillChars));
    // The height is practically unbounded, so wrapping alone decides it. The max() with one line
    // below keeps an empty text from flattening the pill.
    const QRect bounds = textMetrics.boundingRect(QRect(0, 0, maxTextWidth, 1'000'000), kPillTextFlags, shown);
    const int textWidth = std::min(maxTextWidth, bounds.width());
    const int textHeight = std::max(textMetrics.height(), bounds.height());
    const int contentHeight = std::max(textHeight, symbolSize);
    const QRect pillRect(column.left(), top, 2 * pillStyle.padX + symbolSize + spacing + textWidth,
                         contentHeight + 2 * pillStyle.padY);
    // Centres the symbol on the first text line rather than on the whole pill: with lines of 16
    // and a symbol of 12 it sits 2 below the padding, however many lines follow.
    const QRect symbolRect(pillRect.left() + pillStyle.padX, pillRect.top() + pillStyle.padY + (std::min(textMetrics.height(), contentHeight) - symbolSize) / 2,
                           symbolSize, symbolSize);
    const QRect textRect(symbolRect.right() + 1 + spacing, pillRect.top() + pillStyle.padY, textWidth, textHeight);
    if (shown.size() < text.size())
        context.addTarget({ ChatHitTarget::Kind::ToolTip, textRect, text, {} });
    if (context.painter) {
        QPainter& painter = *context.painter;
        fillRounded(painter, pillRect, background, pillStyle.radius);
        ChatSymbols::paint(painter, symbolRect, symbol, symbolColor);
        painter.setFont(context.style.caption);
        painter.setPen(textColor);
        painter.drawText(textRect, kPillTextFlags, shown);
    }
    return pillRect.height();
}

void paintSpinner(QPainter& painter, const QRect& rect, const QColor& color, qint64 nowMs)
{
    // The indeterminate indicator at half size: a short arc turning once a second.
    const double angle = double(nowMs % 1000) / 1000.0 * 360.0;
    const QRectF arc = QRectF(rect).adjusted(2.5, 2.5, -2.5, -2.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(ChatStyle::withAlpha(color, 0.25), 1.5));
    painter.drawEllipse(arc);
    painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
    // drawArc() counts in sixteenths of a degree, anticlockwise from three o'clock, so the
    // negative start turns clockwise: at 250 ms it is -90 * 16 = -1440, six o'clock. The arc spans
    // 100 degrees.
    painter.drawArc(arc, int(-angle * 16), 100 * 16);
    painter.restore();
}

// Draws `paint` scaled by `scale` about `rect`'s centre at `opacity`; a vanishing scale
// draws nothing.
template<typename Paint>
void paintScaled(QPainter& painter, const QRect& rect, double scale, double opacity, Paint paint)
{
    if (scale <= 0.00001 || opacity <= 0)
        return;
    painter.save();
    painter.setOpacity(painter.opacity() * opacity);
    const QPointF centre = QRectF(rect).center();
    // Moving the centre to the origin, scaling and moving back leaves the centre where it was.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);
    paint();
    painter.restore();
}

int toolRow(const ChatPaintContext& context, const QRect& column, int top, const ChatMessage& message)
{
    // A pill of the state icon (12 by 12) and the entry's text, wrapped, centred vertically.
    constexpr int kPadX = 10;
    constexpr int kPadY = 5;
    constexpr int kIconSize = 12;
    constexpr int kSpacing = 6;
    const ChatStyle& style = context.style;
    const QFontMetrics metrics(style.caption);
    const int maxWidth = std::max(40, column.width() - 20);
    const int maxTextWidth = std::max(10, maxWidth - 2 * kPadX - kIconSize - kSpacing);
    const QString shown = displaySafeText(cutText(message.text, kMaxPillChars));
    const QRect bounds = metrics.boundingRect(QRect(0, 0, maxTextWidth, 1'000'000), kPillTextFlags, shown);
    const int textWidth = std::min(maxTextWidth, bounds.width());
    const int textHeight = std::max(metrics.height(), bounds.height());
    const int contentHeight = std::max(textHeight, kIconSize);
    const QRect rowRect(column.left(), top, 2 * kPadX + kIconSize + kSpacing + textWidth, contentHeight + 2 * kPadY);
    const QRect iconRect(rowRect.left() + kPadX, rowRect.top() + kPadY + (contentHeight - kIconSize) / 2, kIconSize, kIconSize);
    const QRect textRect(iconRect.right() + 1 + kSpacing, rowRect.top() + kPadY + (contentHeight - textHeight) / 2, textWidth,
                         textHeight);
    if (shown.size() < message.text.size())
        context.addTarget({ ChatHitTarget::Kind::ToolTip, textRect, message.text, {} });
    if (context.painter) {
        QPainter& painter = *context.painter;
        fillRounded(painter, rowRect, ChatStyle::withAlpha(style.grey, 0.1), 10);
        // Running: the spinner. Complete: the tool's symbol in green or red; right after the
        // completion the spinner shrinks and fades out while the symbol grows and fades in.
        const double symbolShare = message.isComplete ? context.completion : 0.0;
        // The two shares add up to one: at a completion of 0.25 the spinner is drawn at 0.75 and
        // the symbol at 0.25, in both size and opacity. While the tool runs the symbol's share is
        // 0, and at completion 1 the spinner's is; paintScaled() returns early for either.
        paintScaled(painter, iconRect, 1.0 - symbolShare, 1.0 - symbolShare,
                    [&] { paintSpinner(painter, iconRect, style.secondary, context.nowMs); });
        paintScaled(painter, iconRect, symbolShare, symbolShare, [&] {
            ChatSymbols::paint(painter, iconRect, ToolHelper::iconForTool(message.type.toolName().value_or(QString())),
                               message.type.toolSucceeded() ? style.green : style.red);
        });
        painter.setFont(style.caption);
        painter.setPen(style.secondary);
        painter.drawText(textRect, kPillTextFlags, shown);
    }
    return rowRect.height();
}

int toolCard(const ChatPaintContext& context, const QRect& column, int top, const ChatMessage& message, bool isDiffExpanded,
             ChatDocumentCache& documents)
{
    const int width = std::max(40, column.width() - 20);
    const QRect rect(column.left(), top, width, 0);
    // On a finished message a diff wins over detail data; a running tool, or one with neither,
    // falls back to the plain row.
    const bool showsDiff = message.isComplete && message.diffData;
    const bool showsDetail = !showsDiff && message.isComplete && message.toolDetailData;
    if (!showsDiff && !showsDetail)
        return toolRow(context, column, top, message);
    // Measuring needs only the line count; the lines are numbered when they are drawn.
    if (showsDiff && !context.painter && !context.targets)
        return DiffView::height(context.style, DiffView::count(*message.diffData).lines, isDiffExpanded);
    // A card that replaces the running row enters growing from 95% about its top edge, fading in.
    const bool entering = context.painter && context.completion < 1.0;
    // The transform touches only the painter. Hit targets and the returned height keep their full
    // size, so the rows below do not move during the entry. At a completion of 0.5 the card is
    // drawn at 0.975 of its size and half its opacity.
    if (entering) {
        QPainter& painter = *context.painter;
        painter.save();
        painter.setOpacity(painter.opacity() * context.completion);
        const double scale = 0.95 + 0.05 * context.completion;
        const QPointF anchor(rect.center().x() + 0.5, rect.top());
        painter.translate(anchor);
        painter.scale(scale, scale);
        painter.translate(-anchor);
    }
    int height = 0;
    if (showsDiff) {
        // Held in a local pointer for the whole render, so the list outlives an eviction from the
        // cache.
        const std::shared_ptr<const QList<ChatDiffHunk>> hunks = documents.hunks(message);
        height = DiffView::render(context, rect, message.diffData->filePath, *hunks, message.diffData->isNewFile, isDiffExpanded);
    } else {
        height = ToolDetailView::render(context, rect, *message.toolDetailData);
    }
    if (entering)
        context.painter->restore();
    return height;
}

} // namespace

ChatDocumentCache::ChatDocumentCache(qsizetype capacity)
    : m_capacity(capacity)
    , m_receiver(std::make_unique<QObject>())
    , m_markdownWorker(std::make_unique<QThreadPool>())
{
    m_markdownWorker->setObjectName(QStringLiteral("zelvio-chat-markdown"));
    m_markdownWorker->setMaxThreadCount(1);
}

ChatDocumentCache::~ChatDocumentCache()
{
    // Destroying the pool waits for its jobs, which still use the receiver, so it must come before
    // the other members go. Results already queued are then dropped with the receiver, and their
    // captured `this` is not used after the cache is gone.
    m_markdownWorker.reset();
}

std::shared_ptr<QTextDocument> ChatDocumentCache::document(const ChatMessage& message, const QFont& font,
                                                           const QColor& linkColor, int textWidth)
{
    // Id, text hash, link colour and font make up the key, split by a control character so that
    // neighbouring parts do not run together. Changed text or a new style finds no entry and makes
    // a new document. The width is left out, as textBubble() sets it.
    const QString key = message.id + u'\x1f' + QString::number(qHash(message.text), 16) + u'\x1f'
        + linkColor.name(QColor::HexArgb) + u'\x1f' + font.key();
    // One counter serves both tables and rises on each lookup, so a larger value means a more
    // recent use.
    ++m_uses;
    if (auto found = m_entries.find(key); found != m_entries.end()) {
        found->lastUse = m_uses;
        return found->document;
    }
    if (m_entries.size() >= m_capacity)
        evictOldest(m_entries);
    // Returned right away, so the row can be drawn in this frame; long text is prepared again on
    // the worker and takes this entry's place.
    std::shared_ptr<QTextDocument> document = makeInlineMarkdownDocument(message.text, font, linkColor);
    m_entries.insert(key, Entry { document, m_uses });
    if (needsMarkdownOffThread(message.text))
        layOutMarkdownLater(key, message, font, linkColor, textWidth);
    return document;
}

void ChatDocumentCache::layOutMarkdownLater(const QString& key, const ChatMessage& message, const QFont& font,
                                            const QColor& linkColor, int textWidth)
{
    // Reading and laying out tens of thousands of characters of markdown takes longer than a
    // frame: the worker does both, at the width the row will be drawn at.
    QThread* home = m_receiver->thread();
    QObject* receiver = m_receiver.get();
    m_markdownWorker->start([this, receiver, home, key, id = message.id, text = message.text, font, linkColor, textWidth] {
        std::unique_ptr<QTextDocument> made = makeInlineMarkdownDocument(text, font, linkColor, kMaxBubbleTextLength);
        // Asking for size() forces the layout now, on the worker; otherwise it would happen when
        // the row is next measured or drawn. A width of zero or less leaves the layout to
        // textBubble().
        if (textWidth > 0) {
            made->setTextWidth(textWidth);
            made->size();
        }
        // An object can be pushed only out of the thread it lives in, so the worker gives it away
        // itself, before anyone else holds a pointer.
        made->moveToThread(home);
        std::shared_ptr<QTextDocument> document(made.release());
        QMetaObject::invokeMethod(
            receiver,
            [this, key, id, document] {
                // Runs on the receiver's thread, so the worker never touches the table. The entry
                // may have been evicted or cleared meanwhile; the result is then dropped.
                const auto found = m_entries.find(key);
                if (found == m_entries.end())
                    return;
                found->document = document;
                if (onDocumentReplaced)
                    onDocumentReplaced(id);
            },
            Qt::QueuedConnection);
    });
}

std::shared_ptr<const QList<ChatDiffHunk>> ChatDocumentCache::hunks(const ChatMessage& message)
{
    ++m_uses;
    if (!message.diffData)
        return std::make_shared<const QList<ChatDiffHunk>>();
    // Keyed by message id alone, so the stored diff is compared as well; a message whose diff
    // changed gets new hunks, and insert() replaces its old entry.
    if (auto found = m_diffs.find(message.id); found != m_diffs.end() && found->diff == *message.diffData) {
        found->lastUse = m_uses;
        return found->hunks;
    }
    if (m_diffs.size() >= m_capacity)
        evictOldest(m_diffs);
    auto hunks = std::make_shared<const QList<ChatDiffHunk>>(ChatDiffHunk::hunks(message.diffData->structuredPatch()));
    m_diffs.insert(message.id, DiffEntry { *message.diffData, hunks, m_uses });
    return hunks;
}

template<typename Table>
void ChatDocumentCache::evictOldest(Table& table)
{
    // Drop the least recently used eighth at once: finding them is a pass over the table,
    // and freeing many laid-out documents at once would stall the frame that does it.
    QList<quint64> uses;
    uses.reserve(table.size());
    for (const auto& entry : std::as_const(table))
        uses.append(entry.lastUse);
    // In a table of 64, cut is 8: nth_element() puts the ninth smallest use at that index, and the
    // nine entries up to it are removed. Below 8 entries cut is 0 and only the oldest one goes.
    const qsizetype cut = uses.size() / 8;
    std::nth_element(uses.begin(), uses.begin() + cut, uses.end());
    const quint64 oldest = uses[cut];
    table.removeIf([oldest](const auto& item) { return item.value().lastUse <= oldest; });
}

void ChatDocumentCache::clear()
{
    // Documents still on their way belong to the old style: the worker's results find no entry.
    m_entries.clear();
    m_diffs.clear();
}

QRect SharedChatBubbleView::columnRect(const QRect& rowRect)
{
    // The column is at most kMaxColumnWidth wide, padding included, and centred in wider rows; in
    // narrower rows the centring term is zero. The max() below keeps very narrow rows from a
    // negative width.
    const int width = std::min(kMaxColumnWidth, rowRect.width()) - 2 * kColumnPadding;
    const int left = rowRect.left() + (rowRect.width() - std::min(kMaxColumnWidth, rowRect.width())) / 2 + kColumnPadding;
    return QRect(left, rowRect.top(), std::max(0, width), rowRect.height());
}

QString SharedChatBubbleView::timeLabel(const QDateTime& timestamp)
{
    // Hours and minutes as the user's locale writes them; some locales' short format still
    // carries seconds.
    static const QString format = [] {
        QString pattern = QLocale::system().timeFormat(QLocale::ShortFormat);
        // "HH:mm:ss" becomes "HH:mm" and "h:mm:ss AP" becomes "h:mm AP". The pattern is made once,
        // on the first call, and kept for the life of the process.
        pattern.remove(QRegularExpression(QStringLiteral("[:.]ss?")));
        return pattern;
    }();
    return QLocale::system().toString(timestamp.toLocalTime().time(), format);
}

int SharedChatBubbleView::render(const ChatPaintContext& context, const QRect& column, const ChatMessage& message,
                                 bool isDiffExpanded, ChatDocumentCache& documents)
{
    const ChatStyle& style = context.style;
    const int top = column.top();
    int y = top;
    // Each block returns its own height, and a gap of 4 is added before the time row. The thinking
    // indicator has neither gap nor time. Only the user's row is trailing and carries a status.
    switch (message.type.kind()) {
    case MessageType::Kind::User:
        y += textBubble(context, column, y, message, documents, true) + 4;
        y += timeRow(context, column, y, message.timestamp, true, &message.status);
        break;
    case MessageType::Kind::Assistant:
        y += textBubble(context, column, y, message, documents, false) + 4;
        y += timeRow(context, column, y, message.timestamp, false, nullptr);
        break;
    case MessageType::Kind::Tool:
        y += toolCard(context, column, y, message, isDiffExpanded, documents) + 4;
        y += timeRow(context, column, y, message.timestamp, false, nullptr);
        break;
    case MessageType::Kind::Thinking:
        if (context.painter)
            SharedThinkingIndicatorView::paint(context, QPoint(column.left(), y));
        y += SharedThinkingIndicatorView::size().height();
        break;
    case MessageType::Kind::Status:
        y += pill(context, column, y, QStringLiteral("info.circle"), style.secondary, style.caption2, message.text,
                  style.secondary, 4, { 12, 6, 12 }, ChatStyle::withAlpha(style.grey, 0.15)) + 4;
        y += timeRow(context, column, y, message.timestamp, false, nullptr);
        break;
    case MessageType::Kind::Info:
        y += pill(context, column, y, QStringLiteral("info.circle"), style.secondary, style.caption2, message.text,
                  style.secondary, 4, { 10, 5, 10 }, ChatStyle::withAlpha(style.grey, 0.1)) + 4;
        y += timeRow(context, column, y, message.timestamp, false, nullptr);
        break;
    case MessageType::Kind::Permission:
        y += pill(context, column, y, QStringLiteral("exclamationmark.shield"), style.orange, style.caption, message.text,
                  style.primary, 6, { 12, 6, 12 }, ChatStyle::withAlpha(style.orange, 0.15)) + 4;
        y += timeRow(context, column, y, message.timestamp, false, nullptr);
        break;
    }
    return y - top;
}

int SharedChatBubbleView::estimateHeight(const ChatStyle& style, const QRect& column, const ChatMessage& message,
                                         bool isDiffExpanded, ChatDocumentCache& documents)
{
    const auto kind = message.type.kind();
    // Other kinds are measured through render() itself, with a context made from the style alone;
    // only bubbles need a document layout, which is what the estimate avoids.
    if (kind != MessageType::Kind::User && kind != MessageType::Kind::Assistant)
        return render(ChatPaintContext(style), column, message, isDiffExpanded, documents);
    // Lines of the text at an average character width; the row is measured exactly before it
    // is drawn.
    const QFontMetrics metrics(style.callout);
    const int maxTextWidth = std::max(40, column.width() - 60) - 28;
    // A column of 400 leaves 312 for text; at 7 per character that is 44 a line, so 100 characters
    // count as (100 + 43) / 44 = 3 lines. The max() calls keep both divisors above zero.
    const qsizetype perLine = std::max(1, maxTextWidth / std::max(1, metrics.averageCharWidth()));
    qsizetype lines = 0;
    qsizetype lineStart = 0;
    const QString& text = message.text;
    const qsizetype length = std::min(text.size(), kMaxBubbleTextLength);
    // Runs one step past the last character, so the final line is counted without a newline; an
    // empty line still counts as 1.
    for (qsizetype i = 0; i <= length; ++i) {
        if (i == length || text[i] == u'\n') {
            lines += std::max<qsizetype>(1, (i - lineStart + perLine - 1) / perLine);
            lineStart = i + 1;
        }
    }
    const qint64 textHeight = qint64(lines) * metrics.lineSpacing();
    // The 20 is the bubble's padding above and below, the 4 the gap before the time row, then the
    // time row itself: the same parts render() adds.
    return int(std::min<qint64>(textHeight + 20 + 4 + QFontMetrics(style.caption2).height(), 10'000'000));
}

int SharedMessageStatusIndicator::width(MessageStatus status)
{
    switch (status) {
    case MessageStatus::Sending:
    case MessageStatus::Sent:
        return 10;
    case MessageStatus::Delivered:
        break;
    }
    // Two checkmarks of 10 overlapping by 3 make 17; paint() puts the second at 7 to match.
    return 10 + 10 - 3;
}

void SharedMessageStatusIndicator::paint(const ChatPaintContext& context, const QRect& rect, MessageStatus status)
{
    if (!context.painter)
        return;
    const int top = rect.center().y() - 5;
    switch (status) {
    case MessageStatus::Sending:
        ChatSymbols::paint(*context.painter, QRect(rect.left(), top, 10, 10), QStringLiteral("clock"), context.style.secondary);
        return;
    case MessageStatus::Sent:
        ChatSymbols::paint(*context.painter, QRect(rect.left(), top, 10, 10), QStringLiteral("checkmark"), context.style.secondary);
        return;
    case MessageStatus::Delivered:
        ChatSymbols::paint(*context.painter, QRect(rect.left(), top, 10, 10), QStringLiteral("checkmark"), context.style.blue);
        ChatSymbols::paint(*context.painter, QRect(rect.left() + 7, top, 10, 10), QStringLiteral("checkmark"), context.style.blue);
        return;
    }
}

QSize SharedThinkingIndicatorView::size()
{
    // Padding of 10, three dots of 6 with gaps of 4, and 10 again make 46 by 22. paint() places
    // the dot centres at 13, 23 and 33 from the same numbers.
    return QSize(10 + 3 * 6 + 2 * 4 + 10, 12 + 10);
}

std::pair<double, double> SharedThinkingIndicatorView::dotState(int position, qint64 elapsedMs)
{
    // Each dot starts 0.2 s after the one before and rests at scale 0.6 and opacity 0.4 until
    // then. A cycle lasts 1.2 s, half up and half down: dot 1 at 500 ms has t = 0.3 and half =
    // 0.5, and so scale 0.8 and opacity 0.7.
    const double t = double(elapsedMs) / 1000.0 - 0.2 * position;
    double progress = 0;
    if (t > 0) {
        const double cycle = std::fmod(t, 1.2);
        const double half = cycle < 0.6 ? cycle / 0.6 : 1.0 - (cycle - 0.6) / 0.6;
        progress = QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(half);
    }
    return { 0.6 + 0.4 * progress, 0.4 + 0.6 * progress };
}

void SharedThinkingIndicatorView::paint(const ChatPaintContext& context, const QPoint& topLeft)
{
    QPainter& painter = *context.painter;
    const QSize box = size();
    fillRounded(painter, QRectF(topLeft, box), ChatStyle::withAlpha(context.style.grey, 0.1), 10);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int position = 0; position < 3; ++position) {
        const auto [scale, opacity] = dotState(position, context.nowMs - context.shownAtMs);
        const QPointF centre(topLeft.x() + 10 + position * 10 + 3, topLeft.y() + box.height() / 2.0);
        const double radius = 3 * scale;
        painter.setBrush(ChatStyle::withAlpha(context.style.secondary, opacity));
        painter.drawEllipse(centre, radius, radius);
    }
    painter.restore();
}

} // namespace zelvio
