#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>

class QPushButton;
class QVBoxLayout;

namespace zelvio::sidebar {

class SidebarButton;

// The strip under the sidebar list: the companion-device indicator and the settings button.
// The indicator itself comes from the companion link (setDeviceIndicator); without one the
// footer shows the unlinked state, a "pair device" button. A click on either indicator goes
// through indicatorTapped(): with a paired phone it opens the devices settings page,
// otherwise it asks for the pairing sheet.
class SidebarBottomView : public QWidget {
    Q_OBJECT
public:
    explicit SidebarBottomView(QWidget* parent = nullptr);

    // Whether any phone was ever paired (the trusted-device list is not empty).
    std::function<bool()> hasTrustedDevices;
    // Raise the pairing sheet.
    std::function<void()> onShowPairingSheet;
    // Show the devices settings page (select the category, then the settings detail).
    std::function<void()> onShowDeviceSettings;
    std::function<void()> onSettingsTapped;

    // Takes the companion link's indicator in place of the unlinked button (owned here).
    void setDeviceIndicator(QWidget* indicator);
    QWidget* deviceIndicator() const;
    void setSettingsMode(bool isSettingsMode);
    SidebarButton* settingsButton() const { return m_settingsButton; }

public slots:
    void indicatorTapped();

protected:
    void changeEvent(QEvent* event) override;

private:
    QVBoxLayout* m_layout = nullptr;
    QPointer<QWidget> m_indicator;
    QPushButton* m_unlinkedButton = nullptr;
    SidebarButton* m_settingsButton = nullptr;
    bool m_isSettingsMode = false;
};

} // namespace zelvio::sidebar
