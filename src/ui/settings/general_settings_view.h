#pragma once

#include "platform/autostart/autostart_entry.h"
#include "platform/power/sleep_prevention_mode.h"
#include "ui/settings/app_theme.h"

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;

namespace zelvio {

class CloudSettingsService;

inline constexpr const char* sleepPreventionModeKey = "sleepPreventionMode";
inline constexpr const char* restoreSessionsKey = "restoreSessions";
inline constexpr const char* startAtLoginKey = "startAtLogin";

// The stored mode; absent or unknown text reads as Never.
SleepPreventionMode storedSleepPreventionMode();

// One face of the theme selector: the theme's symbol name and title, accent-filled when
// selected.
class SharedThemeButton : public QToolButton {
    Q_OBJECT
public:
    SharedThemeButton(AppTheme theme, bool isSelected, std::function<void()> action, QWidget* parent = nullptr);
    AppTheme theme() const { return m_theme; }
    bool isSelected() const { return m_isSelected; }
    void setSelected(bool selected);

protected:
    void changeEvent(QEvent* event) override;

private:
    void updateStyle();
    // The theme's symbol in the face's foreground colour.
    void updateIcon();

    AppTheme m_theme;
    bool m_isSelected = false;
};

// The appearance and behaviour sections: the theme selector and the two synced voice
// toggles, redrawn when the synced values change elsewhere.
class SharedGeneralSections : public QWidget {
    Q_OBJECT
public:
    explicit SharedGeneralSections(CloudSettingsService* cloudSettings, QWidget* parent = nullptr);

    QList<SharedThemeButton*> themeButtons() const { return m_themeButtons; }
    QCheckBox* autoActivateVoiceToggle() const { return m_autoActivate; }
    QCheckBox* voiceHandoffToggle() const { return m_handoff; }

private:
    void chooseTheme(AppTheme theme);
    void refresh();

    QPointer<CloudSettingsService> m_cloudSettings;
    QList<SharedThemeButton*> m_themeButtons;
    QCheckBox* m_autoActivate = nullptr;
    QCheckBox* m_handoff = nullptr;
};

// The general settings page: appearance, behaviour, and the system section with sleep
// prevention, session restore and start at login. Every control writes at once.
class GeneralSettingsView : public QWidget {
    Q_OBJECT
public:
    // `applySleepPrevention`: the power service's apply, called on every change of the mode.
    GeneralSettingsView(CloudSettingsService* cloudSettings,
                        std::function<void(SleepPreventionMode)> applySleepPrevention,
                        AutostartEntry autostart = AutostartEntry(), QWidget* parent = nullptr);

    SharedGeneralSections* sections() const { return m_sections; }
    QComboBox* sleepPreventionPicker() const { return m_sleepPicker; }
    QLabel* sleepPreventionDescription() const { return m_sleepDescription; }
    QCheckBox* restoreSessionsToggle() const { return m_restoreSessions; }
    QCheckBox* startAtLoginToggle() const { return m_startAtLogin; }

    static QString sleepPreventionDescriptionText(SleepPreventionMode mode);

private:
    void sleepPreventionChosen(int index);
    void startAtLoginChanged(bool on);

    std::function<void(SleepPreventionMode)> m_applySleepPrevention;
    AutostartEntry m_autostart;
    SharedGeneralSections* m_sections = nullptr;
    QComboBox* m_sleepPicker = nullptr;
    QLabel* m_sleepDescription = nullptr;
    QCheckBox* m_restoreSessions = nullptr;
    QCheckBox* m_startAtLogin = nullptr;
};

} // namespace zelvio
