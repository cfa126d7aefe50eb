#pragma once

#include "core/agent_provider_type.h"

#include "ui/onboarding/microphone_probe.h"
#include "ui/onboarding/voice_test_view.h"

#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace zelvio {

class AgentDetector;
class CloudSettingsService;
class SharedASRService;
class SharedAudioCapture;
class SharedTTSService;

// The long-lived services the onboarding uses; the container fills it.
struct OnboardingServices {
    QPointer<AgentDetector> agentDetector;
    QPointer<SharedAudioCapture> audioCapture;
    QPointer<SharedASRService> asrService;
    QPointer<SharedTTSService> ttsService;
    QPointer<CloudSettingsService> cloudSettings;
    VoiceTestConfig voiceTest;
    // Opens a web page in the browser (default: the desktop's handler).
    std::function<void(const QUrl&)> openUrl;
};

// The first-run wizard: welcome, how it works with the requirement checks (an agent program
// and the microphone), the voice test, and the ready page. It remembers the furthest page
// reached, so a user who quits midway comes back there; "start" calls the completion action.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int totalPages = 4;
    static constexpr const char* resumeStepKey = "macOnboardingResumeStep";
    static constexpr const char* hasCompletedOnboardingKey = "hasCompletedOnboarding";
    static constexpr const char* claudeInstallPage = "https://docs.anthropic.com/en/docs/claude-code/setup";
    static constexpr const char* openCodeInstallPage = "https://opencode.ai/docs/";

    OnboardingView(OnboardingServices services, std::function<void()> onComplete, QWidget* parent = nullptr);

    // The completion flag the shell keeps: stored by its completion action, read at launch.
    static void recordCompletion();
    static bool hasCompletedOnboarding();

    int currentPage() const { return m_currentPage; }
    bool navigatingForward() const { return m_navigatingForward; }
    MicrophoneCheck microphone() const { return m_microphone; }
    void goToPage(int page);
    void checkMicrophonePermission();

    QPushButton* leftButton() const { return m_leftButton; }
    QPushButton* rightButton() const { return m_rightButton; }
    QList<QLabel*> pageDots() const { return m_dots; }
    // Claude Code's row; agentRow(type) for each kind of agent.
    QWidget* agentRow() const { return agentRow(AgentProviderType::ClaudeCode); }
    QWidget* agentRow(AgentProviderType type) const;
    QWidget* microphoneRow() const { return m_micRow; }
    QPushButton* searchAgainButton() const { return m_searchAgain; }
    // The voice test while its page is shown, else null.
    VoiceTestView* voiceTest() const { return m_voiceTest; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildWelcomePage();
    QWidget* buildRequirementsPage();
    QWidget* buildReadyPage();
    void showCurrentPage();
    void refreshNavigation();
    void refreshAgentRows();
    void refreshMicrophoneRow();
    void requestMicrophoneAccess();
    int resumeStep() const;

    OnboardingServices m_services;
    std::function<void()> m_onComplete;
    int m_currentPage = 0;
    bool m_navigatingForward = true;
    bool m_appeared = false;
    bool m_voiceTestCanContinue = false;
    bool m_voiceTestCompleted = false;
    QLabel* m_readyTitle = nullptr;
    MicrophoneCheck m_microphone;

    QStackedWidget* m_pages = nullptr;
    QWidget* m_voicePage = nullptr;
    QVBoxLayout* m_voicePageLayout = nullptr;
    QPointer<VoiceTestView> m_voiceTest;
    // One row for each kind of agent, in the order of allAgentProviderTypes.
    struct AgentRow {
        AgentProviderType type;
        QWidget* row = nullptr;
        QLabel* status = nullptr;
        QProgressBar* spinner = nullptr;
        QLabel* ok = nullptr;
        QPushButton* install = nullptr;
    };
    QWidget* buildAgentRow(AgentProviderType type);
    QList<AgentRow> m_agentRows;
    QWidget* m_micRow = nullptr;
    QLabel* m_micReason = nullptr;
    QLabel* m_micOk = nullptr;
    QPushButton* m_micButton = nullptr;
    QPushButton* m_searchAgain = nullptr;
    QPushButton* m_leftButton = nullptr;
    QWidget* m_leftSpace = nullptr;
    QList<QLabel*> m_dots;
    QPushButton* m_rightButton = nullptr;
};

} // namespace zelvio
