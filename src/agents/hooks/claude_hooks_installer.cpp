#include "agents/hooks/claude_hooks_installer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>
#include <QSaveFile>

#include "agents/hooks/claude_event.h"
#include "agents/hooks/hook_token.h"
#include "agents/hooks/project_file.h"
#include "agents/hooks/user_json_file.h"
#include "core/log_categories.h"

using zelvio::Failure;
using zelvio::Ok;
using zelvio::Result;

namespace {

const QStringList& ownScriptBaseNames()
{
    static const QStringList names = {
        QStringLiteral("zelvio-notify"),   QStringLiteral("zelvio-voice-context"),   QStringLiteral("tovrask-notify"),
        QStringLiteral("tovrask-voice-context"), QStringLiteral("tovrasker-notify"), QStringLiteral("tovrasker-voice-context"),
    };
    return names;
}

QJsonObject hookEntry(const char* scriptName, int timeout)
{
    return QJsonObject {
        { QStringLiteral("type"), QStringLiteral("command") },
        { QStringLiteral("command"), QStringLiteral("\"$CLAUDE_PROJECT_DIR\"/.claude/hooks/") + QLatin1String(scriptName) },
        { QStringLiteral("timeout"), timeout },
    };
}

QJsonObject ownGroup(const QString& event)
{
    QJsonArray hooks { hookEntry(ClaudeHooksInstaller::notifyScriptName, 5) };
    if (event == QLatin1String("UserPromptSubmit"))
        hooks.append(hookEntry(ClaudeHooksInstaller::voiceContextScriptName, 2));
    QJsonObject group { { QStringLiteral("hooks"), hooks } };
    if (event == QLatin1String("Notification"))
        group.insert(QStringLiteral("matcher"), QStringLiteral(".*"));
    return group;
}

// Keeps every element that is not one of our groups, in order (including elements that are
// not objects at all: they belong to someone else).
QJsonArray withoutOwnGroups(const QJsonArray& groups)
{
    QJsonArray kept;
    for (const QJsonValue& group : groups) {
        if (group.isObject() && ClaudeHooksInstaller::isOwnHookEntry(group.toObject()))
            continue;
        kept.append(group);
    }
    return kept;
}

const QString settingsLocalPath = QStringLiteral(".claude/settings.local.json");
const QString hooksFolderPath = QStringLiteral(".claude/hooks");
const QString mcpConfigPath = QStringLiteral(".mcp.json");

// A JSON file of the user's inside the project: a missing one reads as an empty object.
Result<QJsonObject, QString> readProjectJson(const QString& projectDir, const QString& relativePath)
{
    auto read = ProjectFile::read(projectDir, relativePath);
    if (!read)
        return Failure(read.error());
    if (!read.value())
        return QJsonObject();
    return UserJsonFile::parse(*read.value(), relativePath);
}

Result<Ok, QString> writeProjectJson(const QString& projectDir, const QString& relativePath, const QJsonObject& object)
{
    return ProjectFile::write(projectDir, relativePath, UserJsonFile::serialize(object));
}

// A file only this user reads, in a folder only this user enters; a link in the file's place
// is replaced, never followed.
Result<Ok, QString> writePrivateFile(const QString& path, const QByteArray& bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return Failure(QStringLiteral("cannot create %1").arg(folder));
    if (QFileInfo(folder).isSymLink() || !QFileInfo(folder).isDir())
        return Failure(QStringLiteral("%1 is not a folder of its own").arg(folder));
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        return Failure(file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(bytes);
    if (!file.commit())
        return Failure(file.errorString());
    return Ok {};
}

QString folderName(const QString& path)
{
    return QFileInfo(QDir::cleanPath(path)).fileName();
}

} // namespace

ClaudeHooksInstaller::ClaudeHooksInstaller(const ClaudeHooksInstallerConfig& config)
    : m_claudeDir((config.homeDir.isEmpty() ? QDir::homePath() : config.homeDir) + QStringLiteral("/.claude"))
    , m_bridgePath(config.bridgePath.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/ZelvioMCP")
                                               : config.bridgePath)
    , m_runtimeDir(config.runtimeDir.isEmpty() ? QFileInfo(HookToken::defaultPath()).absolutePath() : config.runtimeDir)
{
}

QString ClaudeHooksInstaller::scriptPath() const
{
    return hooksDir() + QLatin1Char('/') + QLatin1String(notifyScriptName);
}

QString ClaudeHooksInstaller::voiceContextScriptPath() const
{
    return hooksDir() + QLatin1Char('/') + QLatin1String(voiceContextScriptName);
}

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
    for (const QJsonValue& entry : hooks.toArray()) {
        const QJsonValue command = entry.toObject().value(QStringLiteral("command"));
        if (!command.isString())
            continue;
        const QString text = command.toString();
        for (const QString& name : ownScriptBaseNames()) {
            if (text.contains(name))
                return true;
        }
    }
    return false;
}

Result<Ok, QString> ClaudeHooksInstaller::writeScript(const QString& projectDir, const char* name, const QByteArray& text) const
{
    if (text.isEmpty())
        return Failure(QStringLiteral("the hook script template for %1 is missing").arg(QLatin1String(name)));
    return ProjectFile::write(projectDir, hooksFolderPath + QLatin1Char('/') + QLatin1String(name), text, 0755);
}

Result<Ok, QString> ClaudeHooksInstaller::installInProject(const QString& projectDir)
{
    // Every file goes through ProjectFile: a checkout may hold links where our files go.
    Result<Ok, QString> result = writeScript(projectDir, notifyScriptName, notifyScript());
    if (result)
        result = writeScript(projectDir, voiceContextScriptName, voiceContextScript());
    if (result)
        result = mergeHookSettings(projectDir);
    if (!result) {
        qCCritical(lcHooksInstaller).noquote() << QStringLiteral("Could not install the hooks in the project: %1").arg(result.error());
        return result;
    }
    qCInfo(lcHooksInstaller).noquote() << QStringLiteral("Hooks installed in the project: %1").arg(folderName(projectDir));
    return Ok {};
}

Result<Ok, QString> ClaudeHooksInstaller::mergeHookSettings(const QString& projectDir) const
{
    auto read = readProjectJson(projectDir, settingsLocalPath);
    if (!read)
        return Failure(read.error());
    QJsonObject settings = read.value();

    QJsonObject hooks = settings.value(QStringLiteral("hooks")).toObject();
    for (const QString& event : ClaudeEvent::hookNames()) {
        QJsonArray groups = withoutOwnGroups(hooks.value(event).toArray());
        groups.append(ownGroup(event));
        hooks.insert(event, groups);
    }
    settings.insert(QStringLiteral("hooks"), hooks);
    // No permission is granted here: the agent asks for our tools like for any other until the
    // user allows them (a project that pre-approves tools also makes the agent warn about it).
    return writeProjectJson(projectDir, settingsLocalPath, settings);
}

std::optional<QString> ClaudeHooksInstaller::installMCPConfig(const QString& projectDir, const QString& sessionId)
{
    removeProjectMCPEntry(projectDir);
    if (!QFileInfo::exists(m_bridgePath)) {
        qCCritical(lcHooksInstaller).noquote() << QStringLiteral("ZelvioMCP binary not found at %1").arg(m_bridgePath);
        return std::nullopt;
    }
    const QString name = QString(sessionId).remove(QRegularExpression(QStringLiteral("[^0-9A-Za-z-]")));
    if (name.isEmpty())
        return std::nullopt;
    const QJsonObject config { { QStringLiteral("mcpServers"), QJsonObject { { QStringLiteral("zelvio"), bridgeServer(sessionId) } } } };
    const QString path = m_runtimeDir + QStringLiteral("/mcp-") + name + QStringLiteral(".json");
    if (auto written = writePrivateFile(path, UserJsonFile::serialize(config)); !written) {
        qCCritical(lcHooksInstaller).noquote() << QStringLiteral("Could not write the MCP configuration: %1").arg(written.error());
        return std::nullopt;
    }
    qCInfo(lcHooksInstaller).noquote() << QStringLiteral("MCP config written for the session in %1").arg(folderName(projectDir));
    return path;
}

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

void ClaudeHooksInstaller::removeProjectMCPEntry(const QString& projectDir) const
{
    // Earlier versions registered the bridge in the project's shared ".mcp.json", holding one
    // session's id for every session in the folder; the agent also asked whether to enable it.
    auto read = ProjectFile::read(projectDir, mcpConfigPath);
    if (!read || !read.value())
        return;
    auto parsed = UserJsonFile::parse(*read.value(), mcpConfigPath);
    if (!parsed)
        return;
    QJsonObject config = parsed.value();
    QJsonObject servers = config.value(QStringLiteral("mcpServers")).toObject();
    const QString command = servers.value(QStringLiteral("zelvio")).toObject().value(QStringLiteral("command")).toString();
    if (!command.endsWith(QLatin1String("/ZelvioMCP")))
        return;
    servers.remove(QStringLiteral("zelvio"));
    if (servers.isEmpty())
        config.remove(QStringLiteral("mcpServers"));
    else
        config.insert(QStringLiteral("mcpServers"), servers);
    const auto changed = config.isEmpty() ? ProjectFile::remove(projectDir, mcpConfigPath)
                                          : writeProjectJson(projectDir, mcpConfigPath, config);
    if (!changed)
        qCWarning(lcHooksInstaller).noquote() << QStringLiteral("Could not remove the old bridge entry: %1").arg(changed.error());
}

void ClaudeHooksInstaller::uninstallFromProject(const QString& projectDir)
{
    const auto result = uninstall(projectDir);
    if (!result) {
        qCCritical(lcHooksInstaller).noquote() << QStringLiteral("Could not uninstall the hooks from the project: %1").arg(result.error());
        return;
    }
    qCInfo(lcHooksInstaller).noquote() << QStringLiteral("Hooks uninstalled from the project: %1").arg(folderName(projectDir));
}

Result<Ok, QString> ClaudeHooksInstaller::uninstall(const QString& projectDir) const
{
    for (const char* name : { notifyScriptName, voiceContextScriptName, "tovrask-notify.sh", "tovrask-voice-context.sh" }) {
        auto removed = ProjectFile::remove(projectDir, hooksFolderPath + QLatin1Char('/') + QLatin1String(name));
        if (!removed)
            return removed;
    }

    auto read = readProjectJson(projectDir, settingsLocalPath);
    if (!read) {
        // Not ours to repair: leave it exactly as it is.
        qCCritical(lcHooksInstaller).noquote() << QStringLiteral("Leaving settings untouched: %1").arg(read.error());
    } else if (read.value().value(QStringLiteral("hooks")).isObject()) {
        QJsonObject settings = read.value();
        QJsonObject hooks = settings.value(QStringLiteral("hooks")).toObject();
        for (const QString& event : ClaudeEvent::hookNames()) {
            const QJsonValue groups = hooks.value(event);
            if (!groups.isArray())
                continue;
            const QJsonArray kept = withoutOwnGroups(groups.toArray());
            if (kept.isEmpty())
                hooks.remove(event);
            else
                hooks.insert(event, kept);
        }
        if (hooks.isEmpty())
            settings.remove(QStringLiteral("hooks"));
        else
            settings.insert(QStringLiteral("hooks"), hooks);
        auto changed = settings.isEmpty() ? ProjectFile::remove(projectDir, settingsLocalPath)
                                          : writeProjectJson(projectDir, settingsLocalPath, settings);
        if (!changed)
            return changed;
    }

    ProjectFile::removeEmptyFolder(projectDir, hooksFolderPath);
    return Ok {};
}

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
