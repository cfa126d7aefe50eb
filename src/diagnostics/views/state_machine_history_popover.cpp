/*
 * Shows a state machine's transitions or its ignored events in a popup, and lets the user copy or
 * clear the list in view. It reaches the machine only through the callbacks in m_source, any of
 * which may be empty. One flag, m_showIgnored, decides which tab is highlighted, which rows are
 * built and what the copy and clear buttons act on. Tab and clear clicks end in refresh(), which
 * throws the rows away and builds new ones. Nothing here listens for changes in the machine, so
 * the owner must call refresh() when the data changes.
 */
#include "diagnostics/views/state_machine_history_popover.h"

#include "diagnostics/views/debug_card.h"
#include "diagnostics/views/diagnostic_style.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zelvio {

using namespace diagnostics;

namespace {

// Sets the text color through the palette's ButtonText role, the same role refresh() changes later
// to mark the chosen tab.
QPushButton* plainButton(const QString& text, const QColor& color, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(captionFont(true));
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    palette.setColor(QPalette::ButtonText, color);
    button->setPalette(palette);
    return button;
}

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* result = new QLabel(parent);
    result->setFont(font);
    setPlainText(result, text, color);
    return result;
}

// Empties one level only. Layouts nested inside a row widget go with that widget, but a layout
// added directly to this one would be deleted while its widgets stayed behind.
void clearLayout(QLayout* layout)
{
    // takeAt() hands over the item, so both the widget and the item must be deleted here; a
    // stretch has no widget. Immediate deletion suits rows that only display: a row with a button
    // could be destroyed during its own click signal.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            delete widget;
        delete item;
    }
}

} // namespace

// Qt::Popup makes this a separate window that a click outside closes, although it still has a
// parent that owns it.
StateMachineHistoryPopover::StateMachineHistoryPopover(HistorySource source, QWidget* parent)
    : QFrame(parent, Qt::Popup)
    , m_source(std::move(source))
{
    setObjectName(QStringLiteral("historyPopover"));
    setFrameShape(QFrame::StyledPanel);
    setFixedWidth(300);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);

    auto* tabs = new QHBoxLayout;
    m_transitionsTab = plainButton(QStringLiteral("Transitions"), palette().color(QPalette::WindowText), this);
    m_transitionsTab->setObjectName(QStringLiteral("transitionsTab"));
    m_ignoredTab = plainButton(QStringLiteral("Ignored"), secondaryColor(), this);
    m_ignoredTab->setObjectName(QStringLiteral("ignoredTab"));
    auto* copy = plainButton(QStringLiteral("Copy"), QColor(Qt::blue), this);
    copy->setObjectName(QStringLiteral("copyButton"));
    auto* clear = plainButton(QStringLiteral("Clear"), QColor(Qt::red), this);
    clear->setObjectName(QStringLiteral("clearButton"));
    tabs->addWidget(m_transitionsTab);
    tabs->addWidget(m_ignoredTab);
    tabs->addStretch();
    tabs->addWidget(copy);
    tabs->addWidget(clear);
    layout->addLayout(tabs);
    layout->addWidget(makeDivider(1.0, this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The cap is on the scroll area and not on the popover, so a long history scrolls while the
    // tabs and buttons stay in place.
    scroll->setMaximumHeight(300);
    auto* content = new QWidget(scroll);
    // Installing the layout on content is what makes m_rows->parentWidget() return content in
    // fillRows().
    m_rows = new QVBoxLayout(content);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(4);
    scroll->setWidget(content);
    layout->addWidget(scroll);

    connect(m_transitionsTab, &QPushButton::clicked, this, [this] { setShowingIgnored(false); });
    connect(m_ignoredTab, &QPushButton::clicked, this, [this] { setShowingIgnored(true); });
    connect(copy, &QPushButton::clicked, this, &StateMachineHistoryPopover::copySelected);
    connect(clear, &QPushButton::clicked, this, &StateMachineHistoryPopover::clearSelected);
    // This already calls the source's callbacks, so they must be able to answer while the popover
    // is being constructed.
    refresh();
}

void StateMachineHistoryPopover::setShowingIgnored(bool ignored)
{
    // There is no early return for an unchanged tab, so clicking the current tab again reloads its
    // rows.
    m_showIgnored = ignored;
    refresh();
}

void StateMachineHistoryPopover::refresh()
{
    const QColor primary = palette().color(QPalette::WindowText);
    auto tint = [](QPushButton* button, const QColor& color) {
        QPalette palette = button->palette();
        palette.setColor(QPalette::ButtonText, color);
        button->setPalette(palette);
    };
    tint(m_transitionsTab, m_showIgnored ? secondaryColor() : primary);
    tint(m_ignoredTab, m_showIgnored ? primary : secondaryColor());
    // Read once and handed on to fillRows(), so the number on the tab and the choice of the empty
    // message rest on the same answer. A missing callback counts as zero.
    const int ignoredCount = m_source.ignoredCount ? m_source.ignoredCount() : 0;
    m_ignoredTab->setText(ignoredCount > 0 ? QStringLiteral("Ignored (%1)").arg(ignoredCount) : QStringLiteral("Ignored"));

    clearLayout(m_rows);
    fillRows(ignoredCount);
    // Rows made while the popover is open must be shown by hand.
    for (int i = 0; i < m_rows->count(); ++i) {
        // Showing a row shows its children with it; the stretch at the end has no widget and is
        // passed over.
        if (QWidget* row = m_rows->itemAt(i)->widget())
            row->show();
    }
}

// Only appends, so m_rows must be empty on entry, as clearLayout() leaves it. Each path ends with
// a stretch, which keeps a short list at the top.
void StateMachineHistoryPopover::fillRows(int ignoredCount)
{
    const QColor primary = palette().color(QPalette::WindowText);
    const QColor orange = systemColor(SystemColor::orange);
    QWidget* content = m_rows->parentWidget();
    if (!m_showIgnored) {
        // The order is the callback's own; nothing is sorted here. A transition takes three layout
        // items, its states, its event line and a divider, so ten transitions plus the stretch
        // make 31.
        for (const HistoryRow& row : m_source.newestTransitions ? m_source.newestTransitions() : QList<HistoryRow>()) {
            m_rows->addWidget(label(row.fromState + QStringLiteral(" -> ") + row.toState, caption2Font(false, true),
                                    primary, content));
            QString event = row.event;
            auto* eventLine = new QWidget(content);
            auto* eventLayout = new QHBoxLayout(eventLine);
            eventLayout->setContentsMargins(0, 0, 0, 0);
            eventLayout->addWidget(label(event, caption2Font(false, true), orange, eventLine));
            // Three effects give "[3 effects]"; with none the tag is left out and the event stands
            // alone.
            if (row.effectCount > 0)
                eventLayout->addWidget(label(QStringLiteral("[%1 effects]").arg(row.effectCount),
                                             caption2Font(false, true), secondaryColor(), eventLine));
            eventLayout->addStretch();
            m_rows->addWidget(eventLine);
            m_rows->addWidget(makeDivider(0.3, content));
        }
        m_rows->addStretch();
        return;
    }
    // The count decides this, not the list of groups, so the message also appears when the source
    // has no count callback and refresh() passed zero.
    if (ignoredCount == 0) {
        auto* none = label(QStringLiteral("No hay eventos ignorados"), caption2Font(), secondaryColor(), content);
        none->setObjectName(QStringLiteral("noIgnoredLabel"));
        none->setAlignment(Qt::AlignCenter);
        none->setContentsMargins(0, 20, 0, 20);
        m_rows->addWidget(none);
        m_rows->addStretch();
        return;
    }
    // A group is one row however often its event occurred: a count of 4 gives a single row marked
    // x4.
    for (const GroupedIgnoredEvent& group : m_source.groupedIgnored ? m_source.groupedIgnored() : QList<GroupedIgnoredEvent>()) {
        auto* row = new QWidget(content);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 2, 0, 2);
        auto* names = new QVBoxLayout;
        names->setSpacing(2);
        names->addWidget(label(QLatin1Char('[') + group.state + QLatin1Char(']'), caption2Font(false, true),
                               secondaryColor(), row));
        names->addWidget(label(group.event, caption2Font(false, true), orange, row));
        rowLayout->addLayout(names);
        rowLayout->addStretch();
        // The color changes at six: x5 is still orange, x6 is red.
        auto* count = label(QStringLiteral("x%1").arg(group.count), captionFont(true, true),
                            group.count >= 6 ? QColor(Qt::red) : orange, row);
        count->setObjectName(QStringLiteral("groupCount"));
        rowLayout->addWidget(count);
        m_rows->addWidget(row);
        m_rows->addWidget(makeDivider(0.3, content));
    }
    m_rows->addStretch();
}

// Hiding passes through here whether the list button or a click outside caused it, so closed()
// needs no separate emit for each cause.
void StateMachineHistoryPopover::hideEvent(QHideEvent* event)
{
    QFrame::hideEvent(event);
    emit closed();
}

void StateMachineHistoryPopover::copySelected()
{
    // Chosen by the same flag as the rows, so the copy matches the tab in view. Without an
    // exporter the clipboard keeps what it had.
    const auto& exporter = m_showIgnored ? m_source.exportIgnored : m_source.exportHistory;
    if (exporter)
        QGuiApplication::clipboard()->setText(exporter());
}

void StateMachineHistoryPopover::clearSelected()
{
    const auto& clear = m_showIgnored ? m_source.clearIgnored : m_source.clearHistory;
    if (clear)
        clear();
    // Shows the result at once, without waiting for the machine to report a change. The tab stays
    // selected, and just the chosen list's callback was called.
    refresh();
}

} // namespace zelvio
