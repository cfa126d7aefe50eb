#pragma once

#include <QString>
#include <QUuid>
#include <functional>
#include <memory>

namespace zelvio {

class AgentDetector;
struct SettingsServices;
class CertificateService;
class PairingService;
class WebSocketServer;

class ActionDispatcher;
class AppState;
class AudioLevelState;
class SessionManager;
class VoiceServicesContainer;

// The long-lived objects the main window's views use; the shell's containers own them all
// and they outlive the window.
struct ContentViewServices {
    AppState* appState = nullptr;
    ActionDispatcher* actionDispatcher = nullptr;
    SessionManager* sessionManager = nullptr;
    // The agent programs found on this machine, for the new-session sheet; may be null.
    AgentDetector* agentDetector = nullptr;
    // The companion link, for the sidebar's connection chip and the pairing sheet; all three
    // or none (the chip then shows the unlinked state).
    WebSocketServer* webSocketServer = nullptr;
    PairingService* pairingService = nullptr;
    CertificateService* certificateService = nullptr;
    // What the settings pages act on; absent: the settings area shows a placeholder.
    std::shared_ptr<SettingsServices> settings;
    // Told whenever the active session changes; may be null.
    VoiceServicesContainer* voiceManager = nullptr;
    // The microphone level for the meter; null: AudioLevelState::shared().
    AudioLevelState* audioLevelState = nullptr;
    // The companion link: tells the phones holding a session's terminal slot ("agent",
    // "shell") to let go of it. Empty until the link is wired.
    std::function<void(const QUuid& sessionId, const QString& slot)> forceUnsubscribeTerminal;
    // The settings file for the window's own setting ("showFSMDebug"); empty: the
    // application's.
    QString settingsPath;
};

} // namespace zelvio
