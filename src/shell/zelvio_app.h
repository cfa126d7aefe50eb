#pragma once

#include "platform/power/sleep_prevention_mode.h"
#include "shell/offline_services.h"
#include "shell/platform_services.h"
#include "shell/shared_services.h"
#include "ui/settings/app_theme.h"

#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QMainWindow;
class QStackedWidget;
class QSystemTrayIcon;

namespace zelvio {

class AppDelegate;
class ContentView;
class CompanionLink;
class DesktopNotifier;
class PowerManagementService;


struct ZelvioAppOptions {
    // Launched by the autostart entry: the window stays hidden until asked for.
    bool startHidden = false;
    SharedServicesConfig shared {};
    PlatformServicesConfig platform {};
    // Where logind and the notification service answer.
    QDBusConnection systemBus = QDBusConnection::systemBus();
    QDBusConnection sessionBus = QDBusConnection::sessionBus();
    // Quitting waits at most this long for the sessions' terminals to end.
    std::chrono::milliseconds terminalStopWait { 3000 };
    // Ends the event loop once the quit sequence is done (QCoreApplication::exit by default).
    std::function<void(int)> exitApplication {};
    // Whether to show a tray icon where the desktop has a tray.
    bool useTrayIcon = true;
    // The companion server's port (0 picks a free one); absent: no companion link at all.
    std::optional<quint16> companionPort = 8765;
};

// The application object: binds the local settings, builds both service containers, the
// power and notification services, the window with its menus and tray icon, and brings the
// services up once the window is there. It owns the quit sequence: sessions stop, their
// terminals are waited for (bounded), the voice engines stop, and the event loop ends.
//
// One per process, on the main thread.
class ZelvioApp : public QObject {
    Q_OBJECT

public:
    static constexpr const char* hasCompletedOnboardingKey = "hasCompletedOnboarding";
    static constexpr const char* appThemeKey = "appTheme";
    static constexpr const char* sleepPreventionModeKey = "sleepPreventionMode";
    static constexpr const char* restoreSessionsKey = "restoreSessions";
    static constexpr const char* startAtLoginKey = "startAtLogin";
    // The window's size and place at its last hiding or quit (QWidget::saveGeometry).
    static constexpr const char* windowGeometryKey = "windowGeometry";

    explicit ZelvioApp(ZelvioAppOptions options = {}, QObject* parent = nullptr);
    ~ZelvioApp() override;

    SharedServices& shared() const { return *m_shared; }
    PlatformServices& platform() const { return *m_platform; }
    PowerManagementService& powerService() const { return *m_powerService; }
    DesktopNotifier& notifier() const { return *m_notifier; }
    // The companion link, when the options ask for one.
    CompanionLink* companionLink() const { return m_companion.get(); }
    AppDelegate& appDelegate() const { return *m_appDelegate; }
    QMainWindow* window() const;
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }

    // The settings of this machine, read and written at once.
    bool hasCompletedOnboarding() const;
    AppTheme appTheme() const;
    void setAppTheme(AppTheme theme);
    SleepPreventionMode sleepPreventionMode() const;
    void setSleepPreventionMode(SleepPreventionMode mode);
    bool restoreSessions() const;
    bool startAtLogin() const;
    // Absent until the window's root view is first shown; then whether onboarding shows.
    std::optional<bool> showOnboarding() const { return m_showOnboarding; }

    // Builds and shows the window (hidden at autostart) and starts the launch.
    void start();
    bool isLaunchFinished() const { return m_isLaunchFinished; }

    void selectAdjacentSession(bool forward);
    void closeCurrentSession();
    // Brings the window back (tray click, second instance).
    void reopen();
    // Asks before quitting with busy sessions, then runs the quit sequence.
    void requestQuit();
    // The quit sequence without asking: the desktop is ending the application (logout,
    // shutdown, a termination signal), so the running sessions are recorded and stopped.
    void quitWithoutAsking();
    bool isQuitting() const { return m_isQuitting; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The hook server has been started and the companion server's start returned.
    void servicesStarted();
    // Saved sessions are being restored (or restoring was off): the launch is over.
    void launchFinished();
    void quitFinished();

private:
    void buildCompanionLink(quint16 port);
    void buildWindow();
    void buildMenus();
    // The main view while it shows (not during the onboarding).
    ContentView* contentView() const;
    void showAbout();
    void buildTrayIcon();
    void showRootView();
    void completeOnboarding();
    void launch();
    void startServices(std::function<void()> done);
    // Shows a problem the user must know of beside the window, without blocking it.
    void showProblem(const QString& text);
    void applyTheme();
    void runQuit(bool askWhenBusy);
    void saveWindowGeometry();
    void finishQuit();

    ZelvioAppOptions m_options;
    SoftwareUpdater m_updater;
    UsageAnalytics m_analytics;
    std::unique_ptr<AppDelegate> m_appDelegate;
    std::unique_ptr<SharedServices> m_shared;
    std::unique_ptr<PlatformServices> m_platform;
    std::unique_ptr<PowerManagementService> m_powerService;
    std::unique_ptr<DesktopNotifier> m_notifier;
    std::unique_ptr<CompanionLink> m_companion;
    QPointer<QMainWindow> m_window;
    QStackedWidget* m_rootStack = nullptr;
    QSystemTrayIcon* m_trayIcon = nullptr;
    std::optional<bool> m_showOnboarding;
    bool m_isLaunchStarted = false;
    bool m_isLaunchFinished = false;
    bool m_isQuitting = false;

public:
    // The companion server's start; empty until the companion wiring sets it. `done` runs
    // once the start has returned, whatever its outcome.
    std::function<void(std::function<void()> done)> startCompanionServer;
};

} // namespace zelvio
