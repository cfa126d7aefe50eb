#pragma once

#include "chat/views/chat_paint_context.h"
#include "chat/views/chat_style.h"
#include "chat/views/shared_chat_bubble_view.h"

#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <functional>


namespace zelvio {

class ChatTranscriptModel;

// Draws the transcript's rows and answers the pointer on them: the diff chevron toggles the
// diff, a click on a web or mail link opens it, and cut texts show their whole text as a
// tooltip. Row heights are cached per width in the model, so a relayout of thousands of rows
// measures only the ones that changed.
class ChatTranscriptDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Space between rows; half of it lies above a row's content and half below.
    static constexpr int kRowSpacing = 12;

    ChatTranscriptDelegate(ChatTranscriptModel* model, QObject* parent = nullptr);

    void setChatStyle(const ChatStyle& style);
    const ChatStyle& chatStyle() const { return m_style; }
    // The width every row is laid out at (the list's viewport width).
    void setRowWidth(int width) { m_rowWidth = width; }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The height `row` takes in the list, spacing included: cached, estimated if never drawn.
    int rowHeight(int row) const;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Lays `row` out exactly when its height so far is an estimate; true when that changed it.
    bool measureExactly(int row);

    // The pointer targets of `row` drawn in `rowRect`.
    QList<ChatHitTarget> hitTargets(const QRect& rowRect, int row) const;

private:
    int contentHeight(int row, int width, bool exact) const;
    // `row` drawn into an image `size` big on `background`; null for a row drawn directly.
    QPixmap rowImage(int row, const QSize& size, const QColor& background, qreal devicePixelRatio) const;

    struct RowImage {
        QPixmap image;
        QRgb background = 0;
        quint64 lastUse = 0;
    };

    ChatTranscriptModel* m_model;
    ChatStyle m_style;
    int m_rowWidth = 600;
    mutable ChatDocumentCache m_documents;
    // Pictures of the rows drawn most recently, by the stamp of what each row shows.
    mutable QHash<quint64, RowImage> m_rowImages;
    mutable qint64 m_rowImageBytes = 0;
    mutable quint64 m_rowImageUses = 0;
};

} // namespace zelvio
