#pragma once

#include "sessions/tasks/task_item.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QUrl;

namespace zelvio {

class TaskStatusButton;

// One task in the task list: status button, priority mark, title and notes, with a context
// menu for the task's other actions. The row never touches the store: it reports every change
// through its callbacks. What it shows comes from the task it was given last; its own state
// holds only what is being edited. Titles and notes come from the user or the agent and are
// always shown as plain text.
class TaskRowView : public QWidget {
    Q_OBJECT

public:
    explicit TaskRowView(const TaskItem& task, QWidget* parent = nullptr);

    const TaskItem& task() const { return m_task; }
    void setTask(const TaskItem& task);

    std::function<void()> onToggle;
    std::function<void()> onDelete;
    std::function<void(const QString& title)> onUpdateTitle;
    std::function<void(TaskPriority priority)> onSetPriority;
    // No text removes the notes.
    std::function<void(const std::optional<QString>& notes)> onUpdateNotes;
    // Empty when the host offers no run: the menu then has no run entry.
    std::function<void()> onRun;
    // Opens a note link the user clicked; only checked addresses reach it.
    std::function<void(const QUrl& url)> onOpenLink;

    bool isEditingTitle() const { return m_isEditing; }
    bool isEditingNotes() const { return m_isEditingNotes; }

    // The menu of the row's actions as it stands for the current task.
    QMenu* buildContextMenu(QWidget* parent);

    TaskStatusButton* statusButton() const { return m_statusButton; }
    QLabel* priorityMark() const { return m_priorityMark; }
    QLabel* titleLabel() const { return m_titleLabel; }
    QLineEdit* titleEditor() const { return m_titleEditor; }
    QLabel* notesLabel() const { return m_notesLabel; }
    QPlainTextEdit* notesEditor() const { return m_notesEditor; }

public slots:
    void startEditingTitle();
    void commitTitle();
    void cancelTitleEdit();
    void startEditingNotes();
    void addNote();
    void commitNotes();
    void deleteNote();
    // The row is going away: an open notes editor commits, an open title field is dropped.
    void finishEditing();
    // Opens `link` when it is an http, https or mailto address; anything else is ignored.
    void openNoteLink(const QString& link);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void render();
    void showNotesEditor();
    void fitNotesEditorHeight();

    TaskItem m_task;
    bool m_isEditing = false;
    QString m_editText;
    bool m_isEditingNotes = false;

    TaskStatusButton* m_statusButton = nullptr;
    QLabel* m_priorityMark = nullptr;
    QLabel* m_titleLabel = nullptr;
    QLineEdit* m_titleEditor = nullptr;
    QLabel* m_notesLabel = nullptr;
    QPlainTextEdit* m_notesEditor = nullptr;
};

} // namespace zelvio
