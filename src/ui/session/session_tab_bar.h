#pragma once

#include "core/session_tab.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace zelvio {

namespace ui {
class SymbolButton;
}

inline size_t qHash(SessionTab tab, size_t seed = 0) noexcept
{
    return ::qHash(int(tab), seed);
}

// The narrow vertical strip beside a session's content: one icon button per tab with an
// optional number badge, and at its foot the tips button and the debug-panel button. The
// debug button stays hidden until five clicks within three seconds land on the invisible
// square where it would stand.
class SharedSessionTabBar : public QWidget {
    Q_OBJECT

public:
    struct Inputs {
        QSet<SessionTab> hiddenTabs;
        QHash<SessionTab, int> badgeCounts;
        std::function<void()> onDebugTapped;
        bool isDebugActive = false;
        std::function<void()> onTipsTapped;
        bool isTipsActive = false;
    };

    // `selectedTab` and `setSelectedTab` are the two halves of the binding to the host's tab.
    SharedSessionTabBar(std::function<SessionTab()> selectedTab, std::function<void(SessionTab)> setSelectedTab,
                        Inputs inputs, QWidget* parent = nullptr);

    void setInputs(Inputs inputs);
    const Inputs& inputs() const { return m_inputs; }
    // Re-reads the selected tab through the binding.
    void refresh();

    // The current time for the hidden gesture; replaceable for tests.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTimeUtc(); };

    ui::SymbolButton* tabButton(SessionTab tab) const;
    QList<SessionTab> shownTabs() const;
    // "" when the tab shows no badge.
    QString badgeText(SessionTab tab) const;
    ui::SymbolButton* debugButton() const { return m_debugButton; }
    QWidget* debugTapSquare() const { return m_debugSquare; }
    ui::SymbolButton* tipsButton() const { return m_tipsButton; }
    bool isDebugUnlocked() const { return m_debugUnlocked; }
    int pendingTapCount() const { return int(m_tapTimestamps.size()); }
    void registerDebugTap();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<SessionTab()> m_selectedTab;
    std::function<void(SessionTab)> m_setSelectedTab;
    Inputs m_inputs;
    QHash<SessionTab, ui::SymbolButton*> m_tabButtons;
    ui::SymbolButton* m_debugButton = nullptr;
    QWidget* m_debugSquare = nullptr;
    ui::SymbolButton* m_tipsButton = nullptr;
    bool m_debugUnlocked = false;
    QList<QDateTime> m_tapTimestamps;
};

} // namespace zelvio
