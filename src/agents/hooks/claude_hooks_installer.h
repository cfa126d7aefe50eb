#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

#include "core/result.h"

struct ClaudeHooksInstallerConfig {
    QString homeDir;      // empty: the user's home folder
    QString bridgePath;   // empty: ZelvioMCP beside the running program
    QString runtimeDir;   // empty: the folder of the hook token file
};

// Prepares a project for Claude Code sessions started by the application: the two hook
// scripts, their registration in ".claude/settings.local.json", each session's own MCP bridge
// configuration in the private runtime folder, and the co-authorship entry of the user-wide settings. Files that belong to
// the user are edited in place of their own content: what we did not write is kept, and a
// file we cannot read or parse is left untouched (the failure is logged). Inside a project
// nothing is written through a symbolic link: a checkout may ship links pointing anywhere
// (see ProjectFile); the user-wide settings in the home folder may be links and are followed.
// Plain file work on the caller's thread.
class ClaudeHooksInstaller {
public:
    static constexpr const char* scriptVersion = "2.3.0";
    static constexpr const char* notifyScriptName = "zelvio-notify.sh";
    static constexpr const char* voiceContextScriptName = "zelvio-voice-context.sh";

    explicit ClaudeHooksInstaller(const ClaudeHooksInstallerConfig& config = {});

    QString claudeDir() const { return m_claudeDir; }
    QString hooksDir() const { return m_claudeDir + QStringLiteral("/hooks"); }
    QString settingsPath() const { return m_claudeDir + QStringLiteral("/settings.json"); }
    QString scriptPath() const;
    QString voiceContextScriptPath() const;
    QString bridgePath() const { return m_bridgePath; }

    // Writes both scripts and merges the hook registration; after a failure (logged) the
    // reason, and nothing more is written.
    zelvio::Result<zelvio::Ok, QString> installInProject(const QString& projectDir);
    // Writes the bridge's registration for one session into the private runtime folder and
    // answers its path, handed to the agent with "--mcp-config": every session in a folder
    // has its own, and the agent enables it without asking. Also drops the bridge entry that
    // earlier versions put into the project's ".mcp.json".
    std::optional<QString> installMCPConfig(const QString& projectDir, const QString& sessionId);
    // Removes the scripts and our hook groups; permission entries stay.
    void uninstallFromProject(const QString& projectDir);
    void setCoAuthorshipDisabled(bool disabled);

    QByteArray notifyScript() const;
    QByteArray voiceContextScript() const;

    // True when the matcher group runs one of our hook scripts, current or former.
    static bool isOwnHookEntry(const QJsonObject& group);

private:
    zelvio::Result<zelvio::Ok, QString> writeScript(const QString& projectDir, const char* name, const QByteArray& text) const;
    zelvio::Result<zelvio::Ok, QString> mergeHookSettings(const QString& projectDir) const;
    zelvio::Result<zelvio::Ok, QString> removeLegacyGlobalScripts() const;
    zelvio::Result<zelvio::Ok, QString> uninstall(const QString& projectDir) const;
    QByteArray scriptFromTemplate(const char* name) const;
    QJsonObject bridgeServer(const QString& sessionId) const;
    void removeProjectMCPEntry(const QString& projectDir) const;

    QString m_claudeDir;
    QString m_bridgePath;
    QString m_runtimeDir;
};
