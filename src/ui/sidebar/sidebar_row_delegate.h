#pragma once

#include <QStyledItemDelegate>

namespace zelvio::sidebar {

// Draws the sidebar's project, session, settings and empty-list rows from the model's roles.
class SidebarRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace zelvio::sidebar
