#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "agents/hooks/claude_hooks_installer.h"
#include "test_support.h"

using namespace zelvio::test;

namespace {

const QStringList events = { "Stop", "Notification", "PostToolUse", "PostToolUseFailure", "PermissionRequest",
                             "UserPromptSubmit", "SessionStart", "SessionEnd", "PreToolUse", "PreCompact",
                             "SubagentStart", "SubagentStop", "StopFailure" };
const QStringList permissions = { "mcp__zelvio__list_tasks", "mcp__zelvio__open_webview", "mcp__zelvio__update_task",
                                  "mcp__zelvio__create_task", "mcp__zelvio__delete_task" };

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

QJsonObject group(const QString& command)
{
    return { { "hooks", QJsonArray { QJsonObject { { "type", "command" }, { "command", command } } } } };
}

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = makeTempDir(QStringLiteral("home"));
        project = makeTempDir(QStringLiteral("project"));
        bridge = makeTempDir(QStringLiteral("bin")) + QStringLiteral("/ZelvioMCP");
        writeBytes(bridge, "#!/bin/sh\n");
        runtime = makeTempDir(QStringLiteral("run")) + QStringLiteral("/zelvio");
    }

    ClaudeHooksInstaller installer() const { return ClaudeHooksInstaller({ home, bridge, runtime }); }
    QString settingsFile() const { return project + QStringLiteral("/.claude/settings.local.json"); }

    QString home, project, bridge, runtime;
};

} // namespace

TEST_F(InstallerTest, InstallIntoAProjectWithoutAgentFolder)
{
    ASSERT_TRUE(installer().installInProject(project));

    for (const char* name : { ClaudeHooksInstaller::notifyScriptName, ClaudeHooksInstaller::voiceContextScriptName }) {
        const QString path = project + QStringLiteral("/.claude/hooks/") + QLatin1String(name);
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0755u) << name;
        const QByteArray text = readBytes(path);
        EXPECT_TRUE(text.startsWith("#!/bin/bash\n")) << name;
        EXPECT_EQ(text.split('\n').value(2), "# VERSION=2.3.0") << name;
        EXPECT_TRUE(text.contains("--unix-socket \"$DIR/hook.sock\" ")) << name;
        EXPECT_FALSE(text.contains("127.0.0.1")) << name;
        EXPECT_FALSE(text.contains("@ZELVIO")) << name;
        EXPECT_TRUE(text.endsWith("exit 0")) << name;
    }

    const QJsonObject settings = readJson(settingsFile());
    EXPECT_EQ(settings.keys(), QStringList { "hooks" }) << "nothing is pre-approved";
    const QJsonObject hooks = settings.value("hooks").toObject();
    EXPECT_EQ(hooks.size(), 13);
    const QJsonObject notify { { "type", "command" }, { "command", "\"$CLAUDE_PROJECT_DIR\"/.claude/hooks/zelvio-notify.sh" }, { "timeout", 5 } };
    const QJsonObject voice { { "type", "command" }, { "command", "\"$CLAUDE_PROJECT_DIR\"/.claude/hooks/zelvio-voice-context.sh" }, { "timeout", 2 } };
    for (const QString& event : events) {
        QJsonObject expected { { "hooks", event == "UserPromptSubmit" ? QJsonArray { notify, voice } : QJsonArray { notify } } };
        if (event == "Notification")
            expected.insert("matcher", ".*");
        EXPECT_EQ(hooks.value(event).toArray(), QJsonArray { expected }) << event.toStdString();
    }
}

TEST_F(InstallerTest, MergeIsIdempotentAndKeepsWhatOthersWrote)
{
    const QJsonObject otherTool = group("/usr/local/bin/other-tool --stop");
    QJsonObject settings {
        { "model", "opus" },
        { "hooks", QJsonObject {
                       { "Stop", QJsonArray { otherTool } },
                       { "PreToolUse", QJsonArray { group("\"$CLAUDE_PROJECT_DIR\"/.claude/hooks/tovrask-notify.sh") } },
                       { "CustomEvent", QJsonArray { otherTool } },
                   } },
        { "permissions", QJsonObject { { "allow", QJsonArray { "Bash(ls)", permissions[4], permissions[1] } }, { "deny", QJsonArray { "WebFetch" } } } },
    };
    writeBytes(settingsFile(), QJsonDocument(settings).toJson());

    ASSERT_TRUE(installer().installInProject(project));
    const QByteArray once = readBytes(settingsFile());
    ASSERT_TRUE(installer().installInProject(project));
    EXPECT_EQ(readBytes(settingsFile()), once);

    const QJsonObject merged = readJson(settingsFile());
    EXPECT_EQ(merged.value("model").toString(), "opus");
    const QJsonObject hooks = merged.value("hooks").toObject();
    const QJsonArray stop = hooks.value("Stop").toArray();
    ASSERT_EQ(stop.size(), 2);
    EXPECT_EQ(stop[0].toObject(), otherTool);
    EXPECT_TRUE(ClaudeHooksInstaller::isOwnHookEntry(stop[1].toObject()));
    const QJsonArray preToolUse = hooks.value("PreToolUse").toArray();
    ASSERT_EQ(preToolUse.size(), 1) << "the former product's group is replaced";
    EXPECT_TRUE(preToolUse[0].toObject().value("hooks").toArray()[0].toObject().value("command").toString().contains("zelvio-notify"));
    EXPECT_EQ(hooks.value("CustomEvent").toArray(), QJsonArray { otherTool });

    EXPECT_EQ(merged.value("permissions").toObject(), settings.value("permissions").toObject())
        << "the user's own permissions stay exactly as they were";
}

TEST_F(InstallerTest, FilesThatDoNotParseAreNeverReplaced)
{
    const QByteArray contents[] = { "{ \"hooks\": { broken", "[1, 2]", "\"text\"" };
    for (const QByteArray& content : contents) {
        const QString mcp = project + QStringLiteral("/.mcp.json");
        const QString userSettings = home + QStringLiteral("/.claude/settings.json");
        writeBytes(settingsFile(), content);
        writeBytes(mcp, content);
        writeBytes(userSettings, content);

        EXPECT_FALSE(installer().installInProject(project)) << content.constData();
        installer().installMCPConfig(project, "S1");
        installer().setCoAuthorshipDisabled(true);
        installer().uninstallFromProject(project);

        EXPECT_EQ(readBytes(settingsFile()), content);
        EXPECT_EQ(readBytes(mcp), content);
        EXPECT_EQ(readBytes(userSettings), content);
    }
}

// A checkout can ship a settings file or ".mcp.json" of any size: over the cap (a few MiB)
// it is refused unread, even when it would parse, and left exactly as it is.
TEST_F(InstallerTest, ProjectFilesOverTheCapAreRefusedUnreadAndKept)
{
    const QByteArray big = "{\"pad\":\"" + QByteArray(5 * 1024 * 1024, 'x') + "\"}";
    const QString mcp = project + QStringLiteral("/.mcp.json");
    writeBytes(settingsFile(), big);
    writeBytes(mcp, big);

    EXPECT_FALSE(installer().installInProject(project));
    installer().installMCPConfig(project, "S1");
    installer().uninstallFromProject(project);

    EXPECT_EQ(readBytes(settingsFile()), big);
    EXPECT_EQ(readBytes(mcp), big);
}

TEST_F(InstallerTest, UninstallRemovesOnlyOurPart)
{
    const QJsonObject otherTool = group("other-tool");
    writeBytes(settingsFile(), QJsonDocument(QJsonObject { { "hooks", QJsonObject { { "Stop", QJsonArray { otherTool } } } } }).toJson());
    writeBytes(project + "/.claude/hooks/tovrask-notify.sh", "old");
    writeBytes(project + "/.claude/hooks/keep-me.sh", "mine");
    ASSERT_TRUE(installer().installInProject(project));
    installer().installMCPConfig(project, "S1");
    const QByteArray mcp = readBytes(project + "/.mcp.json");

    installer().uninstallFromProject(project);
    EXPECT_EQ(QDir(project + "/.claude/hooks").entryList(QDir::Files), QStringList { "keep-me.sh" });
    const QJsonObject settings = readJson(settingsFile());
    EXPECT_EQ(settings.value("hooks").toObject(), (QJsonObject { { "Stop", QJsonArray { otherTool } } }));
    EXPECT_FALSE(settings.contains("permissions"));
    EXPECT_EQ(readBytes(project + "/.mcp.json"), mcp);

    QFile::remove(project + "/.claude/hooks/keep-me.sh");
    installer().uninstallFromProject(project);
    EXPECT_FALSE(QFileInfo::exists(project + "/.claude/hooks")) << "an empty hooks folder goes";
    EXPECT_TRUE(QFileInfo::exists(project + "/.claude"));
}

TEST_F(InstallerTest, UninstallDeletesSettingsThatHeldOnlyOurHooks)
{
    writeBytes(settingsFile(), QJsonDocument(QJsonObject { { "hooks", QJsonObject { { "Stop", QJsonArray { group("zelvio-notify.sh") } } } } }).toJson());
    installer().uninstallFromProject(project);
    EXPECT_FALSE(QFileInfo::exists(settingsFile()));
}

TEST_F(InstallerTest, EachSessionGetsItsOwnPrivateBridgeRegistration)
{
    // A registration an earlier version left in the project: ours goes, the others stay.
    const QString shared = project + QStringLiteral("/.mcp.json");
    const QJsonObject other { { "command", "npx" }, { "args", QJsonArray { "-y", "other" } } };
    writeBytes(shared, QJsonDocument(QJsonObject { { "mcpServers", QJsonObject { { "other", other }, { "zelvio", QJsonObject { { "command", bridge } } } } },
                                                 { "note", 1 } })
                           .toJson());

    const std::optional<QString> first = installer().installMCPConfig(project, "FIRST");
    const std::optional<QString> second = installer().installMCPConfig(project, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second) << "two sessions in one folder never share a registration";
    EXPECT_TRUE(first->startsWith(runtime + QLatin1Char('/')));
    EXPECT_EQ(QFile::permissions(*second), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
    EXPECT_EQ(readJson(*second), (QJsonObject { { "mcpServers",
                                                   QJsonObject { { "zelvio",
                                                                   QJsonObject { { "command", bridge }, { "args", QJsonArray() },
                                                                                 { "env", QJsonObject { { "ZELVIO_SESSION_ID", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" } } } } } } } }));
    EXPECT_EQ(readJson(*first).value("mcpServers").toObject().value("zelvio").toObject().value("env").toObject().value("ZELVIO_SESSION_ID"), "FIRST");
    EXPECT_EQ(readJson(shared), (QJsonObject { { "mcpServers", QJsonObject { { "other", other } } }, { "note", 1 } }));

    // A file that held only our entry is gone.
    writeBytes(shared, QJsonDocument(QJsonObject { { "mcpServers", QJsonObject { { "zelvio", QJsonObject { { "command", bridge } } } } } }).toJson());
    installer().installMCPConfig(project, "FIRST");
    EXPECT_FALSE(QFileInfo::exists(shared));
}

TEST_F(InstallerTest, MissingBridgeProgramWritesNothing)
{
    EXPECT_FALSE(ClaudeHooksInstaller({ home, bridge + "-missing", runtime }).installMCPConfig(project, "S1"));
    EXPECT_FALSE(QFileInfo::exists(runtime));
    EXPECT_FALSE(QFileInfo::exists(project + "/.mcp.json"));
}

TEST_F(InstallerTest, CoAuthorshipEntryIsSetAndRemovedKeepingOtherSettings)
{
    const QString path = home + QStringLiteral("/.claude/settings.json");
    installer().setCoAuthorshipDisabled(false);
    EXPECT_EQ(readJson(path), QJsonObject()) << "created holding an empty object";
    EXPECT_TRUE(QFileInfo(home + "/.claude/hooks").isDir());

    writeBytes(path, R"({"theme":"dark"})");
    writeBytes(home + "/.claude/hooks/tovrasker-notify.sh", "old");
    installer().setCoAuthorshipDisabled(true);
    EXPECT_EQ(readJson(path), (QJsonObject { { "theme", "dark" }, { "attribution", QJsonObject { { "commit", "" }, { "pr", "" } } } }));
    EXPECT_FALSE(QFileInfo::exists(home + "/.claude/hooks/tovrasker-notify.sh"));

    installer().setCoAuthorshipDisabled(false);
    EXPECT_EQ(readJson(path), (QJsonObject { { "theme", "dark" } }));
}

TEST_F(InstallerTest, LinkedSettingsFileStaysALinkAndItsTargetIsUpdated)
{
    const QString target = makeTempDir(QStringLiteral("dotfiles")) + QStringLiteral("/claude-settings.json");
    writeBytes(target, R"({"theme":"dark"})");
    QDir().mkpath(home + "/.claude");
    ASSERT_TRUE(QFile::link(target, home + "/.claude/settings.json"));

    installer().setCoAuthorshipDisabled(true);
    EXPECT_TRUE(QFileInfo(home + "/.claude/settings.json").isSymLink());
    EXPECT_TRUE(readJson(target).contains("attribution"));
}

// A checkout can ship links where our files go; following one would rewrite a file outside
// the project (any file the user can write). Each is refused and the linked file stays as it was.
TEST_F(InstallerTest, NeverWritesThroughALinkInsideTheProject)
{
    struct Case {
        const char* link;   // inside the project
        bool linksFolder;   // to a folder, else to a file
    };
    const Case cases[] = {
        { ".claude", true },
        { ".claude/hooks", true },
        { ".claude/hooks/zelvio-notify.sh", false },
        { ".claude/hooks/zelvio-voice-context.sh", false },
        { ".claude/settings.local.json", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const QString checkout = makeTempDir(QStringLiteral("checkout"));
        const QString outside = makeTempDir(QStringLiteral("outside"));
        const QString victim = outside + QStringLiteral("/victim");
        writeBytes(victim, "precious\n");
        ::chmod(QFile::encodeName(victim).constData(), 0600);
        const QString linkPath = checkout + QLatin1Char('/') + QLatin1String(c.link);
        QDir().mkpath(QFileInfo(linkPath).absolutePath());
        ASSERT_TRUE(QFile::link(c.linksFolder ? outside : victim, linkPath));

        EXPECT_FALSE(installer().installInProject(checkout));
        installer().uninstallFromProject(checkout);

        EXPECT_TRUE(QFileInfo(linkPath).isSymLink());
        EXPECT_EQ(readBytes(victim), "precious\n");
        struct stat info {};
        ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList { "victim" });
    }
}

TEST_F(InstallerTest, NeverWritesTheBridgeEntryThroughALink)
{
    const QString victim = makeTempDir(QStringLiteral("outside")) + QStringLiteral("/victim.json");
    writeBytes(victim, R"({"mine":true})");
    ASSERT_TRUE(QFile::link(victim, project + QStringLiteral("/.mcp.json")));

    writeBytes(victim, R"({"mcpServers":{"zelvio":{"command":"/x/ZelvioMCP"}}})");
    installer().installMCPConfig(project, QStringLiteral("S1"));

    EXPECT_TRUE(QFileInfo(project + QStringLiteral("/.mcp.json")).isSymLink());
    EXPECT_EQ(readBytes(victim), R"({"mcpServers":{"zelvio":{"command":"/x/ZelvioMCP"}}})");
}

// The project folder itself may be reached through a link of the user's own.
TEST_F(InstallerTest, InstallsIntoAProjectReachedThroughALink)
{
    const QString linked = makeTempDir(QStringLiteral("links")) + QStringLiteral("/project");
    ASSERT_TRUE(QFile::link(project, linked));

    ASSERT_TRUE(installer().installInProject(linked));
    installer().installMCPConfig(linked, QStringLiteral("S1"));

    EXPECT_TRUE(QFileInfo(project + QStringLiteral("/.claude/hooks/zelvio-notify.sh")).isFile());
    EXPECT_TRUE(readJson(settingsFile()).contains("hooks"));
    EXPECT_FALSE(QFileInfo::exists(project + QStringLiteral("/.mcp.json")));
}
