#pragma once

#include "sessions/tasks/task_item.h"

#include <QAbstractButton>

class QTimer;

namespace zelvio {

// The 24-point square at the start of a task row: the status symbol (an open circle, a filled
// circle with a check mark, a seal with a check mark) in the status's colour, or a small
// spinner while the task is being worked on by the agent. The whole square takes clicks.
class TaskStatusButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit TaskStatusButton(QWidget* parent = nullptr);

    void setTask(const TaskItem& task);
    bool isShowingSpinner() const { return m_isRunning; }
    QColor symbolColor() const;

    QSize sizeHint() const override { return QSize(24, 24); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateSpinnerTimer();

    TaskStatus m_status = TaskStatus::Pending;
    TaskPriority m_priority = TaskPriority::None;
    bool m_isRunning = false;
    int m_spinnerAngle = 0;
    QTimer* m_spinnerTimer = nullptr;
};

} // namespace zelvio
