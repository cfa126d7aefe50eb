#pragma once

#include "git/views/changes_list.h"

#include <QWidget>

#include <functional>

class QLabel;
class QListView;
class QStackedWidget;

namespace zelvio {

class GitDiffDetailView;
class UntrackedDetailView;

// The changes panel of a session's project: the branch, the staged and changed files with
// their actions in a sidebar, and the selected file on the right. Every query and action goes
// through GitDiffService off the window's thread; after each action the lists load again.
class GitDiffSplitView : public QWidget {
    Q_OBJECT

public:
    GitDiffSplitView(QString repositoryPath, std::function<void()> onClose,
                     std::function<void(int)> onChangesCountUpdated = {}, QWidget* parent = nullptr);

    // Asked with a file's shown path; true goes on.
    using Confirm = std::function<bool(const QString& path)>;

    // Starts a load; the lists and the branch change when it ends (see loadFinished).
    void reloadChanges();
    // Every action that throws work away asks first, Cancel being the default: deleting an
    // untracked file, discarding a file's changes, discarding all (git cannot bring any back).
    void runAction(int row, ChangesListModel::Action action);
    void setConfirmRemoval(Confirm confirm) { m_confirmRemoval = std::move(confirm); }
    void setConfirmDiscard(Confirm confirm) { m_confirmDiscard = std::move(confirm); }
    // Asked with an empty path.
    void setConfirmDiscardAll(Confirm confirm) { m_confirmDiscardAll = std::move(confirm); }
    // Leaving a file whose edits are not saved asks first.
    void setConfirmLeavingEdits(Confirm confirm) { m_confirmLeavingEdits = std::move(confirm); }

    ChangesListModel* model() const { return m_model; }
    QListView* list() const { return m_list; }
    std::optional<QString> currentBranch() const { return m_branch; }
    std::optional<SelectedItem> selectedItem() const { return m_selected; }
    // True when the shown file has no unsaved edits or the user lets them go; false when
    // the user chose to stay with them.
    bool confirmLeaving();
    // False when the user chose to stay with unsaved edits.
    bool select(const std::optional<SelectedItem>& item);
    // "loading", "error", "clean" or "list": what the sidebar shows.
    QString sidebarState() const;
    QString errorText() const;
    QString errorTitle() const;
    GitDiffDetailView* diffDetail() const { return m_diffDetail; }
    bool hasUnsavedEdits() const;
    UntrackedDetailView* untrackedDetail() const { return m_untrackedDetail; }

signals:
    // A load stored its results.
    void loadFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyChanges(const GitDiffService::GitChanges& changes);
    void showDetail();
    // The list's current row follows the selected file.
    void markSelectedRow();

    QString m_repositoryPath;
    std::function<void()> m_onClose;
    std::function<void(int)> m_onChangesCountUpdated;
    ChangesListModel* m_model = nullptr;
    QListView* m_list = nullptr;
    QStackedWidget* m_sidebar = nullptr;
    QStackedWidget* m_detail = nullptr;
    QLabel* m_branchLabel = nullptr;
    QLabel* m_errorTitle = nullptr;
    QLabel* m_error = nullptr;
    std::optional<QString> m_branch;
    std::optional<SelectedItem> m_selected;
    GitDiffDetailView* m_diffDetail = nullptr;
    UntrackedDetailView* m_untrackedDetail = nullptr;
    Confirm m_confirmRemoval;
    Confirm m_confirmDiscard;
    Confirm m_confirmDiscardAll;
    Confirm m_confirmLeavingEdits;
    bool m_hasAppeared = false;
    bool m_isLoading = true;
    bool m_isMarkingRow = false;
};

} // namespace zelvio
