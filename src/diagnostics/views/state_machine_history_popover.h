#pragma once

#include "diagnostics/state_machine_dump.h"

#include <QFrame>
#include <QPointer>

#include <functional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zelvio {

// One transition as the popover lists it.
struct HistoryRow {
    QString fromState;
    QString toState;
    QString event;
    int effectCount = 0;   // shown as "[n effects]" when positive
};

// What the popover reads and does; each state-machine card fills it for its controller.
struct HistorySource {
    std::function<QList<HistoryRow>()> newestTransitions;   // at most 20, newest first
    std::function<QList<GroupedIgnoredEvent>()> groupedIgnored;
    std::function<int()> ignoredCount;
    std::function<QString()> exportHistory;
    std::function<QString()> exportIgnored;
    std::function<void()> clearHistory;
    std::function<void()> clearIgnored;
};

// The source over a state-machine controller (either machine's: they share this interface);
// `effectCount` gives a transition record's number of side effects. Everything reads the
// controller at call time and does nothing once it is gone.
template <typename Controller, typename EffectCount>
HistorySource historySourceOf(const QPointer<Controller>& controller, EffectCount effectCount)
{
    HistorySource history;
    history.newestTransitions = [controller, effectCount] {
        QList<HistoryRow> rows;
        if (!controller)
            return rows;
        const auto& records = controller->transitionHistory();
        for (qsizetype i = records.size() - 1; i >= 0 && rows.size() < 20; --i)
            rows.append(HistoryRow { toString(records[i].fromState), toString(records[i].toState),
                                     records[i].event.shortName(), effectCount(records[i]) });
        return rows;
    };
    history.groupedIgnored = [controller] {
        return controller ? groupedIgnoredEvents(*controller) : QList<GroupedIgnoredEvent>();
    };
    history.ignoredCount = [controller] { return controller ? int(controller->ignoredEvents().size()) : 0; };
    history.exportHistory = [controller] { return controller ? controller->exportHistory() : QString(); };
    history.exportIgnored = [controller] { return controller ? controller->exportIgnoredEvents() : QString(); };
    history.clearHistory = [controller] {
        if (controller)
            controller->clearHistory();
    };
    history.clearIgnored = [controller] {
        if (controller)
            controller->clearIgnoredEvents();
    };
    return history;
}

// The list popover of a state-machine card: a Transitions and an Ignored tab, each with Copy
// and Clear. The chosen tab stays chosen while the popover is closed and opened again.
class StateMachineHistoryPopover : public QFrame {
    Q_OBJECT

public:
    explicit StateMachineHistoryPopover(HistorySource source, QWidget* parent = nullptr);

    bool isShowingIgnored() const { return m_showIgnored; }
    void setShowingIgnored(bool ignored);
    // Redraws from the source.
    void refresh();

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void fillRows(int ignoredCount);
    void copySelected();
    void clearSelected();

    HistorySource m_source;
    bool m_showIgnored = false;
    QPushButton* m_transitionsTab = nullptr;
    QPushButton* m_ignoredTab = nullptr;
    QVBoxLayout* m_rows = nullptr;
};

} // namespace zelvio
