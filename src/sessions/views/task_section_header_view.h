#pragma once

#include <QWidget>
#include <functional>

class QGraphicsOpacityEffect;
class QLabel;
class QToolButton;

namespace zelvio {

// The header of one section of the task list: a disclosure chevron, the title in upper case,
// the number of tasks, and (while the section has tasks) a clear button that shows while the
// pointer is over the header. A click anywhere else on the header expands or collapses.
class TaskSectionHeaderView : public QWidget {
    Q_OBJECT

public:
    TaskSectionHeaderView(const QString& title, bool isExpanded, QWidget* parent = nullptr);

    std::function<void(bool isExpanded)> onExpandedChanged;
    std::function<void()> onClear;

    void setCount(int count);
    int count() const { return m_count; }
    bool isExpanded() const { return m_isExpanded; }
    void setExpanded(bool expanded);
    bool isHovered() const { return m_isHovered; }

    QLabel* titleLabel() const { return m_title; }
    QLabel* countLabel() const { return m_countLabel; }
    QToolButton* clearButton() const { return m_clearButton; }
    // The chevron's turn: 90 degrees (pointing down) while expanded.
    int chevronRotation() const { return m_isExpanded ? 90 : 0; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void updateChevron();
    void updateClearButtonOpacity();

    int m_count = 0;
    bool m_isExpanded = true;
    bool m_isHovered = false;
    QLabel* m_chevron = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_countLabel = nullptr;
    QToolButton* m_clearButton = nullptr;
    QGraphicsOpacityEffect* m_clearOpacity = nullptr;
};

} // namespace zelvio
