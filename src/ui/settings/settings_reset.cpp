/*
 * Wipes the user's local traces in a fixed order, in which lists are read before they are emptied
 * and in-memory values are reset before the stored settings go. Results of the steps are not
 * collected, so a folder that cannot be deleted does not keep the rest from running.
 */
#include "ui/settings/settings_reset.h"

#include "core/log_categories.h"
#include "sessions/session_manager.h"
#include "ui/settings/devices_link.h"
#include "voice/output/shared_tts_service.h"
#include "voice/output/tts_voice.h"

#include <QDir>
#include <QLocale>
#include <QSettings>

namespace zelvio {

QString defaultProjectIconsFolder()
{
    QString data = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME counts as unset: "data" gives
    // "<home>/.local/share/Zelvio/ProjectIcons", while "/data" gives "/data/Zelvio/ProjectIcons".
    if (data.isEmpty() || !QDir::isAbsolutePath(data))
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/Zelvio/ProjectIcons");
}

void runSettingsReset(const SettingsResetTargets& targets)
{
    if (targets.sessionManager)
        targets.sessionManager->stopAllSessions();
    if (targets.devicesLink) {
        targets.devicesLink->unpairAll();
        targets.devicesLink->deleteIdentity();
    }

    const QString icons = targets.projectIconsFolder.isEmpty() ? defaultProjectIconsFolder() : targets.projectIconsFolder;
    QDir(icons).removeRecursively();

    // This has to come before setSavedSessions({}) below: the saved sessions are the only list of
    // folders to visit here.
    if (targets.sessionManager) {
        ClaudeHooksInstaller installer(targets.installerConfig);
        for (const SessionConfig& session : targets.sessionManager->savedSessions())
            installer.uninstallFromProject(session.workingDirectoryPath());
    }

    // These setters store their values, which the clearing below removes.
    if (targets.ttsService) {
        // "de_DE" becomes "de"; the "C" locale yields one letter and falls back to "en".
        QString language = QLocale().name().left(2);
        if (language.size() != 2 || language == QStringLiteral("C"))
            language = QStringLiteral("en");
        targets.ttsService->setSelectedVoice(TTSVoice::defaultVoiceId(language));
        targets.ttsService->setVoiceSpeed(1.0f);
    }
    if (targets.sessionManager) {
        targets.sessionManager->setSavedSessions({});
        targets.sessionManager->setSavedProjects({});
        targets.sessionManager->setSelectedProjectId(std::nullopt);
    }

    QSettings settings;
    settings.clear();
    // Writes the cleared state out now, before the callback runs.
    settings.sync();
    // After the clearing: the shell re-applies what the settings now say (the default theme).
    if (targets.onResetInMemoryState)
        targets.onResetInMemoryState();
    qCInfo(lcUI) << "Settings reset to defaults";
}

} // namespace zelvio
