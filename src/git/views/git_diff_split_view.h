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

    // Starts a load; the lists and the branch change when it ends (see loadFinished).
    void reloadChanges();
    void runAction(int row, ChangesListModel::Action action);

    ChangesListModel* model() const { return m_model; }
    QListView* list() const { return m_list; }
    std::optional<QString> currentBranch() const { return m_branch; }
    std::optional<SelectedItem> selectedItem() const { return m_selected; }
    void select(const std::optional<SelectedItem>& item);
    // "loading", "error", "clean" or "list": what the sidebar shows.
    QString sidebarState() const;
    QString errorText() const;
    GitDiffDetailView* diffDetail() const { return m_diffDetail; }
    UntrackedDetailView* untrackedDetail() const { return m_untrackedDetail; }

signals:
    // A load stored its results.
    void loadFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void applyChanges(const GitDiffService::GitChanges& changes);
    void showDetail();

    QString m_repositoryPath;
    std::function<void()> m_onClose;
    std::function<void(int)> m_onChangesCountUpdated;
    ChangesListModel* m_model = nullptr;
    QListView* m_list = nullptr;
    QStackedWidget* m_sidebar = nullptr;
    QStackedWidget* m_detail = nullptr;
    QLabel* m_branchLabel = nullptr;
    QLabel* m_error = nullptr;
    std::optional<QString> m_branch;
    std::optional<SelectedItem> m_selected;
    GitDiffDetailView* m_diffDetail = nullptr;
    UntrackedDetailView* m_untrackedDetail = nullptr;
    bool m_hasAppeared = false;
    bool m_isLoading = true;
};

} // namespace zelvio
