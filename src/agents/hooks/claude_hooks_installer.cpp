/*
 * Builds what a Claude Code session is started with and takes this application's own entries back
 * out of project folders. For a session, the hook scripts are filled in from templates and written
 * to the runtime folder, followed by a settings file that names them and, if the bridge program
 * exists, a registration file carrying the session's id. Project clean-up works the other way: it
 * recognises its own entries by script name or command path, drops them, and deletes a JSON file
 * once nothing else is left in it. A separate path edits the attribution key in the settings under
 * the home folder.
 */
#include "agents/hooks/claude_hooks_installer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include "agents/hooks/claude_event.h"
#include "agents/hooks/hook_channel.h"
#include "agents/hooks/project_file.h"
#include "agents/hooks/user_json_file.h"
#include "core/log_categories.h"

namespace zelvio {

namespace {

// Matched as substrings of a hook's command, so they carry no folder and no ".sh". The "tovrask-"
// and "tovrasker-" names each need their own entry, because neither contains the other. Removing a
// name here means that groups running that script are no longer recognised and stay in users'
// settings.
const QStringList& ownScriptBaseNames()
{
    static const QStringList names = {
        QStringLiteral("zelvio-notify"),   QStringLiteral("zelvio-voice-context"),   QStringLiteral("tovrask-notify"),
        QStringLiteral("tovrask-voice-context"), QStringLiteral("tovrasker-notify"), QStringLiteral("tovrasker-voice-context"),
    };
    return names;
}

// A word the agent's shell takes literally, whatever the folder's name holds.
QString shellWord(const QString& text)
{
    // Inside single quotes a shell expands nothing, and only a single quote ends the word. Each
    // one in the text therefore closes the word, adds an escaped quote and opens it again: it's
    // becomes 'it'\''s'.
    return QLatin1Char('\'') + QString(text).replace(QLatin1String("'"), QLatin1String("'\\''")) + QLatin1Char('\'');
}

// The command is stored as shell text, so the path is quoted here; callers pass it raw, since
// quoting it twice would make the quotes part of the file name.
QJsonObject hookEntry(const QString& scriptPath, int timeout)
{
    return QJsonObject {
        { QStringLiteral("type"), QStringLiteral("command") },
        { QStringLiteral("command"), shellWord(scriptPath) },
        { QStringLiteral("timeout"), timeout },
    };
}

// One group per event: the notify script runs for every event, and UserPromptSubmit also runs the
// voice context script, so that group holds two hooks and the others one. Only Notification gets a
// matcher.
QJsonObject ownGroup(const QString& event, const QString& notifyPath, const QString& voiceContextPath)
{
    QJsonArray hooks { hookEntry(notifyPath, 5) };
    if (event == QLatin1String("UserPromptSubmit"))
        hooks.append(hookEntry(voiceContextPath, 2));
    QJsonObject group { { QStringLiteral("hooks"), hooks } };
    if (event == QLatin1String("Notification"))
        group.insert(QStringLiteral("matcher"), QStringLiteral(".*"));
    return group;
}

// Keeps every element that is not one of our groups, in order (including elements that are
// not objects at all: they belong to someone else).
QJsonArray withoutOwnGroups(const QJsonArray& groups)
{
    // Because elements are only ever dropped, never altered or added, removeProjectHooks can tell
    // from the array's size alone whether something of ours was found.
    QJsonArray kept;
    for (const QJsonValue& group : groups) {
        if (group.isObject() && ClaudeHooksInstaller::isOwnHookEntry(group.toObject()))
            continue;
        kept.append(group);
    }
    return kept;
}

// These paths are relative to the project folder; ProjectFile takes the folder and the relative
// path separately, so they must not start with a slash.
const QString settingsLocalPath = QStringLiteral(".claude/settings.local.json");
const QString hooksFolderPath = QStringLiteral(".claude/hooks");
const QString mcpConfigPath = QStringLiteral(".mcp.json");

// A JSON file of the user's inside the project: a missing one reads as an empty object.
Result<QJsonObject, QString> readProjectJson(const QString& projectDir, const QString& relativePath)
{
    auto read = ProjectFile::read(projectDir, relativePath);
    if (!read)
        return Failure(read.error());
    // No content means the file does not exist, which is different from a failed read: the caller
    // gets an empty object and finds nothing to remove.
    if (!read.value())
        return QJsonObject();
    return UserJsonFile::parse(*read.value(), relativePath);
}

Result<Ok, QString> writeProjectJson(const QString& projectDir, const QString& relativePath, const QJsonObject& object)
{
    return ProjectFile::write(projectDir, relativePath, UserJsonFile::serialize(object));
}

QString folderName(const QString& path)
{
    // cleanPath drops a trailing slash, without which fileName would be empty: "/home/u/app/"
    // gives "app". The log line then shows the folder's name and not its whole path.
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

} // namespace

// The default bridge path comes from applicationDirPath, so without a configured one the
// QCoreApplication object must exist before this is constructed. All three paths are fixed here;
// nothing is created on disk until a method writes.
ClaudeHooksInstaller::ClaudeHooksInstaller(const ClaudeHooksInstallerConfig& config)
    : m_claudeDir((config.homeDir.isEmpty() ? QDir::homePath() : config.homeDir) + QStringLiteral("/.claude"))
    , m_bridgePath(config.bridgePath.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/ZelvioMCP")
                                               : config.bridgePath)
    , m_runtimeDir(config.runtimeDir.isEmpty() ? HookChannel::privateFolder() : config.runtimeDir)
{
}

// Must name the same file that installSessionFiles writes, since sessionSettings puts this path
// into the hook commands.
QString ClaudeHooksInstaller::scriptPath() const
{
    return m_runtimeDir + QLatin1Char('/') + QLatin1String(notifyScriptName);
}

QString ClaudeHooksInstaller::voiceContextScriptPath() const
{
    return m_runtimeDir + QLatin1Char('/') + QLatin1String(voiceContextScriptName);
}

// The middle part of each name is the server's key under "mcpServers". It has to stay equal to the
// "zelvio" key that installSessionFiles registers, or these permissions would match none of the
// bridge's tools.
const QStringList& ClaudeHooksInstaller::ownToolPermissions()
{
    static const QStringList names = {
        QStringLiteral("mcp__zelvio__show_notification"), QStringLiteral("mcp__zelvio__open_webview"),
        QStringLiteral("mcp__zelvio__list_tasks"),         QStringLiteral("mcp__zelvio__create_task"),
        QStringLiteral("mcp__zelvio__update_task"),        QStringLiteral("mcp__zelvio__delete_task"),
        QStringLiteral("mcp__zelvio__list_sessions"),      QStringLiteral("mcp__zelvio__open_session"),
        QStringLiteral("mcp__zelvio__clear_session"),
    };
    return names;
}

// Reads the template from the Qt resources built into the program and fills in the version
// wherever the placeholder stands. An unreadable template yields an empty array, which
// installSessionFiles turns into a failure instead of writing an empty script.
QByteArray ClaudeHooksInstaller::scriptFromTemplate(const char* name) const
{
    QFile file(QStringLiteral(":/hooks/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray text = file.readAll();
    text.replace("@ZELVIO_VERSION@", scriptVersion);
    return text;
}

QByteArray ClaudeHooksInstaller::notifyScript() const
{
    return scriptFromTemplate(notifyScriptName);
}

QByteArray ClaudeHooksInstaller::voiceContextScript() const
{
    return scriptFromTemplate(voiceContextScriptName);
}

bool ClaudeHooksInstaller::isOwnHookEntry(const QJsonObject& group)
{
    const QJsonValue hooks = group.value(QStringLiteral("hooks"));
    if (!hooks.isArray())
        return false;
    // Entries of an unexpected shape are passed over without an error: a non-object converts to an
    // empty object, whose "command" is not a string.
    for (const QJsonValue& entry : hooks.toArray()) {
        const QJsonValue command = entry.toObject().value(QStringLiteral("command"));
        if (!command.isString())
            continue;
        const QString text = command.toString();
        for (const QString& name : ownScriptBaseNames()) {
            // Searching within the text makes the folder and the quoting irrelevant:
            // '/run/user/1000/zelvio/zelvio-notify.sh' is found through "zelvio-notify".
            if (text.contains(name))
                return true;
        }
    }
    return false;
}

// Works in the order scripts, settings, registration, so that the files named in the settings
// exist before the settings do. A failure returns at once and leaves the files already written in
// place; the next call replaces the scripts.
Result<ClaudeSessionFiles, QString> ClaudeHooksInstaller::installSessionFiles(const QString& sessionId)
{
    const auto fail = [](const QString& error) -> Result<ClaudeSessionFiles, QString> {
        qCCritical(lcHooksInstaller).noquote() << QStringLiteral("Could not prepare the session's files: %1").arg(error);
        return Failure(error);
    };
    // The identifier becomes part of a file name, so everything except ASCII letters, digits and
    // hyphens is dropped: "a/b.7" gives "ab7". An id such as "../" leaves nothing and is refused.
    // Only the file names use this form; the bridge receives the id unchanged.
    const QString name = QString(sessionId).remove(QRegularExpression(QStringLiteral("[^0-9A-Za-z-]")));
    if (name.isEmpty())
        return fail(QStringLiteral("the session has no usable identifier"));
    for (const auto& [script, text] : { std::pair { notifyScriptName, notifyScript() },
                                        std::pair { voiceContextScriptName, voiceContextScript() } }) {
        if (text.isEmpty())
            return fail(QStringLiteral("the hook script template for %1 is missing").arg(QLatin1String(script)));
        // Mode 0700 because the agent runs the script by its path, which needs the execute bit;
        // the JSON files below keep the default 0600.
        if (auto written = HookChannel::writePrivateFile(m_runtimeDir, QLatin1String(script), text, 0700); !written)
            return fail(written.error());
    }
    ClaudeSessionFiles files;
    auto settings = HookChannel::writePrivateFile(m_runtimeDir, QStringLiteral("settings-") + name + QStringLiteral(".json"),
                                                  UserJsonFile::serialize(sessionSettings()));
    if (!settings)
        return fail(settings.error());
    files.settingsPath = settings.value();

    // A missing bridge is logged but is not a failure: the session still gets its hooks and
    // permissions, and mcpConfigPath stays unset so that the caller can tell.
    if (!QFileInfo::exists(m_bridgePath)) {
        qCCritical(lcHooksInstaller).noquote() << QStringLiteral("ZelvioMCP binary not found at %1").arg(m_bridgePath);
        return files;
    }
    const QJsonObject config { { QStringLiteral("mcpServers"), QJsonObject { { QStringLiteral("zelvio"), bridgeServer(sessionId) } } } };
    auto registration = HookChannel::writePrivateFile(m_runtimeDir, QStringLiteral("mcp-") + name + QStringLiteral(".json"),
                                                      UserJsonFile::serialize(config));
    if (!registration)
        return fail(registration.error());
    files.mcpConfigPath = registration.value();
    return files;
}

QJsonObject ClaudeHooksInstaller::sessionSettings() const
{
    QJsonObject hooks;
    // Each event maps to an array of groups, here with a single element. removeProjectHooks
    // expects the same shape when it looks for our groups in a project.
    for (const QString& event : ClaudeEvent::hookNames())
        hooks.insert(event, QJsonArray { ownGroup(event, scriptPath(), voiceContextScriptPath()) });
    return QJsonObject {
        { QStringLiteral("hooks"), hooks },
        { QStringLiteral("permissions"),
          QJsonObject { { QStringLiteral("allow"), QJsonArray::fromStringList(ownToolPermissions()) } } },
    };
}

// The session's id reaches the bridge through its environment, which is why every session needs a
// registration file of its own.
QJsonObject ClaudeHooksInstaller::bridgeServer(const QString& sessionId) const
{
    return QJsonObject {
        { QStringLiteral("command"), m_bridgePath },
        { QStringLiteral("args"), QJsonArray() },
        { QStringLiteral("env"),
          QJsonObject {
              { QStringLiteral("ZELVIO_SESSION_ID"), sessionId },
          } },
    };
}

Result<Ok, QString> ClaudeHooksInstaller::removeProjectMCPEntry(const QString& projectDir) const
{
    // Earlier versions registered the bridge in the project's shared ".mcp.json", holding one
    // session's id for every session in the folder; the agent also asked whether to enable it.
    auto read = ProjectFile::read(projectDir, mcpConfigPath);
    if (!read)
        return Failure(read.error());
    if (!read.value())
        return Ok {};
    auto parsed = UserJsonFile::parse(*read.value(), mcpConfigPath);
    if (!parsed)
        return Failure(parsed.error());
    QJsonObject config = parsed.value();
    // toObject gives an empty object for a missing or wrongly typed value, so an unexpected layout
    // ends as an empty command and the file is left alone.
    QJsonObject servers = config.value(QStringLiteral("mcpServers")).toObject();
    const QString command = servers.value(QStringLiteral("zelvio")).toObject().value(QStringLiteral("command")).toString();
    // The key alone does not prove the entry is ours; its command must also end in the bridge's
    // file name. "/opt/zelvio/ZelvioMCP" qualifies, while a user's own server called "zelvio" with
    // another command is kept.
    if (!command.endsWith(QLatin1String("/ZelvioMCP")))
        return Ok {};
    servers.remove(QStringLiteral("zelvio"));
    if (servers.isEmpty())
        config.remove(QStringLiteral("mcpServers"));
    else
        config.insert(QStringLiteral("mcpServers"), servers);
    // Empty containers are removed from the inside out. If our entry was the only server,
    // "mcpServers" goes too, and if that was the only key, the file is deleted; with a second
    // server present, the file is rewritten without our entry.
    return config.isEmpty() ? ProjectFile::remove(projectDir, mcpConfigPath) : writeProjectJson(projectDir, mcpConfigPath, config);
}

// Returns nothing, so the log is the only place where a failure shows; callers that must react to
// one use cleanProject.
void ClaudeHooksInstaller::uninstallFromProject(const QString& projectDir)
{
    const auto result = cleanProject(projectDir);
    if (!result) {
        qCCritical(lcHooksInstaller).noquote() << QStringLiteral("Could not uninstall the hooks from the project: %1").arg(result.error());
        return;
    }
    qCInfo(lcHooksInstaller).noquote() << QStringLiteral("Hooks uninstalled from the project: %1").arg(folderName(projectDir));
}

Result<Ok, QString> ClaudeHooksInstaller::cleanProject(const QString& projectDir)
{
    // Each part on its own: a settings file we must leave alone does not keep an old bridge
    // entry in place.
    const Result<Ok, QString> hooks = removeProjectHooks(projectDir);
    const Result<Ok, QString> bridge = removeProjectMCPEntry(projectDir);
    // Both steps have run by now. If both failed, only the hooks' error is returned.
    if (!hooks)
        return hooks;
    return bridge;
}

Result<Ok, QString> ClaudeHooksInstaller::removeProjectHooks(const QString& projectDir) const
{
    for (const char* name : { notifyScriptName, voiceContextScriptName, "tovrask-notify.sh", "tovrask-voice-context.sh" }) {
        auto removed = ProjectFile::remove(projectDir, hooksFolderPath + QLatin1Char('/') + QLatin1String(name));
        if (!removed)
            return removed;
    }
    // Comes after the scripts are deleted, since they would keep the folder from being empty. The
    // steps below do not depend on the folder being gone.
    ProjectFile::removeEmptyFolder(projectDir, hooksFolderPath);

    auto read = readProjectJson(projectDir, settingsLocalPath);
    if (!read)
        return Failure(read.error());   // not ours to repair: left exactly as it is
    QJsonObject settings = read.value();
    if (!settings.value(QStringLiteral("hooks")).isObject())
        return Ok {};
    QJsonObject hooks = settings.value(QStringLiteral("hooks")).toObject();
    bool changed = false;
    // keys() returns a separate list, so removing or replacing events inside the loop does not
    // disturb the iteration.
    for (const QString& event : hooks.keys()) {
        const QJsonValue groups = hooks.value(event);
        if (!groups.isArray())
            continue;
        const QJsonArray kept = withoutOwnGroups(groups.toArray());
        // An equal size means nothing here was ours. With three groups of which one is ours, two
        // are kept and the event is rewritten; with only our group, none is left and the event's
        // key goes.
        if (kept.size() == groups.toArray().size())
            continue;
        changed = true;
        if (kept.isEmpty())
            hooks.remove(event);
        else
            hooks.insert(event, kept);
    }
    // Returning before the write leaves the user's file byte for byte as it was, including its
    // formatting, which parsing and serializing could change.
    if (!changed)
        return Ok {};
    if (hooks.isEmpty())
        settings.remove(QStringLiteral("hooks"));
    else
        settings.insert(QStringLiteral("hooks"), hooks);
    if (settings.isEmpty())
        return ProjectFile::remove(projectDir, settingsLocalPath);
    // Rewritten by us, so private like every file we write, whatever mode it was shipped with.
    return ProjectFile::write(projectDir, settingsLocalPath, UserJsonFile::serialize(settings), 0600);
}

// mkpath also succeeds for a folder that already exists, so this can run on every call. It leaves
// the Claude folder in place for setCoAuthorshipDisabled, which works on settings.json in it
// afterwards.
Result<Ok, QString> ClaudeHooksInstaller::removeLegacyGlobalScripts() const
{
    if (!QDir().mkpath(m_claudeDir))
        return Failure(QStringLiteral("cannot create %1").arg(m_claudeDir));
    if (!QDir().mkpath(hooksDir()))
        return Failure(QStringLiteral("cannot create %1").arg(hooksDir()));
    for (const char* name : { "tovrasker-notify.sh", "tovrasker-voice-context.sh" })
        QFile::remove(hooksDir() + QLatin1Char('/') + QLatin1String(name));   // a failed delete is harmless
    return Ok {};
}

// Reads the user's settings, changes the "attribution" key and writes the whole object back, so
// the other keys survive. Every failure is logged and ends the call before anything later runs; in
// particular, a file that could not be read is never overwritten.
void ClaudeHooksInstaller::setCoAuthorshipDisabled(bool disabled)
{
    const auto fail = [](const QString& error) {
        qCCritical(lcHooksInstaller).noquote() << QStringLiteral("Error updating co-authorship setting: %1").arg(error);
    };
    if (auto prepared = removeLegacyGlobalScripts(); !prepared)
        return fail(prepared.error());
    auto read = UserJsonFile::read(settingsPath());
    if (!read)
        return fail(read.error());
    QJsonObject settings = read.value();
    if (disabled)
        settings.insert(QStringLiteral("attribution"),
                        QJsonObject { { QStringLiteral("commit"), QString() }, { QStringLiteral("pr"), QString() } });
    else
        settings.remove(QStringLiteral("attribution"));
    if (auto written = UserJsonFile::write(settingsPath(), settings); !written)
        return fail(written.error());
    qCInfo(lcHooksInstaller).noquote() << QStringLiteral("Co-authorship setting updated: disabled=%1").arg(disabled ? 1 : 0);
}

} // namespace zelvio
