/*
 * Builds a 44-pixel column of icon buttons and keeps its looks in step with two sources: the
 * host's selected tab, read through a callback, and the Inputs struct. The selected tab is not
 * stored here; a click hands it to the host and refresh() reads it back. A host that changes the
 * tab by other means must call refresh() itself. New inputs, a debug unlock and a palette change
 * also end in refresh(), which restyles the existing buttons and creates none. Presses on the
 * blank square reach registerDebugTap() through the event filter.
 */
#include "ui/session/session_tab_bar.h"

#include "l10n/l10n.h"
#include "ui/style/symbol_button.h"
#include "ui/style/theme.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace zelvio {

using ui::SymbolButton;
using ui::Theme::withOpacity;

// Both tab callbacks are called without a check, so neither may be empty: the refresh() at the end
// already reads the selected tab. That call must stay last, because it touches every child made
// here.
SharedSessionTabBar::SharedSessionTabBar(std::function<SessionTab()> selectedTab,
                                         std::function<void(SessionTab)> setSelectedTab, Inputs inputs, QWidget* parent)
    : QWidget(parent), m_selectedTab(std::move(selectedTab)), m_setSelectedTab(std::move(setSelectedTab)),
      m_inputs(std::move(inputs))
{
    setObjectName(QStringLiteral("sessionTabBar"));
    setFixedWidth(44);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 8, 4, 8);
    column->setSpacing(4);
    for (const SessionTab tab : allSessionTabs) {
        auto* button = new SymbolButton(sessionTabIcon(tab), 36, 16, this);
        button->setObjectName(QStringLiteral("tab_") + toString(tab));
        // The tab's own label, plain text.
        button->setToolTip(sessionTabLabel(tab));
        // The host is told first and its answer is then read back, so a host that refuses the
        // change keeps its old tab highlighted.
        connect(button, &QAbstractButton::clicked, this, [this, tab] {
            m_setSelectedTab(tab);
            refresh();
        });
        column->addWidget(button, 0, Qt::AlignHCenter);
        m_tabButtons.insert(tab, button);
    }
    column->addStretch(1);

    m_debugSquare = new QWidget(this);
    m_debugSquare->setObjectName(QStringLiteral("debugTapSquare"));
    m_debugSquare->setFixedSize(36, 36);
    // A plain QWidget has no clicked signal, so presses on the square are caught in eventFilter().
    m_debugSquare->installEventFilter(this);
    column->addWidget(m_debugSquare, 0, Qt::AlignHCenter);
    m_debugButton = new SymbolButton(QStringLiteral("ladybug"), 36, 16, this);
    m_debugButton->setObjectName(QStringLiteral("debugButton"));
    m_debugButton->setToolTip(L10n::lookup(QStringLiteral("Debug Panel")));
    // The callback is looked up at click time, so one replaced through setInputs() takes effect
    // without a new connection.
    connect(m_debugButton, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.onDebugTapped)
            m_inputs.onDebugTapped();
    });
    column->addWidget(m_debugButton, 0, Qt::AlignHCenter);

    m_tipsButton = new SymbolButton(QStringLiteral("questionmark.circle"), 36, 16, this);
    m_tipsButton->setObjectName(QStringLiteral("tipsButton"));
    m_tipsButton->setToolTip(L10n::lookup(QStringLiteral("tips_title")));
    connect(m_tipsButton, &QAbstractButton::clicked, this, [this] {
        if (m_inputs.onTipsTapped)
            m_inputs.onTipsTapped();
    });
    column->addWidget(m_tipsButton, 0, Qt::AlignHCenter);
    refresh();
}

// Replaces the whole set, callbacks included. To change one field, start from a copy of inputs().
void SharedSessionTabBar::setInputs(Inputs inputs)
{
    m_inputs = std::move(inputs);
    refresh();
}

// Null for a tab outside allSessionTabs. The bar owns the button.
ui::SymbolButton* SharedSessionTabBar::tabButton(SessionTab tab) const
{
    return m_tabButtons.value(tab);
}

// Walks allSessionTabs rather than the hidden set, so the result keeps the order of the column.
QList<SessionTab> SharedSessionTabBar::shownTabs() const
{
    QList<SessionTab> tabs;
    for (const SessionTab tab : allSessionTabs) {
        if (!m_inputs.hiddenTabs.contains(tab))
            tabs.append(tab);
    }
    return tabs;
}

// refresh() gives the button of a hidden tab its badge too, so hidden tabs are answered before the
// button is asked. Any other tab must be in allSessionTabs, as its button is used unchecked.
QString SharedSessionTabBar::badgeText(SessionTab tab) const
{
    if (m_inputs.hiddenTabs.contains(tab))
        return {};
    return m_tabButtons.value(tab)->badgeText();
}

void SharedSessionTabBar::refresh()
{
    const QPalette pal = palette();
    const SessionTab selected = m_selectedTab();
    for (const SessionTab tab : allSessionTabs) {
        SymbolButton* button = m_tabButtons.value(tab);
        const bool hidden = m_inputs.hiddenTabs.contains(tab);
        button->setVisible(!hidden);
        const bool isSelected = selected == tab;
        button->setEmphasised(isSelected);
        button->setForeground(isSelected ? ui::Theme::accent(pal) : ui::Theme::secondary(pal));
        button->setBackground(isSelected ? withOpacity(ui::Theme::accent(pal), 0.15) : QColor(Qt::transparent));
        // The selected fill wins over the hover fill.
        button->setHoverBackground(withOpacity(ui::Theme::primary(pal), 0.08));
        const int count = m_inputs.badgeCounts.value(tab, 0);
        // Counts stop at 99 and the selected tab has no badge: 3 shows "3", 120 shows "99", and 0
        // or less shows nothing.
        button->setBadgeText(count >= 1 && !isSelected ? QString::asprintf("%ld", long(std::min(count, 99))) : QString());
    }

    const bool hasDebug = bool(m_inputs.onDebugTapped);
    // With a debug callback set, exactly one of button and square is visible, so the button takes
    // the square's place in the column. An active panel shows the button even before the unlock.
    // Without a callback both are hidden.
    const bool showDebugButton = hasDebug && (m_debugUnlocked || m_inputs.isDebugActive);
    m_debugButton->setVisible(showDebugButton);
    m_debugSquare->setVisible(hasDebug && !showDebugButton);
    const bool debugActive = m_inputs.isDebugActive;
    const QColor orange = ui::Theme::systemColor(QStringLiteral("orange"), pal);
    m_debugButton->setSymbol(debugActive ? QStringLiteral("ladybug.fill") : QStringLiteral("ladybug"));
    m_debugButton->setEmphasised(debugActive);
    m_debugButton->setForeground(debugActive ? orange : ui::Theme::secondary(pal));
    m_debugButton->setBackground(debugActive ? withOpacity(orange, 0.15) : QColor(Qt::transparent));

    m_tipsButton->setVisible(bool(m_inputs.onTipsTapped));
    m_tipsButton->setForeground(m_inputs.isTipsActive ? ui::Theme::accent(pal) : ui::Theme::secondary(pal));
    m_tipsButton->setBackground(m_inputs.isTipsActive ? withOpacity(ui::Theme::accent(pal), 0.15) : QColor(Qt::transparent));
}

void SharedSessionTabBar::registerDebugTap()
{
    const QDateTime now = clock();
    m_tapTimestamps.append(now);
    // A tap exactly 3000 ms old is dropped. Taps at 0, 700, 1400, 2100 and 2999 ms unlock the
    // button; had the last come at 3000 ms, the first would be gone and only four would count.
    m_tapTimestamps.removeIf([&](const QDateTime& t) { return t.msecsTo(now) >= 3000; });
    if (m_tapTimestamps.size() >= 5) {
        // The unlock lasts for the life of this widget, and refresh() then swaps the square for
        // the button.
        m_debugUnlocked = true;
        m_tapTimestamps.clear();
        refresh();
    }
}

bool SharedSessionTabBar::eventFilter(QObject* watched, QEvent* event)
{
    // Qt reports the second press of a quick pair as a double click instead of a press, so both
    // types count; otherwise fast tapping would lose taps. Presses of other buttons are swallowed
    // without counting.
    if (watched == m_debugSquare
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            registerDebugTap();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SharedSessionTabBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ui::Theme::windowBackground(palette()));
}

void SharedSessionTabBar::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The buttons hold colours worked out from the old palette, so they must be set again. The
    // tips button is the last child made, so this check keeps refresh() from running before all of
    // them exist.
    if (event->type() == QEvent::PaletteChange && m_tipsButton)
        refresh();
}

} // namespace zelvio
