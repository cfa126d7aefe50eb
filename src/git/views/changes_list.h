#pragma once

#include "git/git_diff_service.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <variant>

namespace zelvio {

// The entry the changes panel shows on its right: a changed file or an untracked one.
using SelectedItem = std::variant<DiffFile, GitDiffService::UntrackedFile>;

// The sidebar's entries: "Staged Changes" and "Changes" headers with their files below them
// (changed files first, then untracked ones), only the sections that have entries, and rows
// only while their section is expanded.
class ChangesListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum class EntryKind { stagedHeader, changesHeader, staged, changed, untracked };
    enum class Action { unstage, stage, discard, unstageAll, stageAll, discardAll };
    enum Role { KindRole = Qt::UserRole + 1 };

    struct Entry {
        EntryKind kind;
        int index = -1;   // into its list, for file rows
    };

    using QAbstractListModel::QAbstractListModel;

    void setChanges(const GitDiffService::GitChanges& changes);
    const GitDiffService::GitChanges& changes() const { return m_changes; }
    bool isStagedExpanded() const { return m_stagedExpanded; }
    bool isChangesExpanded() const { return m_changesExpanded; }
    void toggleSection(EntryKind header);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    Entry entry(int row) const { return m_entries.value(row); }
    std::optional<SelectedItem> itemAt(int row) const;
    // The actions an entry offers, in the order their buttons stand.
    QList<Action> actions(int row) const;

private:
    void rebuild();

    GitDiffService::GitChanges m_changes;
    QList<Entry> m_entries;
    bool m_stagedExpanded = true;
    bool m_changesExpanded = true;
};

// Draws headers (chevron, count badge, upper-case title) and file rows (name over folder,
// status letter), and the buttons of the entry under the pointer; a click on a button runs
// its action, a click on a header folds its section.
class ChangesListDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit ChangesListDelegate(ChangesListModel* model, QObject* parent = nullptr);

    std::function<void(int row, ChangesListModel::Action action)> onAction;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    // Where an entry's action buttons stand in its rectangle.
    QList<QRect> buttonRects(const QRect& rect, int row) const;

private:
    ChangesListModel* m_model;
};

} // namespace zelvio
