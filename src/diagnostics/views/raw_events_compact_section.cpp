/*
 * Builds a card that mirrors the tail of the raw event log and offers its recording, clear and
 * full-view buttons. The buttons act on the logger alone, and the card redraws from the logger's
 * signals: changes to the records go through a FrameRefresh to refresh(), while a change of the
 * recording state goes straight to refreshSwitch(). The logger is held weakly and may be null, in
 * which case the card shows an empty log that is not recording.
 */
#include "diagnostics/views/raw_events_compact_section.h"

#include "core/raw_event_logger.h"
#include "diagnostics/views/diagnostic_style.h"
#include "diagnostics/views/raw_events_view.h"
#include "ui_base/frame_refresh.h"
#include "statemachines/text_prefix.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace zelvio {

using namespace diagnostics;

namespace {

// Sets both how many line widgets the constructor makes and how far back refresh() reaches; the
// two must stay equal for the newest record to land on the last line.
constexpr int shownRecords = 8;

QToolButton* smallButton(const QString& symbolName, const QString& tip, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(symbol(symbolName, secondaryColor(), 12));
    button->setToolTip(tip);
    return button;
}

} // namespace

RawEventsCompactSection::RawEventsCompactSection(RawEventLogger* logger, QWidget* parent)
    : DebugCard(parent)
    , m_logger(logger)
{
    setObjectName(QStringLiteral("rawEventsCompactSection"));
    contentLayout()->setSpacing(8);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(this);
    title->setFont(captionFont(true));
    setPlainText(title, QStringLiteral("Raw Events"));
    m_switch = new QToolButton(this);
    m_switch->setObjectName(QStringLiteral("recordingSwitch"));
    m_switch->setAutoRaise(true);
    m_switch->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_switch->setFont(caption2Font(false, true));
    header->addWidget(title);
    header->addStretch();
    header->addWidget(m_switch);
    contentLayout()->addLayout(header);
    contentLayout()->addWidget(makeDivider(0.5, this));

    auto* controls = new QHBoxLayout;
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("countLabel"));
    m_count->setFont(caption2Font());
    auto* trash = smallButton(QStringLiteral("trash-2"), catalogText(QStringLiteral("Limpiar eventos")), this);
    trash->setObjectName(QStringLiteral("clearButton"));
    auto* full = smallButton(QStringLiteral("maximize-2"), catalogText(QStringLiteral("Vista completa")), this);
    full->setObjectName(QStringLiteral("fullViewButton"));
    controls->addWidget(m_count);
    controls->addStretch();
    controls->addWidget(trash);
    controls->addWidget(full);
    contentLayout()->addLayout(controls);

    m_lines = new QWidget(this);
    m_lines->setObjectName(QStringLiteral("recordLines"));
    auto* lines = new QVBoxLayout(m_lines);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    // The lines are made once and filled on each redraw: a flood of records must not make and
    // destroy widgets for every one.
    QFont font = caption2Font(false, true);
    // Scales a second time: with a 10 point application font, caption2Font gives 8 and the lines
    // end up at 7.2 points.
    font.setPointSizeF(font.pointSizeF() * 0.9);
    for (int i = 0; i < shownRecords; ++i) {
        auto* line = new QWidget(m_lines);
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        auto* time = new QLabel(line);
        time->setFont(font);
        auto* type = new QLabel(line);
        type->setObjectName(QStringLiteral("recordType"));
        type->setFont(font);
        // Ignored keeps a long type name from widening the card: the label takes the width the row
        // has left and its text is cut off there.
        type->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(time);
        row->addWidget(type, 1);
        lines->addWidget(line);
        line->hide();
        m_lineLabels.append({ line, time, type });
    }
    contentLayout()->addWidget(m_lines);

    connect(m_switch, &QToolButton::clicked, this, [this] {
        // The switch's look is not touched here; it follows isActiveChanged, so it is also right
        // when recording is switched from elsewhere, such as the full viewer.
        if (m_logger)
            m_logger->setIsActive(!m_logger->isActive());
    });
    connect(trash, &QToolButton::clicked, this, [this] {
        if (m_logger)
            m_logger->clear();
    });
    connect(full, &QToolButton::clicked, this, &RawEventsCompactSection::showFullRawEvents);
    if (m_logger) {
        // Many eventsChanged signals in a row are merged into one refresh(), which reads the log
        // afresh and so loses nothing by skipping the steps between.
        auto* frameRefresh = new ui_base::FrameRefresh(this, [this] { refresh(); });
        connect(m_logger, &RawEventLogger::eventsChanged, frameRefresh, &ui_base::FrameRefresh::request);
        connect(m_logger, &RawEventLogger::isActiveChanged, this, &RawEventsCompactSection::refreshSwitch);
    }
    refresh();
}

void RawEventsCompactSection::showFullRawEvents()
{
    // An open viewer is reused. Closing it deletes it through WA_DeleteOnClose, the QPointer turns
    // null, and the next call builds a new one.
    if (!m_fullViewer) {
        auto* viewer = new RawEventsView(m_logger, this);
        viewer->setWindowFlag(Qt::Popup);
        viewer->setAttribute(Qt::WA_DeleteOnClose);
        m_fullViewer = viewer;
    }
    // Opens on the leading side of the card, inside the window: moved up (and made shorter
    // when the window is low) rather than running past its bottom edge.
    const QRect bounds = window()->geometry();
    // Never larger than the window, which also keeps the upper bound of both clamps below from
    // falling under the lower one, as std::clamp requires.
    const QSize size(std::min(600, bounds.width()), std::min(450, bounds.height()));
    QPoint topLeft = mapToGlobal(QPoint(-size.width(), 0));
    topLeft.setX(std::clamp(topLeft.x(), bounds.left(), bounds.left() + bounds.width() - size.width()));
    // With a window of 1000 x 700 at (100, 100) and the card's corner at (800, 500), the viewer
    // starts at (200, 500); x may stay, but y is limited to 100 + 700 - 450 = 350.
    topLeft.setY(std::clamp(topLeft.y(), bounds.top(), bounds.top() + bounds.height() - size.height()));
    m_fullViewer->setGeometry(QRect(topLeft, size));
    m_fullViewer->show();
}

QStringList RawEventsCompactSection::shownTypes() const
{
    QStringList types;
    for (const LineLabels& line : m_lineLabels) {
        // isVisibleTo asks for the line's own state within its container; isVisible would be false
        // for all lines while the card itself is hidden.
        if (line.line->isVisibleTo(m_lines))
            types.append(line.type->text());
    }
    return types;
}

void RawEventsCompactSection::refreshSwitch()
{
    const bool active = m_logger && m_logger->isActive();
    m_switch->setText(active ? QStringLiteral("REC") : QStringLiteral("OFF"));
    m_switch->setIcon(symbol(QStringLiteral("circle-dot"), active ? QColor(Qt::red) : withAlpha(Qt::gray, 0.5), 10));
    setBorderColor(active ? withAlpha(Qt::red, 0.3) : withAlpha(Qt::white, 0.2));
}

void RawEventsCompactSection::refresh()
{
    refreshSwitch();

    const QList<RawEvent> none;
    const QList<RawEvent>& events = m_logger ? m_logger->events() : none;
    setPlainText(m_count, eventCountText(events.size()), secondaryColor());

    m_lines->setVisible(!events.isEmpty());
    // With 11 records the lines show positions 3 to 10. With 5 the difference is negative, so it
    // is raised to 0, and the last three lines are hidden below.
    const qsizetype first = std::max<qsizetype>(0, events.size() - shownRecords);
    for (qsizetype i = 0; i < m_lineLabels.size(); ++i) {
        const LineLabels& line = m_lineLabels.at(i);
        const qsizetype record = first + i;
        line.line->setVisible(record < events.size());
        if (record >= events.size())
            continue;
        setPlainText(line.time, localTimeOfDay(events[record].timestamp), secondaryColor());
        setPlainText(line.type, events[record].type);
    }
}

} // namespace zelvio
