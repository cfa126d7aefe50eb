#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "core/result.h"

namespace zelvio {

struct ClaudeHooksInstallerConfig {
    QString homeDir;      // empty: the user's home folder
    QString bridgePath;   // empty: ZelvioMCP beside the running program
    QString runtimeDir;   // empty: the private folder of the hook token and socket
};

// What one Claude Code session is started with, all in the private runtime folder: its
// settings (the hooks and the permission for Zelvio's own tools), given with "--settings",
// and the bridge's registration, given with "--mcp-config".
struct ClaudeSessionFiles {
    QString settingsPath;
    std::optional<QString> mcpConfigPath;   // empty when the bridge program is missing
};

// Prepares Claude Code sessions started by the application. Nothing goes into the project:
// the two hook scripts, each session's settings and its bridge registration live in the
// private runtime folder (HookChannel: ours alone, 0700, no link), so no checkout can change
// them and nothing shows in the user's `git status`. What earlier versions left in a project
// (their scripts, their hook groups in ".claude/settings.local.json", the bridge entry in
// ".mcp.json") is removed where it is ours, keeping everything else; a file we cannot read or
// parse is left untouched (the failure is logged), and nothing in a project is written
// through a symbolic link (see ProjectFile). The user-wide settings in the home folder may be
// links and are followed. Plain file work on the caller's thread.
class ClaudeHooksInstaller {
public:
    static constexpr const char* scriptVersion = "2.4.0";
    static constexpr const char* notifyScriptName = "zelvio-notify.sh";
    static constexpr const char* voiceContextScriptName = "zelvio-voice-context.sh";

    explicit ClaudeHooksInstaller(const ClaudeHooksInstallerConfig& config = {});

    QString claudeDir() const { return m_claudeDir; }
    QString hooksDir() const { return m_claudeDir + QStringLiteral("/hooks"); }
    QString settingsPath() const { return m_claudeDir + QStringLiteral("/settings.json"); }
    QString runtimeDir() const { return m_runtimeDir; }
    QString scriptPath() const;
    QString voiceContextScriptPath() const;
    QString bridgePath() const { return m_bridgePath; }

    // Zelvio's nine bridge tools: they speak only to Zelvio, so its sessions use them unasked.
    static const QStringList& ownToolPermissions();

    // Writes the scripts and the session's settings and bridge registration into the private
    // folder; a failure (logged) says why, and then the session must go without them.
    zelvio::Result<ClaudeSessionFiles, QString> installSessionFiles(const QString& sessionId);
    // Removes from the project what earlier versions wrote there and is ours; a file that
    // holds nothing of ours is not rewritten.
    zelvio::Result<zelvio::Ok, QString> cleanProject(const QString& projectDir);
    // The same, logged: what a full reset does in every project.
    void uninstallFromProject(const QString& projectDir);
    void setCoAuthorshipDisabled(bool disabled);

    QByteArray notifyScript() const;
    QByteArray voiceContextScript() const;

    // True when the matcher group runs one of our hook scripts, current or former.
    static bool isOwnHookEntry(const QJsonObject& group);

private:
    zelvio::Result<zelvio::Ok, QString> removeLegacyGlobalScripts() const;
    zelvio::Result<zelvio::Ok, QString> removeProjectHooks(const QString& projectDir) const;
    zelvio::Result<zelvio::Ok, QString> removeProjectMCPEntry(const QString& projectDir) const;
    QByteArray scriptFromTemplate(const char* name) const;
    QJsonObject sessionSettings() const;
    QJsonObject bridgeServer(const QString& sessionId) const;

    QString m_claudeDir;
    QString m_bridgePath;
    QString m_runtimeDir;
};

} // namespace zelvio
