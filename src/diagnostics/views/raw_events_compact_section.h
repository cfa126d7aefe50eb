#pragma once

#include "diagnostics/views/debug_card.h"

#include <QList>
#include <QPointer>

class QLabel;
class QToolButton;

namespace zelvio {

class RawEventLogger;

// The debug panel's card of the raw event log: a recording switch, the count, the last eight
// records by time and type, a button that empties the log and one that opens the full viewer.
// New records redraw it once a frame at most, while it is shown.
class RawEventsCompactSection : public DebugCard {
    Q_OBJECT

public:
    explicit RawEventsCompactSection(RawEventLogger* logger, QWidget* parent = nullptr);

    // The full viewer's popup, while it is open.
    QWidget* fullViewer() const { return m_fullViewer; }
    bool isShowingFullRawEvents() const { return m_fullViewer && m_fullViewer->isVisible(); }
    void showFullRawEvents();
    // The types of the record lines shown, oldest first.
    QStringList shownTypes() const;

private:
    void refresh();
    void refreshSwitch();

    QPointer<RawEventLogger> m_logger;
    QToolButton* m_switch = nullptr;
    QLabel* m_count = nullptr;
    QWidget* m_lines = nullptr;
    struct LineLabels {
        QWidget* line;
        QLabel* time;
        QLabel* type;
    };
    QList<LineLabels> m_lineLabels;
    QPointer<QWidget> m_fullViewer;
};

} // namespace zelvio
