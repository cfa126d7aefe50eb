#pragma once

#include "diagnostics/views/state_machine_history_popover.h"

#include <QColor>
#include <QWidget>

#include <optional>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace zelvio {

namespace ui_base {
class FrameRefresh;
}

// The body both state-machine cards share: a header with the state's dot, name and a button
// that copies the machine's dump; a titled block of the machine's own rows; the last
// transition; and a footer with the transition count, the ignored badge and the list button
// that opens the history popover. Subclasses say what to show and call requestRefresh() when
// their controller changes: a burst of changes redraws the card once, at the next frame, and
// only while it is on screen. Its widgets are made once and updated in place.
class StateMachineContentView : public QWidget {
    Q_OBJECT

public:
    struct LastTransition {
        QString fromState;
        QString toState;
        QString event;
    };

    // One of the machine's own rows: a label and its value ("Tool: Bash"), or a light.
    struct Row {
        enum class Kind { context, indicator };
        Kind kind = Kind::context;
        QString label;
        QString value;
        bool isOn = false;
        bool operator==(const Row&) const = default;
    };

    explicit StateMachineContentView(QWidget* parent = nullptr);
    ~StateMachineContentView() override;

    // The controller changed: redraw at the next frame while shown, else when shown again.
    void requestRefresh();
    // Redraws now from the controller.
    void refresh();
    // Redraws made since the card was built.
    quint64 redrawCount() const;
    StateMachineHistoryPopover* historyPopover() const { return m_popover; }
    bool isShowingHistory() const;
    void toggleHistory();
    void copyDump();

protected:
    // Builds the widgets; called by the subclass's constructor once it can answer.
    void build(const QString& bodyTitle, const QString& copyHelp, HistorySource history);

    virtual QString stateName() const = 0;
    virtual QColor dotColor() const = 0;
    // The machine's own rows, in order.
    virtual QList<Row> rows() const = 0;
    virtual std::optional<LastTransition> lastTransition() const = 0;
    virtual qint64 transitionCount() const = 0;
    virtual int ignoredCount() const = 0;
    virtual QString dumpText() const = 0;

private:
    struct RowWidgets;
    void updateRows(const QList<Row>& rows);

    ui_base::FrameRefresh* m_frameRefresh = nullptr;
    QList<RowWidgets> m_rowWidgets;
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

// A small filled circle.
QWidget* makeDot(const QColor& color, int diameter, QWidget* parent);
void setDotColor(QWidget* dot, const QColor& color);

} // namespace zelvio
