#pragma once

#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace zelvio {

class DebugCapture;
class RawEventLogger;
class SessionMachineAdapter;
class VoiceConversationAdapter;

// The column the main window shows beside a session while "showFSMDebug" is on: the session's
// voice and session machine cards, the raw event card, and a capture that ends in a bug
// report file. Either adapter may be null (its card is left out).
class DebugPanelView : public QWidget {
    Q_OBJECT

public:
    DebugPanelView(VoiceConversationAdapter* voiceAdapter, SessionMachineAdapter* sessionAdapter,
                   std::optional<QUuid> sessionId, std::function<void()> onClose,
                   RawEventLogger* logger = nullptr, QWidget* parent = nullptr);
    ~DebugPanelView() override;

    DebugCapture* capture() const { return m_capture; }
    std::optional<QUuid> sessionId() const { return m_sessionId; }
    // Opens a folder in the desktop's file manager, false when none opened; empty: the
    // desktop's own handler.
    std::function<bool(const QString& folder)> openFolder;

    void startCapture();
    void stopCapture();
    void dismissReport();
    void copyReportToClipboard();
    void shareReport();

    // "idle", "capturing" or "report": what the capture area shows.
    QString captureAreaState() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refreshCaptureArea();

    std::function<void()> m_onClose;
    std::optional<QUuid> m_sessionId;
    DebugCapture* m_capture = nullptr;
    QStackedWidget* m_captureArea = nullptr;
    QLabel* m_duration = nullptr;
    QLabel* m_summary = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_share = nullptr;
};

} // namespace zelvio
