#pragma once

#include "core/agent_permission_mode.h"
#include "core/agent_provider_type.h"
#include "sessions/pty/child_environment.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>
#include <optional>

namespace zelvio {

class ZelvioSession;

// What a terminal starts: a program, its arguments (without the program name), the folder
// and the complete environment of the child.
struct LaunchSpec {
    QString executable;
    QStringList arguments;
    QString workingDirectory;
    std::optional<EnvironmentMap> environment;

    bool operator==(const LaunchSpec&) const = default;
};

// The environment every program of a session runs with: the application's own, plus the
// session's identifier and the hook server's token, so that the agent's hooks and the MCP
// bridge can say which session they speak for and be let in.
struct SessionEnvironment {
    static constexpr const char* sessionIdVariable = "ZELVIO_SESSION_ID";
    static constexpr const char* openCodeConfigVariable = "OPENCODE_CONFIG_CONTENT";
    static constexpr const char* hookTokenVariable = "ZELVIO_HOOK_TOKEN";

    QUuid sessionId {};
    QByteArray hookToken {};
    EnvironmentMap base = processEnvironment();

    EnvironmentMap toMap() const;
    // $SHELL, else the account's shell, else /bin/bash, else /bin/sh.
    QString loginShell() const;
};

// The text appended to the agent's system prompt, in the user's language.
QString agentSystemPrompt(const QString& languageName);

// OpenCode's config text `userConfig` (OPENCODE_CONFIG_CONTENT, possibly empty) with `ours`
// merged over it: objects member by member, other values replaced.
QString mergedOpenCodeConfig(const QString& userConfig, const QJsonObject& ours);

// `text` as one POSIX shell word: as it is when it needs no quoting, else in single quotes.
QString shellWord(const QString& text);

// Whether `shell` (a path or a name) runs POSIX "-c" scripts with positional parameters:
// sh, bash, zsh, dash, ksh and their kin do; fish, xonsh, nushell, elvish, csh and a few
// other known shells do not. An unknown name is taken for a POSIX shell.
bool isPosixShell(const QString& shell);

// The environment `shell`, started as an interactive login shell with `base`, hands its
// programs: PATH and whatever else its profile sets. The shell runs once per shell and home
// folder, without a terminal and for at most `timeoutMs`; its answer (or its failure to give
// one) is kept for the rest of the run. Nothing when the shell gave no answer.
std::optional<EnvironmentMap> loginShellEnvironment(const QString& shell, const EnvironmentMap& base,
                                                    int timeoutMs = 10000);

// How a session's terminal starts its coding agent. Built afresh at every start, so changed
// settings apply at the next one.
//
// The agent gets the environment of the user's interactive login shell (so that its profile
// sets PATH and the like), but the program and its arguments never become shell text. A
// POSIX shell starts the agent itself: the program and its arguments are handed to its "-c"
// script as positional parameters and started with `exec "$0" "$@"`. Other shells (fish,
// xonsh, nushell) have no such form: the environment their login profile builds is read
// once (off the window's thread: see environmentShell()), and the agent is started directly
// with it. Either way paths with spaces or quotes
// and prompts with any characters arrive unchanged.
struct AgentCommandConfig {
    QUrl workingDirectory {};
    AgentProviderType agentProvider = AgentProviderType::ClaudeCode;
    std::optional<QString> resumeSessionId {};
    std::optional<QString> systemPrompt {};
    std::optional<qint64> apiPort {};
    std::optional<QString> executablePath {};
    // Claude Code's settings file for this session (its hooks, Zelvio's own tools allowed).
    std::optional<QString> settingsPath {};
    // Claude Code's MCP configuration file for this session.
    std::optional<QString> mcpConfigPath {};
    // Every mode reaches the command line, "default" included.
    std::optional<AgentPermissionMode> permissionMode {};
    SessionEnvironment environment {};
    // OpenCode settings for this session (OpenCode's config form). They reach the agent through
    // OPENCODE_CONFIG_CONTENT, merged over any the user set there, so nothing is written
    // into the project's folder.
    QJsonObject openCodeConfig {};

    // From a session about to start: its record, port, executable, speech language and
    // identity, and the "agentPermissionMode" setting.
    static AgentCommandConfig forSession(const ZelvioSession& session);

    QString program() const;
    QStringList claudeArguments() const;
    QStringList openCodeArguments() const;
    QStringList agentArguments() const;
    // The command lines as a user would type them; for the log.
    QString claudeCommand() const;
    QString openCodeCommand() const;

    // The login shell whose environment must be read before the agent can start: one that
    // cannot start the agent itself (see isPosixShell). Nothing for a POSIX shell. Reading
    // it runs the shell's login profile and may take seconds: never on the window's thread.
    std::optional<QString> environmentShell() const;
    // The launch, with `shellEnvironment` as what environmentShell() hands its programs
    // (nothing: it gave no answer, or there is no such shell).
    LaunchSpec launchSpec(const std::optional<EnvironmentMap>& shellEnvironment) const;
    // The same, reading the shell's environment first where one is needed: it may block.
    LaunchSpec launchSpec() const;
    static LaunchSpec shellLaunchSpec(const QUrl& workingDirectory, const SessionEnvironment& environment);

    // The script every agent launch runs.
    static constexpr const char* execScript = "exec \"$0\" \"$@\"";
};

} // namespace zelvio
