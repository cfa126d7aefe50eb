/*
 * Serves prepared rows to the view out of m_rows, which setRows() replaces as a whole. Depending
 * on how much differs, setRows() does nothing, reports changed data or resets the model. Custom
 * images come from the icon cache, whose signal makes the affected rows repaint once a file is
 * loaded. A drag does not reorder anything here: moveRows() checks it and passes it to the owner,
 * and the new order comes back through setRows().
 */
#include "ui/sidebar/sidebar_list_model.h"

#include "ui/sidebar/custom_icon_cache.h"
#include "ui/sidebar/project_icon_drawing.h"
#include "ui/sidebar/sidebar_style.h"

namespace zelvio::sidebar {

SidebarListModel::SidebarListModel(CustomIconCache* icons, QObject* parent)
    : QAbstractListModel(parent)
    , m_icons(icons)
{
    if (m_icons) {
        connect(m_icons, &CustomIconCache::iconLoaded, this, [this](const QString& path) {
            for (int row = 0; row < m_rows.size(); ++row) {
                // A row without a custom path holds an empty optional, which equals no string. The
                // loop runs on after a match because several rows may share one file.
                if (m_rows.at(row).customIconPath == path)
                    emit dataChanged(index(row), index(row), { IconImageRole });
            }
        });
    }
}

void SidebarListModel::setRows(const QList<SidebarRow>& rows)
{
    if (rows == m_rows)
        return;
    // Rows are compared place by place on id and kind. Going from A, B to B, A keeps the size but
    // differs at row 0, so the model is reset; a new name or status colour alone is not.
    bool sameShape = rows.size() == m_rows.size();
    for (int row = 0; sameShape && row < rows.size(); ++row)
        sameShape = rows.at(row).id == m_rows.at(row).id && rows.at(row).kind == m_rows.at(row).kind;
    if (sameShape) {
        // Same rows in the same places: a repaint keeps the view's selection and scroll.
        m_rows = rows;
        // Two empty lists were already caught as equal, so there is at least one row and the last
        // index is valid.
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
        return;
    }
    beginResetModel();
    m_rows = rows;
    endResetModel();
}

int SidebarListModel::rowOf(const QUuid& id) const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows.at(row).id == id && m_rows.at(row).kind != SidebarRow::Kind::Settings)
            return row;
    }
    return -1;
}

int SidebarListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant SidebarListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const SidebarRow& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return cappedName(row.name);
    case Qt::ToolTipRole:
        return row.kind == SidebarRow::Kind::Session && !row.subtitle.isEmpty()
            ? row.name + QLatin1Char('\n') + row.subtitle
            : row.name;
    case KindRole:
        return int(row.kind);
    case IdRole:
        return row.id;
    case SubtitleRole:
        return row.subtitle;
    case ColorRole:
        return row.color;
    case IconNameRole:
        return row.iconName;
    case IconImageRole: {
        // The cache is asked first. While it gives a null image, the bytes stored in the row are
        // used, and failing those an empty QImage.
        if (row.customIconPath && m_icons) {
            QImage image = m_icons->icon(*row.customIconPath);
            if (!image.isNull())
                return image;
        }
        if (row.customIconData)
            return decodeIcon(*row.customIconData, 96);
        return QImage();
    }
    case RunningRole:
        return row.isRunning;
    case SelectedRole:
        return row.isSelected;
    case ChevronRole:
        return row.showChevron;
    case CategoryRole:
        return int(row.category);
    default:
        return {};
    }
}

Qt::ItemFlags SidebarListModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the list itself. Accepting drops there and not on rows makes a
    // drop land between two rows instead of on one.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    const SidebarRow& row = m_rows.at(index.row());
    if (row.kind == SidebarRow::Kind::Empty)
        return Qt::ItemIsEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (row.isDraggable)
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

bool SidebarListModel::moveRows(const QModelIndex& sourceParent, int sourceRow, int count,
                                const QModelIndex& destinationParent, int destinationChild)
{
    if (sourceParent.isValid() || destinationParent.isValid() || count < 1 || !onMoveRows)
        return false;
    if (sourceRow < 0 || sourceRow + count > m_rows.size())
        return false;
    // One fixed row in the block refuses the whole move. The destination is passed on as counted
    // before the move: dragging row 0 below row 2 gives 3.
    for (int row = sourceRow; row < sourceRow + count; ++row) {
        if (!m_rows.at(row).isDraggable)
            return false;
    }
    return onMoveRows(sourceRow, count, destinationChild);
}

} // namespace zelvio::sidebar
