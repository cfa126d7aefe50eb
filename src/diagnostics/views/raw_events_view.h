#pragma once

#include "core/raw_event_logger.h"

#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListView;
class QToolButton;

namespace zelvio {

class RawEventsModel;

// The full browser of the raw event log: a source filter, a search, the logged events as
// expandable rows, a recording switch, the filtered count, auto-scroll, copy and clear.
// Every text from the agent is shown as plain text.
class RawEventsView : public QWidget {
    Q_OBJECT

public:
    explicit RawEventsView(RawEventLogger* logger = &RawEventLogger::shared(), QWidget* parent = nullptr);

    RawEventsModel* model() const { return m_model; }
    QListView* list() const { return m_list; }
    bool isAutoScrollOn() const;
    void setAutoScroll(bool on);
    // "Todos", "Claude", "OpenCode": selects the source filter.
    void selectSource(std::optional<RawEvent::EventSource> source);
    void setSearchText(const QString& text);
    QString countText() const;
    void copyToClipboard();

private:
    void refreshStatus();
    void scrollToNewest();

    QPointer<RawEventLogger> m_logger;
    RawEventsModel* m_model = nullptr;
    QListView* m_list = nullptr;
    QButtonGroup* m_sources = nullptr;
    QLineEdit* m_search = nullptr;
    QToolButton* m_clearSearch = nullptr;
    QToolButton* m_recording = nullptr;
    QLabel* m_count = nullptr;
    QCheckBox* m_autoScroll = nullptr;
};

} // namespace zelvio
