#pragma once

#include "agents/hooks/claude_hooks_installer.h"
#include "core/settings_category.h"
#include "platform/autostart/autostart_entry.h"
#include "platform/power/sleep_prevention_mode.h"
#include "ui/settings/advanced_settings_view.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace zelvio {

class AgentDetector;
class CloudSettingsService;
class DevicesLink;
class SessionManager;
class SharedTTSService;

// The long-lived services the settings pages act on; the container fills it once.
struct SettingsServices {
    QPointer<CloudSettingsService> cloudSettings;
    QPointer<SharedTTSService> ttsService;
    // The locales speech recognition supports (the conversation page's languages).
    QStringList recognizerLocales;
    QPointer<AgentDetector> agentDetector;
    QPointer<SessionManager> sessionManager;
    // Absent: the devices page shows the unlinked state and the reset skips the phones.
    QPointer<DevicesLink> devicesLink;
    // The power service's apply.
    std::function<void(SleepPreventionMode)> applySleepPrevention;
    AutostartEntry autostart;
    ClaudeHooksInstallerConfig installerConfig;
    QString version;
    QString build;
    std::optional<SettingsUpdater> updater;
    // The shell's own in-memory settings back to their defaults after a reset.
    std::function<void()> onResetInMemoryState;
};

// The detail area of the settings: one page, made afresh for each category, in a scroll area
// and limited to 550 wide.
class SettingsDetailView : public QWidget {
    Q_OBJECT
public:
    SettingsDetailView(SettingsServices services, SettingsCategory category, QWidget* parent = nullptr);

    SettingsCategory category() const { return m_category; }
    void setCategory(SettingsCategory category);
    QWidget* page() const { return m_page; }

    static QWidget* makePage(const SettingsServices& services, SettingsCategory category);

private:
    SettingsServices m_services;
    SettingsCategory m_category;
    QScrollArea* m_scroll = nullptr;
    QPointer<QWidget> m_page;
};

} // namespace zelvio
