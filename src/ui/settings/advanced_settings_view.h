#pragma once

#include "ui/settings/settings_reset.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QDialog;
class QLabel;
class QMessageBox;
class QPushButton;

namespace zelvio {

// The software updater, when the build has one: a user-initiated check and the flag for
// automatic checks, which the updater keeps.
struct SettingsUpdater {
    std::function<void()> checkForUpdates;
    std::function<bool()> automaticallyChecks;
    std::function<void(bool)> setAutomaticallyChecks;
};

// The advanced page: version and build, the update check, the reset to defaults behind a
// confirmation, and the licences list.
class AdvancedSettingsView : public QWidget {
    Q_OBJECT
public:
    // `version` and `build` empty show "?"; `updater` absent hides the automatic-check toggle.
    AdvancedSettingsView(SettingsResetTargets resetTargets, QString version, QString build,
                         std::optional<SettingsUpdater> updater = std::nullopt, QWidget* parent = nullptr);

    QLabel* versionLabel() const { return m_versionLabel; }
    QLabel* buildLabel() const { return m_buildLabel; }
    QPushButton* updateButton() const { return m_updateButton; }
    QCheckBox* autoUpdateToggle() const { return m_autoUpdate; }
    QPushButton* resetButton() const { return m_resetButton; }
    QPushButton* licensesButton() const { return m_licensesButton; }
    // Open while the user is asked to confirm, else null.
    QMessageBox* resetConfirmation() const;
    QDialog* licensesSheet() const;

    // Runs after each completed reset.
    std::function<void()> onResetCompleted;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyResetColor();
    void askToReset();
    void showLicenses();

    SettingsResetTargets m_resetTargets;
    std::optional<SettingsUpdater> m_updater;
    QLabel* m_versionLabel = nullptr;
    QLabel* m_buildLabel = nullptr;
    QPushButton* m_updateButton = nullptr;
    QCheckBox* m_autoUpdate = nullptr;
    QPushButton* m_resetButton = nullptr;
    QPushButton* m_licensesButton = nullptr;
    QPointer<QMessageBox> m_resetConfirmation;
    QPointer<QDialog> m_licensesSheet;
};

} // namespace zelvio
