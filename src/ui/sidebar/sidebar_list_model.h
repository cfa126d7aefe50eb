#pragma once

#include "core/settings_category.h"

#include <QAbstractListModel>
#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <optional>

namespace zelvio::sidebar {

class CustomIconCache;

// One row of a sidebar list.
struct SidebarRow {
    enum class Kind { Project, Session, Empty, Settings };
    Kind kind = Kind::Session;
    QUuid id;
    QString name;
    // Sessions: the folder with "~"; projects: the session count text.
    QString subtitle;
    // Projects: the symbol's colour; sessions: the status colour.
    QColor color;
    // Projects and settings: the design symbol name.
    QString iconName;
    std::optional<QString> customIconPath;
    std::optional<QByteArray> customIconData;
    bool isRunning = false;
    bool isSelected = false;
    bool showChevron = false;
    bool isDraggable = false;
    SettingsCategory category = SettingsCategory::General;

    bool operator==(const SidebarRow&) const = default;
};

// The rows of a sidebar list, with Qt's own drag-to-reorder: a drop moves rows through
// moveRows(), which hands the move to `onMoveRows` (the owner renumbers and saves, then
// sets the new rows).
class SidebarListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        IdRole,
        SubtitleRole,
        ColorRole,
        IconNameRole,
        IconImageRole,
        RunningRole,
        SelectedRole,
        ChevronRole,
        CategoryRole,
    };

    explicit SidebarListModel(CustomIconCache* icons = nullptr, QObject* parent = nullptr);

    void setRows(const QList<SidebarRow>& rows);
    const QList<SidebarRow>& rows() const { return m_rows; }
    int rowOf(const QUuid& id) const;

    // Moves `count` rows from `from` to before row `to`, both counted among all rows; false
    // when the move is refused.
    std::function<bool(int from, int count, int to)> onMoveRows;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    bool moveRows(const QModelIndex& sourceParent, int sourceRow, int count, const QModelIndex& destinationParent,
                  int destinationChild) override;

private:
    QList<SidebarRow> m_rows;
    CustomIconCache* m_icons;
};

} // namespace zelvio::sidebar
