/*
 * Works out how a session's terminal starts its coding agent: the program, its arguments, the
 * folder and the environment. Settings are gathered from the session into a config, which yields
 * an argument list for the chosen agent and then a launch description. The login shell decides the
 * form of the launch: a POSIX shell receives the agent as positional parameters and replaces
 * itself with it, while for other shells the profile's environment is read beforehand and the
 * agent is started directly. That reading blocks and its result is shared by the whole process
 * behind a mutex, so callers ask for environmentShell() first and do the reading away from the
 * window's thread.
 */
#include "sessions/agent_command_config.h"

#include "core/log_categories.h"
#include "core/uuid_text.h"
#include "l10n/locale_helper.h"
#include "sessions/agent_session_id.h"
#include "sessions/zelvio_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace zelvio {

namespace {

// Begins with a full stop because agentSystemPrompt() puts the language name directly in front of
// it.
const char* const interactionRules =
    ".\n\n"
    "Some user messages indicate that the user is interacting by voice and cannot see the screen. In those cases:\n"
    "- Answer in natural spoken language suitable for text-to-speech.\n"
    "- Be concise, conversational and easy to follow by ear.\n"
    "- Do not use markdown, lists, code blocks or any other visual formatting.\n"
    "- Do not rely on or refer to visual elements.\n\n"
    "When no such indication is present, behave as a normal text-based assistant:\n"
    "- You may use full explanations, structure, formatting and code where appropriate.\n"
    "- Optimize for clarity and completeness rather than brevity.\n\n"
    "Always adapt your tone and response style to the interaction context.\n\n"
    "You have access to a task management system via MCP tools (list_tasks, create_task, update_task, "
    "delete_task). These are the user-facing tasks shown in the Zelvio app, identified by UUIDs; they are not "
    "Claude Code's internal task system (TaskCreate/TaskUpdate), which uses numeric IDs. When the user talks "
    "about tasks, to-dos or work items, use these MCP tools. When you finish a task from the list, mark it as "
    "\"done\" with update_task and add notes describing what was done and how to verify it. Always call "
    "list_tasks first to get the correct UUID before updating. The user will then review and verify the "
    "completed tasks.\n\n"
    "You can also navigate between sessions using MCP tools (list_sessions, open_session, clear_session). The "
    "user may have several projects open at the same time, each in its own session. Use these tools to switch "
    "projects, list the sessions or open another session. open_session accepts a session name (partial match, "
    "case-insensitive) or a UUID, and launches the session when it is not running. clear_session resets the "
    "conversation to start on a different topic or feature.";

// Directories usually carry the execute bit too, so that bit alone would let a folder pass as a
// shell.
bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// The form the agent's own command line documentation uses: $'...' with backslashes,
// single quotes and line feeds escaped.
QString dollarQuoted(QString text)
{
    // Backslashes have to be doubled first. Done later, this would also double the ones added for
    // quotes and line feeds, so that it's would end up as it\\'s instead of it\'s.
    text.replace(QLatin1String("\\"), QLatin1String("\\\\"));
    text.replace(QLatin1String("'"), QLatin1String("\\'"));
    text.replace(QLatin1String("\n"), QLatin1String("\\n"));
    return QLatin1String("$'") + text + QLatin1Char('\'');
}

// Names a file for the environment the login shell hands its programs.
const char* const environmentFileVariable = "ZELVIO_LOGIN_ENVIRONMENT";

// What the login shell runs to tell its environment: a program path, a plain word and one
// single-quoted word with neither quotes nor backslashes inside, which every shell family
// reads alike. sh then writes the environment it was given, NUL-separated, into the file,
// apart from whatever the profile prints.
const char* const environmentScript = "/bin/sh -c 'exec env -0 >\"$ZELVIO_LOGIN_ENVIRONMENT\"'";

// Variables the shells set about themselves rather than for the user; the agent keeps the
// application's own.
const char* const shellOwnVariables[] = { "_", "PWD", "OLDPWD", "SHLVL" };

// Turns NUL-separated NAME=value entries into a map. NUL is the separator because a value may
// contain line feeds.
std::optional<EnvironmentMap> parsedEnvironment(const QByteArray& text)
{
    EnvironmentMap environment;
    for (const QByteArray& entry : text.split('\0')) {
        // Only the first equals sign splits, so "A=b=c" gives A the value "b=c". Requiring a
        // position above 0 drops entries without a name and the empty piece that split() leaves
        // after the last NUL.
        const qsizetype equals = entry.indexOf('=');
        if (equals > 0)
            environment.insert(QString::fromLocal8Bit(entry.left(equals)), QString::fromLocal8Bit(entry.mid(equals + 1)));
    }
    // An empty result counts as no answer, so the caller doesn't start an agent with an
    // environment that has nothing in it.
    if (environment.isEmpty())
        return std::nullopt;
    return environment;
}

// Runs the shell once and blocks until it has written its environment to a file or has failed.
// Every failure returns nothing, and loginShellEnvironment() remembers that as well.
std::optional<EnvironmentMap> readLoginShellEnvironment(const QString& shell, const EnvironmentMap& base, int timeoutMs)
{
    // Removed together with the file in it when this function returns, on whichever path.
    const QTemporaryDir folder;
    if (!folder.isValid())
        return std::nullopt;
    const QString path = folder.filePath(QStringLiteral("environment"));
    // The child gets exactly `base` plus the file variable, rather than what QProcess would
    // inherit from the application by default.
    QProcessEnvironment childVariables;
    for (auto it = base.begin(); it != base.end(); ++it)
        childVariables.insert(it.key(), it.value());
    childVariables.insert(QLatin1String(environmentFileVariable), path);

    QProcess process;
    process.setProgram(shell);
    // With -l and -i the shell reads both its login and its interactive setup, since users set
    // PATH in either.
    process.setArguments({ QStringLiteral("-l"), QStringLiteral("-i"), QStringLiteral("-c"),
                           QString::fromLatin1(environmentScript) });
    process.setProcessEnvironment(childVariables);
    // Never in a project's folder: a shell may run what it finds where it starts.
    const QString home = base.value(QStringLiteral("HOME"));
    process.setWorkingDirectory(!home.isEmpty() && QFileInfo(home).isDir() ? home : QDir::rootPath());
    // A profile that tries to read input gets end of file at once instead of waiting for an answer
    // nobody can type. Output can be thrown away because the result travels through the file.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // In a session of its own, without a terminal, an interactive shell cannot take over the
    // terminal the application was started from, and a timeout can end all it started.
    process.setChildProcessModifier([] { ::setsid(); });
    process.start();
    if (!process.waitForStarted(timeoutMs)) {
        qCWarning(lcZelvioSession, "The login shell %s could not be started: %s", qPrintable(shell),
                  qPrintable(process.errorString()));
        return std::nullopt;
    }
    // A profile can hang or start something that never ends, so the wait is bounded.
    if (!process.waitForFinished(timeoutMs)) {
        qCWarning(lcZelvioSession, "The login shell %s did not finish within %d ms", qPrintable(shell), timeoutMs);
        ::kill(-static_cast<pid_t>(process.processId()), SIGKILL);
        // The negative process id above addresses the whole group, which the shell leads since
        // setsid() made its id the group's id. This call ends the shell itself in any case, and
        // the wait below collects it before the QProcess is destroyed.
        process.kill();
        process.waitForFinished(-1);
        return std::nullopt;
    }
    // The file decides whether there was an answer. A non-zero exit code alone doesn't reject it
    // and only appears in the log.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcZelvioSession, "The login shell %s did not tell its environment (exit code %d)", qPrintable(shell),
                  process.exitCode());
        return std::nullopt;
    }
    std::optional<EnvironmentMap> environment = parsedEnvironment(file.readAll());
    if (!environment)
        return std::nullopt;
    // The variable names a file that is about to be deleted, so the agent must not inherit it.
    environment->remove(QLatin1String(environmentFileVariable));
    // Puts back what `base` had for these names, or drops them where it had none. With SHLVL 1 in
    // `base` and 2 reported by the shell, the agent gets 1.
    for (const char* name : shellOwnVariables) {
        const QString key = QLatin1String(name);
        if (base.contains(key))
            environment->insert(key, base.value(key));
        else
            environment->remove(key);
    }
    return environment;
}

// A missing setting reads as "default". An empty result is left to the caller, which turns it into
// the mode that asks.
std::optional<AgentPermissionMode> storedPermissionMode(QSettings& settings)
{
    const QString text = settings.value(QStringLiteral("agentPermissionMode"), QStringLiteral("default")).toString();
    return fromString<AgentPermissionMode>(text);
}

// `ours` laid over the user's own config text: objects merge member by member, anything else
// of ours replaces theirs. Text that is not a JSON object is replaced whole.
QJsonObject mergedObject(QJsonObject theirs, const QJsonObject& ours)
{
    // `theirs` is a copy, so the caller's object stays as it was. Laying {"a":{"y":3}} over
    // {"a":{"x":1,"y":2}} gives {"a":{"x":1,"y":3}}. Arrays are not joined: ours takes the place
    // of theirs.
    for (auto it = ours.begin(); it != ours.end(); ++it) {
        const QJsonValue existing = theirs.value(it.key());
        if (existing.isObject() && it.value().isObject())
            theirs.insert(it.key(), mergedObject(existing.toObject(), it.value().toObject()));
        else
            theirs.insert(it.key(), it.value());
    }
    return theirs;
}

} // namespace

QString mergedOpenCodeConfig(const QString& userConfig, const QJsonObject& ours)
{
    // Empty or malformed text parses to a null document, which is not an object, so the result is
    // then `ours` alone.
    const QJsonDocument given = QJsonDocument::fromJson(userConfig.toUtf8());
    const QJsonObject merged = mergedObject(given.isObject() ? given.object() : QJsonObject(), ours);
    return QString::fromUtf8(QJsonDocument(merged).toJson(QJsonDocument::Compact));
}

// The session's values are inserted after the base and so win over inherited ones, for instance
// when the application itself was started from inside a session's terminal.
EnvironmentMap SessionEnvironment::toMap() const
{
    EnvironmentMap map = base;
    map.insert(QLatin1String(sessionIdVariable), upperUuidText(sessionId));
    if (!hookToken.isEmpty())
        map.insert(QLatin1String(hookTokenVariable), QString::fromLatin1(hookToken));
    return map;
}

// $SHELL is taken as it stands, while the account's shell has to be an executable file to be used.
// /bin/sh is the last resort and is not checked.
QString SessionEnvironment::loginShell() const
{
    if (const QString shell = base.value(QStringLiteral("SHELL")); !shell.isEmpty())
        return shell;
    // getpwuid() returns storage that a later call may overwrite, so the shell's path is copied
    // into a QString straight away.
    if (const passwd* account = ::getpwuid(::getuid()); account && account->pw_shell && *account->pw_shell) {
        const QString shell = QString::fromLocal8Bit(account->pw_shell);
        if (isExecutableFile(shell))
            return shell;
    }
    if (isExecutableFile(QStringLiteral("/bin/bash")))
        return QStringLiteral("/bin/bash");
    return QStringLiteral("/bin/sh");
}

QString agentSystemPrompt(const QString& languageName)
{
    return QStringLiteral("Your name is Zelvio. You are a conversational assistant embedded in the Zelvio application "
                          "that supports both voice and text interaction.\n\nThe user's preferred language is ")
        + languageName + QStringLiteral(". Always respond in ") + languageName + QString::fromLatin1(interactionRules);
}

QString shellWord(const QString& text)
{
    // The ASCII limit matters because isLetterOrNumber() also accepts letters of other scripts;
    // those get quoted. Characters a shell could expand, such as ~, $ and *, are not in the list
    // either.
    const auto isPlainCharacter = [](QChar c) {
        return (c.unicode() < 0x80 && c.isLetterOrNumber()) || QStringLiteral("/._-+=:,@%").contains(c);
    };
    // Empty text must not count as plain: unquoted it would vanish from the command line instead
    // of standing as an empty word.
    const bool isPlain = !text.isEmpty() && std::all_of(text.begin(), text.end(), isPlainCharacter);
    if (isPlain)
        return text;
    QString quoted = text;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

bool isPosixShell(const QString& shell)
{
    // Shells known not to read "-c" scripts with positional parameters. Any other name (a
    // wrapper script, a shell we do not know) keeps the POSIX form, which most shells take.
    static const QStringList otherShells { "fish", "xonsh", "nu", "nushell", "elvish", "csh", "tcsh",
                                           "pwsh", "powershell", "ion", "murex", "rc", "es" };
    // Only the last path component counts, and a leading dash, the mark of a login shell's name,
    // is dropped: "/usr/bin/fish" and "-fish" both compare as "fish". The comparison is
    // case-sensitive.
    QString name = QFileInfo(shell).fileName();
    if (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    return !otherShells.contains(name);
}

std::optional<EnvironmentMap> loginShellEnvironment(const QString& shell, const EnvironmentMap& base, int timeoutMs)
{
    // Held while the shell runs, so a second caller for the same shell waits and then finds the
    // answer instead of running the profile again. Callers asking about another shell wait too.
    static QMutex mutex;
    static QHash<QString, std::optional<EnvironmentMap>> known;
    // NUL can't occur in a path, so two different pairs never make the same key. Of `base` only
    // HOME takes part: later calls with other variables or another timeout get the first answer.
    const QString key = shell + QLatin1Char('\0') + base.value(QStringLiteral("HOME"));
    const QMutexLocker lock(&mutex);
    if (const auto it = known.constFind(key); it != known.cend())
        return *it;
    const std::optional<EnvironmentMap> environment = readLoginShellEnvironment(shell, base, timeoutMs);
    // A failure is stored as well, so a shell that hangs costs its timeout once rather than at
    // every start.
    known.insert(key, environment);
    return environment;
}

// Takes a snapshot: the config holds copies, so later changes to the session or its settings don't
// reach a launch already prepared.
AgentCommandConfig AgentCommandConfig::forSession(const ZelvioSession& session)
{
    const SessionConfig& record = session.config();
    AgentCommandConfig config;
    const QString languageCode = session.speechLanguageCode().value_or(QStringLiteral("en"));
    config.systemPrompt = agentSystemPrompt(LocaleHelper::languageName(languageCode));
    config.agentProvider = record.agentProvider.value_or(AgentProviderType::ClaudeCode);
    // OpenCode resumes whenever an id is recorded. Claude Code does so only once the session has
    // seen activity; before that it starts afresh even if the record holds an id.
    if (config.agentProvider == AgentProviderType::OpenCode || record.lastActivityAt)
        config.resumeSessionId = record.providerSessionId;
    // The id comes from a saved record and ends up on the agent's command line, so an unacceptable
    // one is dropped and the session still starts, with a new conversation.
    if (config.resumeSessionId && !isAcceptableAgentSessionId(*config.resumeSessionId)) {
        qCWarning(lcZelvioSession, "Saved agent session id of %s is not usable; starting a new conversation",
                  qPrintable(record.name));
        config.resumeSessionId.reset();
    }
    config.workingDirectory = record.workingDirectory;
    config.apiPort = session.apiPort();
    config.executablePath = session.executablePath();
    config.mcpConfigPath = session.mcpConfigPath();
    config.settingsPath = session.agentSettingsPath();
    // A setting that cannot be read asks every time: the agent's own default may decide alone.
    config.permissionMode = storedPermissionMode(*session.openSettings()).value_or(AgentPermissionMode::Default);
    config.environment.sessionId = session.id();
    config.environment.hookToken = session.hookToken();
    config.openCodeConfig = session.openCodeConfig();
    return config;
}

// An empty path counts as none. The bare name then leaves the choice to the PATH search; with a
// POSIX shell that is the PATH its profile has set.
QString AgentCommandConfig::program() const
{
    if (executablePath && !executablePath->isEmpty())
        return *executablePath;
    return agentProvider == AgentProviderType::OpenCode ? QStringLiteral("opencode") : QStringLiteral("claude");
}

// Each value is a list element of its own and stays unquoted, because no shell parses it; quoting
// here would reach the agent as part of the value.
QStringList AgentCommandConfig::claudeArguments() const
{
    QStringList arguments;
    if (resumeSessionId)
        arguments << QStringLiteral("--resume") << *resumeSessionId;
    if (systemPrompt)
        arguments << QStringLiteral("--append-system-prompt") << *systemPrompt;
    if (settingsPath)
        arguments << QStringLiteral("--settings") << *settingsPath;
    if (mcpConfigPath)
        arguments << QStringLiteral("--mcp-config") << *mcpConfigPath;
    // Always named: without it the agent picks its own default, which may run tools unasked.
    if (permissionMode)
        arguments << QStringLiteral("--permission-mode") << toString(*permissionMode);
    return arguments;
}

// Carries only the port and the session. OpenCode's other settings travel through its environment
// variable, added in launchSpec().
QStringList AgentCommandConfig::openCodeArguments() const
{
    QStringList arguments;
    if (apiPort)
        arguments << QStringLiteral("--port") << QString::number(*apiPort);
    if (resumeSessionId)
        arguments << QStringLiteral("--session") << *resumeSessionId;
    return arguments;
}

QStringList AgentCommandConfig::agentArguments() const
{
    return agentProvider == AgentProviderType::OpenCode ? openCodeArguments() : claudeArguments();
}

// Mirrors claudeArguments() as text, so an option added there belongs here too, or the log will
// differ from what runs. The prompt uses the $'...' form to keep its line feeds from breaking the
// log line.
QString AgentCommandConfig::claudeCommand() const
{
    QString command = shellWord(program());
    if (resumeSessionId)
        command += QStringLiteral(" --resume ") + shellWord(*resumeSessionId);
    if (systemPrompt)
        command += QStringLiteral(" --append-system-prompt ") + dollarQuoted(*systemPrompt);
    if (settingsPath)
        command += QStringLiteral(" --settings ") + shellWord(*settingsPath);
    if (mcpConfigPath)
        command += QStringLiteral(" --mcp-config ") + shellWord(*mcpConfigPath);
    if (permissionMode)
        command += QStringLiteral(" --permission-mode ") + toString(*permissionMode);
    return command;
}

QString AgentCommandConfig::openCodeCommand() const
{
    QString command = shellWord(program());
    if (apiPort)
        command += QStringLiteral(" --port ") + QString::number(*apiPort);
    if (resumeSessionId)
        command += QStringLiteral(" --session ") + shellWord(*resumeSessionId);
    return command;
}

// Call this first, read the returned shell's environment on a worker, then pass the result to the
// launchSpec() overload that takes it.
std::optional<QString> AgentCommandConfig::environmentShell() const
{
    const QString shell = environment.loginShell();
    if (isPosixShell(shell))
        return std::nullopt;
    return shell;
}

LaunchSpec AgentCommandConfig::launchSpec() const
{
    // For a POSIX shell nothing is read and nothing is passed on; the other overload doesn't look
    // at the argument in that case.
    const std::optional<QString> shell = environmentShell();
    return launchSpec(shell ? loginShellEnvironment(*shell, environment.base) : std::nullopt);
}

// Runs no shell, so it doesn't wait for a profile. Both branches fill in spec.environment, which
// the OpenCode step at the end relies on.
LaunchSpec AgentCommandConfig::launchSpec(const std::optional<EnvironmentMap>& shellEnvironment) const
{
    if (agentProvider == AgentProviderType::ClaudeCode)
        qCDebug(lcClaudeCode, "Claude command: %s", qPrintable(claudeCommand()));
    LaunchSpec spec;
    const QString shell = environment.loginShell();
    spec.workingDirectory = SessionConfig::directoryPath(workingDirectory);
    if (isPosixShell(shell)) {
        spec.executable = shell;
        // The first word after the script becomes $0 and the rest $@. Program "claude" with
        // "--resume" and "abc" therefore runs as exec "claude" "--resume" "abc", and exec lets the
        // agent take over the shell's process.
        spec.arguments = QStringList { QStringLiteral("-l"), QStringLiteral("-i"), QStringLiteral("-c"),
                                       QString::fromLatin1(execScript), program() }
            + agentArguments();
        spec.environment = environment.toMap();
    } else {
        // A copy, as only the base is exchanged. toMap() then lays the session's id and token over
        // the shell's environment. Without an answer the application's own environment remains,
        // and the agent still starts.
        SessionEnvironment login = environment;
        if (shellEnvironment)
            login.base = *shellEnvironment;
        else
            qCWarning(lcZelvioSession, "The agent starts without the environment of the login shell %s", qPrintable(shell));
        spec.executable = program();
        spec.arguments = agentArguments();
        spec.environment = login.toMap();
        // What the shell would have said: where the agent starts.
        if (!spec.workingDirectory.isEmpty())
            spec.environment->insert(QStringLiteral("PWD"), spec.workingDirectory);
    }
    // Has to follow both branches, because it reads the user's own value from the finished
    // environment and merges ours over it.
    if (agentProvider == AgentProviderType::OpenCode && !openCodeConfig.isEmpty()) {
        const QString variable = QString::fromLatin1(SessionEnvironment::openCodeConfigVariable);
        spec.environment->insert(variable, mergedOpenCodeConfig(spec.environment->value(variable), openCodeConfig));
    }
    return spec;
}

// A plain terminal without an agent. No "-c" script is involved, so POSIX and other shells start
// alike, and the session's variables are set here as well.
LaunchSpec AgentCommandConfig::shellLaunchSpec(const QUrl& workingDirectory, const SessionEnvironment& environment)
{
    LaunchSpec spec;
    spec.executable = environment.loginShell();
    spec.arguments = QStringList { QStringLiteral("-l"), QStringLiteral("-i") };
    spec.workingDirectory = SessionConfig::directoryPath(workingDirectory);
    spec.environment = environment.toMap();
    return spec;
}

} // namespace zelvio
