#pragma once

#include "core/app_action.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QHBoxLayout;
class QLabel;
class QStackedLayout;

namespace zelvio {

class AppState;
class AudioLevelState;
class VUMeterContainer;

namespace ui {
class BusySpinner;
class SymbolButton;
}

// The 48-point bar at the foot of the agent tab: small round buttons that show only while
// they apply (microphone, speaker, cancel, skip) and the main voice button, which turns into
// a coloured capsule with the live level meter while voice mode is on. Every click becomes
// one AppAction handed to `dispatch`; the bar changes no state itself.
class SimplifiedVoiceControlView : public QWidget {
    Q_OBJECT

public:
    enum class MainForm { Idle, Spinner, Capsule };

    SimplifiedVoiceControlView(AppState* state, std::function<void(const AppAction&)> dispatch,
                               AudioLevelState* audioLevelState, QWidget* parent = nullptr);

    ui::SymbolButton* microphoneButton() const { return m_microphone; }
    ui::SymbolButton* speakerButton() const { return m_speaker; }
    ui::SymbolButton* cancelButton() const { return m_cancel; }
    ui::SymbolButton* skipButton() const { return m_skip; }
    QWidget* mainButton() const { return m_main; }
    MainForm mainForm() const { return m_form; }
    // The meter inside the capsule; null while another form shows.
    VUMeterContainer* meter() const { return m_meterContainer; }
    QString capsuleColorName() const { return m_capsuleColorName; }

protected:
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void showMainForm(MainForm form);

    QPointer<AppState> m_state;
    std::function<void(const AppAction&)> m_dispatch;
    QPointer<AudioLevelState> m_audioLevelState;
    ui::SymbolButton* m_microphone = nullptr;
    ui::SymbolButton* m_speaker = nullptr;
    ui::SymbolButton* m_cancel = nullptr;
    ui::SymbolButton* m_skip = nullptr;
    QWidget* m_main = nullptr;
    QHBoxLayout* m_mainLayout = nullptr;
    ui::SymbolButton* m_idleButton = nullptr;
    QWidget* m_spinnerFrame = nullptr;
    ui::BusySpinner* m_spinner = nullptr;
    QWidget* m_capsule = nullptr;
    QLabel* m_capsuleLabel = nullptr;
    VUMeterContainer* m_meterContainer = nullptr;
    MainForm m_form = MainForm::Idle;
    QString m_capsuleColorName;
    bool m_forceRebuild = false;
};

} // namespace zelvio
