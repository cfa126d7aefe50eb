#pragma once

#include "agents/hooks/claude_hooks_installer.h"

#include <QPointer>
#include <QString>

#include <functional>

namespace zelvio {

class DevicesLink;
class SessionManager;
class SharedTTSService;

// What the reset acts on; absent services skip their step.
struct SettingsResetTargets {
    QPointer<SessionManager> sessionManager;
    QPointer<DevicesLink> devicesLink;
    QPointer<SharedTTSService> ttsService;
    ClaudeHooksInstallerConfig installerConfig;
    // Empty: "$XDG_DATA_HOME/Zelvio/ProjectIcons".
    QString projectIconsFolder;
    // Puts the in-memory state the shell keeps (the window's theme, ...) back to what the
    // cleared settings say; runs after the clearing.
    std::function<void()> onResetInMemoryState;
};

QString defaultProjectIconsFolder();

// Stops every session, forgets the paired phones and the device identity, deletes the custom
// project icons, removes the hooks from every saved session's folder, and clears the local
// settings. The services' in-memory copies of settings go back to their defaults before the
// settings file is cleared, so no later save writes the old values back. No step stops the
// ones after it; the synced settings are kept.
void runSettingsReset(const SettingsResetTargets& targets);

} // namespace zelvio
