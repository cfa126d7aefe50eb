#pragma once

#include "sessions/tasks/task_item.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <array>
#include <functional>

class QFrame;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace zelvio {

class TaskRowView;
class TaskSectionHeaderView;
class TaskStore;

// The content of a session's Tasks tab: the task list in three collapsible sections (open,
// done, verified) with their counts, a badge with the number of open tasks, an empty state,
// and a field for new tasks. Open tasks are shown by priority and can be reordered by dragging.
// Every change goes through the store; running a task is left to the host's callback.
class TaskListView : public QWidget {
    Q_OBJECT

public:
    // `onRunTask` empty: rows offer no run entry.
    TaskListView(TaskStore* taskStore, std::function<void(const TaskItem& task)> onRunTask, QWidget* parent = nullptr);
    ~TaskListView() override;

    // Rows of a section in the order shown; a collapsed section keeps its rows hidden.
    QList<TaskRowView*> rows(TaskStatus section) const;
    TaskSectionHeaderView* sectionHeader(TaskStatus section) const;
    bool isSectionExpanded(TaskStatus section) const;
    bool isShowingEmptyState() const;
    QLabel* pendingBadge() const { return m_badge; }
    QLineEdit* newTaskField() const { return m_newTaskField; }
    QToolButton* addButton() const { return m_addButton; }

public slots:
    // Adds the field's text as a task when it holds more than spaces and tabs.
    void addEntry();
    void setSectionExpanded(TaskStatus section, bool expanded);
    void clearSection(TaskStatus section);
    // Positions count in the open tasks as shown; see TaskStore::movePendingTasks.
    void movePendingTasks(const QList<int>& offsets, int destination);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Section {
        TaskStatus status;
        TaskSectionHeaderView* header = nullptr;
        QWidget* rowsContainer = nullptr;
        QVBoxLayout* rowsLayout = nullptr;
        QList<TaskRowView*> rows;
        bool isExpanded = true;
    };

    void buildHeader(QVBoxLayout* layout);
    void buildBody(QVBoxLayout* layout);
    void buildNewTaskRow(QVBoxLayout* layout);
    Section& section(TaskStatus status);
    const Section& section(TaskStatus status) const;
    void refresh();
    TaskRowView* makeRow(const TaskItem& task, TaskStatus sectionStatus);
    void updateInputDecorations();

    // Dragging open tasks.
    bool handlePendingRowMouse(TaskRowView* row, QEvent* event);
    int dropPosition(const QPoint& globalPosition) const;
    void showDropIndicator(int position);

    QPointer<TaskStore> m_store;
    std::function<void(const TaskItem&)> m_onRunTask;
    std::array<Section, 3> m_sections;

    QLabel* m_badge = nullptr;
    QStackedWidget* m_body = nullptr;
    QWidget* m_emptyState = nullptr;
    QScrollArea* m_sectionsScroll = nullptr;
    QWidget* m_sectionsPage = nullptr;
    QWidget* m_newTaskRow = nullptr;
    QToolButton* m_addButton = nullptr;
    QLineEdit* m_newTaskField = nullptr;
    QLabel* m_returnHint = nullptr;
    QFrame* m_dropIndicator = nullptr;

    QPointer<TaskRowView> m_pressedRow;
    QPoint m_pressPosition;
    bool m_isDragging = false;
};

} // namespace zelvio
