#pragma once

#include "diagnostics/views/state_machine_history_popover.h"

#include <QColor>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace zelvio {

// The body both state-machine cards share: a header with the state's dot, name and a button
// that copies the machine's dump; a titled block of the machine's own rows; the last
// transition; and a footer with the transition count, the ignored badge and the list button
// that opens the history popover. Subclasses say what to show and call refresh() when their
// controller changes.
class StateMachineContentView : public QWidget {
    Q_OBJECT

public:
    struct LastTransition {
        QString fromState;
        QString toState;
        QString event;
    };

    explicit StateMachineContentView(QWidget* parent = nullptr);

    void refresh();
    StateMachineHistoryPopover* historyPopover() const { return m_popover; }
    bool isShowingHistory() const;
    void toggleHistory();
    void copyDump();

protected:
    // Builds the widgets; called by the subclass's constructor once it can answer.
    void build(const QString& bodyTitle, const QString& copyHelp, HistorySource history);

    virtual QString stateName() const = 0;
    virtual QColor dotColor() const = 0;
    // Rebuilds the machine's own rows into `layout` (emptied before each call).
    virtual void fillRows(QVBoxLayout* layout) const = 0;
    virtual std::optional<LastTransition> lastTransition() const = 0;
    virtual qint64 transitionCount() const = 0;
    virtual int ignoredCount() const = 0;
    virtual QString dumpText() const = 0;

private:
    QWidget* m_dot = nullptr;
    QLabel* m_stateName = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_lastBlock = nullptr;
    QLabel* m_lastStates = nullptr;
    QLabel* m_lastEvent = nullptr;
    QLabel* m_count = nullptr;
    QWidget* m_ignoredBadge = nullptr;
    QLabel* m_ignoredNumber = nullptr;
    QToolButton* m_listButton = nullptr;
    StateMachineHistoryPopover* m_popover = nullptr;
};

// A label-and-value row ("Tool: Bash") and an indicator light row ("VAD") for fillRows().
QWidget* makeContextRow(const QString& label, const QString& value, QWidget* parent);
QWidget* makeIndicatorRow(const QString& label, bool isOn, QWidget* parent);
// A small filled circle.
QWidget* makeDot(const QColor& color, int diameter, QWidget* parent);
void setDotColor(QWidget* dot, const QColor& color);

} // namespace zelvio
