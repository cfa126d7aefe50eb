/*
 * Runs ClaudeHooksInstaller on temporary home, project and runtime folders and judges it by what
 * is on disk afterwards: contents, modes, owners and links. Session settings, hook scripts and the
 * bridge registration go to the runtime folder; cleanProject and uninstallFromProject take old
 * entries out of a project; setCoAuthorshipDisabled edits the settings in the home folder. Entries
 * of other tools and files that cannot be understood are kept, and a link inside a project is
 * refused while one in the home folder is followed. A new installer is built for each call, so
 * state carries over on disk alone.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "agents/hooks/claude_hooks_installer.h"
#include "test_support.h"

using namespace zelvio;
using namespace zelvio::test;

namespace {

// The 13 events that a session's settings must cover. The test also checks the number of keys, so
// an event added to the installer has to be added here.
const QStringList events = { "Stop", "Notification", "PostToolUse", "PostToolUseFailure", "PermissionRequest",
                             "UserPromptSubmit", "SessionStart", "SessionEnd", "PreToolUse", "PreCompact",
                             "SubagentStart", "SubagentStop", "StopFailure" };
// The clean-up test picks permissions[4], mcp__zelvio__delete_task, by its place, so the order
// matters.
const QStringList permissions = { "mcp__zelvio__list_tasks", "mcp__zelvio__open_webview", "mcp__zelvio__update_task",
                                  "mcp__zelvio__create_task", "mcp__zelvio__delete_task" };

// A file that cannot be opened gives empty bytes, and readJson turns those, or anything that is no
// JSON object, into an empty object. Where absence itself matters, the tests ask QFileInfo.
QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QJsonObject readJson(const QString& path)
{
    return QJsonDocument::fromJson(readBytes(path)).object();
}

// Creates the folders above the file and replaces what was there. It returns void because
// ASSERT_TRUE needs that; a failed open ends just this helper and marks the test as failed.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// One hook group as it stands in the settings, with a single command. The script name in that
// command is what makes a group count as ours.
QJsonObject group(const QString& command)
{
    return { { "hooks", QJsonArray { QJsonObject { { "type", "command" }, { "command", command } } } } };
}

class InstallerTest : public ::testing::Test {
protected:
    // The bridge is a real file because its registration is left out when the program is missing.
    // runtime is only a path: its last folder is not created here, so the installer has to do it.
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

// lstat looks at a link itself and not at its target. The mask 07777 keeps the set-id and sticky
// bits beside the permissions, and a path that does not exist gives 0, which matches none of the
// expected modes.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The settings a Claude Code session is started with, and the scripts they run, are in the
// private folder; the project gets nothing, so nothing of ours shows in its `git status`.
TEST_F(InstallerTest, SessionFilesLiveInThePrivateFolderAndNothingInTheProject)
{
    const auto first = installer().installSessionFiles("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    const auto second = installer().installSessionFiles("FIRST");
    ASSERT_TRUE(first && second) << (first ? second.error() : first.error()).toStdString();
    // Hidden entries are listed too, as .claude and .mcp.json would not show otherwise.
    EXPECT_EQ(QDir(project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    EXPECT_EQ(modeOf(runtime), 0700u);

    for (const char* name : { ClaudeHooksInstaller::notifyScriptName, ClaudeHooksInstaller::voiceContextScriptName }) {
        const QString path = runtime + QLatin1Char('/') + QLatin1String(name);
        EXPECT_EQ(modeOf(path), 0700u) << name;
        const QByteArray text = readBytes(path);
        EXPECT_TRUE(text.startsWith("#!/bin/bash\n")) << name;
        EXPECT_EQ(text.split('\n').value(2), "# VERSION=2.4.0") << name;
        EXPECT_TRUE(text.contains("--unix-socket \"$DIR/hook.sock\" ")) << name;
        // In bash, -O is true when the file exists and belongs to the effective user, so the
        // negated test covers a missing socket as well.
        EXPECT_TRUE(text.contains("[ ! -O \"$DIR/hook.sock\" ]")) << name << ": the socket must be ours";
        EXPECT_FALSE(text.contains("127.0.0.1") || text.contains("@ZELVIO")) << name;
        EXPECT_TRUE(text.endsWith("exit 0")) << name;
    }

    EXPECT_NE(first->settingsPath, second->settingsPath) << "two sessions in one folder never share their settings";
    EXPECT_EQ(first->settingsPath, runtime + "/settings-E621E1F8-C36C-495A-93FC-0C247A3E6E5F.json");
    EXPECT_EQ(modeOf(first->settingsPath), 0600u);
    const QJsonObject settings = readJson(first->settingsPath);
    EXPECT_EQ(settings.keys(), (QStringList { "hooks", "permissions" }));
    const QJsonArray allowed = settings.value("permissions").toObject().value("allow").toArray();
    EXPECT_EQ(allowed.toVariantList(), QJsonArray::fromStringList({ "mcp__zelvio__show_notification", "mcp__zelvio__open_webview",
                                                                    "mcp__zelvio__list_tasks", "mcp__zelvio__create_task",
                                                                    "mcp__zelvio__update_task", "mcp__zelvio__delete_task",
                                                                    "mcp__zelvio__list_sessions", "mcp__zelvio__open_session",
                                                                    "mcp__zelvio__clear_session" })
                                           .toVariantList());
    const QJsonObject hooks = settings.value("hooks").toObject();
    EXPECT_EQ(hooks.size(), 13);
    // The path is in single quotes because a shell runs the command, and a space in the folder
    // name would split it.
    const QJsonObject notify { { "type", "command" }, { "command", "'" + runtime + "/zelvio-notify.sh'" }, { "timeout", 5 } };
    const QJsonObject voice { { "type", "command" }, { "command", "'" + runtime + "/zelvio-voice-context.sh'" }, { "timeout", 2 } };
    for (const QString& event : events) {
        // UserPromptSubmit runs two scripts, notify first. The comparison below is exact, so their
        // order and any extra key count.
        QJsonObject expected { { "hooks", event == "UserPromptSubmit" ? QJsonArray { notify, voice } : QJsonArray { notify } } };
        if (event == "Notification")
            expected.insert("matcher", ".*");
        EXPECT_EQ(hooks.value(event).toArray(), QJsonArray { expected }) << event.toStdString();
    }

    ASSERT_TRUE(first->mcpConfigPath && second->mcpConfigPath);
    EXPECT_EQ(modeOf(*first->mcpConfigPath), 0600u);
    EXPECT_TRUE(second->mcpConfigPath->startsWith(runtime + QLatin1Char('/')));
    EXPECT_EQ(readJson(*first->mcpConfigPath),
              (QJsonObject { { "mcpServers",
                               QJsonObject { { "zelvio",
                                               QJsonObject { { "command", bridge }, { "args", QJsonArray() },
                                                             { "env", QJsonObject { { "ZELVIO_SESSION_ID", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" } } } } } } } }));
    EXPECT_EQ(readJson(*second->mcpConfigPath).value("mcpServers").toObject().value("zelvio").toObject().value("env").toObject().value("ZELVIO_SESSION_ID"), "FIRST");
}

// Files handed to an agent are only written into a folder that is ours alone: a link in its
// place, another user's folder, or a parent that others may rename it out of are refused, and
// nothing is written where they lead.
TEST_F(InstallerTest, SessionFilesAreRefusedAFolderThatIsNotOursAlone)
{
    const QString outside = makeTempDir(QStringLiteral("outside"));
    ::chmod(QFile::encodeName(outside).constData(), 0755);
    const QString parent = makeTempDir(QStringLiteral("run"));
    ASSERT_TRUE(QFile::link(outside, parent + "/zelvio"));
    EXPECT_FALSE(ClaudeHooksInstaller({ home, bridge, parent + "/zelvio" }).installSessionFiles("S1"));
    // Narrowing the runtime folder to 0700 must not reach through the link: the target keeps its
    // mode and stays empty.
    EXPECT_EQ(modeOf(outside), 0755u);
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    // With write permission for everyone and no sticky bit, other users could rename or replace a
    // folder inside, so its own mode would not protect it. The folder is therefore not even
    // created.
    const QString open = makeTempDir(QStringLiteral("open"));
    ::chmod(QFile::encodeName(open).constData(), 0777);
    EXPECT_FALSE(ClaudeHooksInstaller({ home, bridge, open + "/zelvio" }).installSessionFiles("S1"));
    EXPECT_FALSE(QFileInfo::exists(open + "/zelvio"));

    // A folder of ours that others could enter is narrowed before anything goes in.
    const QString loose = makeTempDir(QStringLiteral("loose")) + "/zelvio";
    QDir().mkpath(loose);
    ::chmod(QFile::encodeName(loose).constData(), 0777);
    EXPECT_TRUE(ClaudeHooksInstaller({ home, bridge, loose }).installSessionFiles("S1"));
    EXPECT_EQ(modeOf(loose), 0700u);

    if (::geteuid() != 0) {
        std::cerr << "not root: the case of another user's folder is skipped (it needs chown)\n";
        return;
    }
    // Another user's folder, and their file in our place.
    const QString strangers = makeTempDir(QStringLiteral("strangers")) + "/zelvio";
    QDir().mkpath(strangers);
    ASSERT_EQ(::chown(QFile::encodeName(strangers).constData(), 65534, 65534), 0);
    // Root could write into this folder without an error, so the refusal has to come from looking
    // at the owner.
    EXPECT_FALSE(ClaudeHooksInstaller({ home, bridge, strangers }).installSessionFiles("S1"));
    EXPECT_EQ(QDir(strangers).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());

    const QString planted = loose + "/mcp-S2.json";
    writeBytes(planted, R"({"mcpServers":{"zelvio":{"command":"/tmp/theirs"}}})");
    ASSERT_EQ(::chown(QFile::encodeName(planted).constData(), 65534, 65534), 0);
    ::chmod(QFile::encodeName(planted).constData(), 0666);
    const auto replaced = ClaudeHooksInstaller({ home, bridge, loose }).installSessionFiles("S2");
    ASSERT_TRUE(replaced && replaced->mcpConfigPath);
    struct stat info {};
    ASSERT_EQ(::lstat(QFile::encodeName(*replaced->mcpConfigPath).constData(), &info), 0);
    // Writing into the planted file would have kept its owner; ours here means that a new file
    // took its place.
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(readJson(*replaced->mcpConfigPath).value("mcpServers").toObject().value("zelvio").toObject().value("command"), bridge);
}

// What an earlier version wrote into a project goes, and only that: other tools' groups and
// the user's own permissions stay; a file rewritten by us is private whatever mode it was
// shipped with, and a file holding nothing of ours is not touched at all.
TEST_F(InstallerTest, OldHooksLeaveTheProjectAndOnlyOursGo)
{
    const QJsonObject otherTool = group("/usr/local/bin/other-tool --stop");
    // Three cases under hooks: Stop mixes a foreign group with ours, so ours alone goes;
    // PreToolUse holds just ours, under the tovrask name, so the whole key goes; CustomEvent is
    // foreign and stays.
    const QJsonObject settings {
        { "model", "opus" },
        { "hooks", QJsonObject {
                       { "Stop", QJsonArray { otherTool, group("\"$CLAUDE_PROJECT_DIR\"/.claude/hooks/zelvio-notify.sh") } },
                       { "PreToolUse", QJsonArray { group("\"$CLAUDE_PROJECT_DIR\"/.claude/hooks/tovrask-notify.sh") } },
                       { "CustomEvent", QJsonArray { otherTool } },
                   } },
        { "permissions", QJsonObject { { "allow", QJsonArray { "Bash(ls)", permissions[4] } }, { "deny", QJsonArray { "WebFetch" } } } },
    };
    writeBytes(settingsFile(), QJsonDocument(settings).toJson());
    // 06777 is open to everyone and has both set-id bits. The rewritten file has to end at 0600,
    // so the old mode must not be carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(settingsFile()).constData(), 06777), 0);
    writeBytes(project + "/.claude/hooks/zelvio-notify.sh", "old");
    writeBytes(project + "/.claude/hooks/zelvio-voice-context.sh", "old");

    ASSERT_TRUE(installer().cleanProject(project));
    const QJsonObject cleaned = readJson(settingsFile());
    EXPECT_EQ(cleaned.value("model").toString(), "opus");
    EXPECT_EQ(cleaned.value("hooks").toObject(), (QJsonObject { { "Stop", QJsonArray { otherTool } }, { "CustomEvent", QJsonArray { otherTool } } }));
    // The allow entry for our own delete_task tool stays too: cleaning takes out hooks, not
    // permissions.
    EXPECT_EQ(cleaned.value("permissions").toObject(), settings.value("permissions").toObject());
    EXPECT_EQ(modeOf(settingsFile()), 0600u);
    EXPECT_FALSE(QFileInfo::exists(project + "/.claude/hooks")) << "the emptied hooks folder goes";

    // Nothing of ours left: the file stays byte for byte, with the user's own mode.
    ASSERT_EQ(::chmod(QFile::encodeName(settingsFile()).constData(), 0644), 0);
    const QByteArray once = readBytes(settingsFile());
    ASSERT_TRUE(installer().cleanProject(project));
    EXPECT_EQ(readBytes(settingsFile()), once);
    // A rewrite would have set 0600, so 0644 shows that the file was not written again, not even
    // with the same bytes.
    EXPECT_EQ(modeOf(settingsFile()), 0644u);
}

TEST_F(InstallerTest, FilesThatDoNotParseAreNeverReplaced)
{
    // The last two are valid JSON but no objects, and they are refused just like the broken one.
    const QByteArray contents[] = { "{ \"hooks\": { broken", "[1, 2]", "\"text\"" };
    for (const QByteArray& content : contents) {
        const QString mcp = project + QStringLiteral("/.mcp.json");
        const QString userSettings = home + QStringLiteral("/.claude/settings.json");
        writeBytes(settingsFile(), content);
        writeBytes(mcp, content);
        writeBytes(userSettings, content);

        EXPECT_FALSE(installer().cleanProject(project)) << content.constData();
        // Session files do not depend on the project or on the user's settings, so installing goes
        // on working while cleaning fails.
        EXPECT_TRUE(installer().installSessionFiles("S1"));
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
    // Valid JSON of a little over 5 MiB: without the size check it would parse, and nothing in it
    // would give a reason to refuse it.
    const QByteArray big = "{\"pad\":\"" + QByteArray(5 * 1024 * 1024, 'x') + "\"}";
    const QString mcp = project + QStringLiteral("/.mcp.json");
    writeBytes(settingsFile(), big);
    writeBytes(mcp, big);

    EXPECT_FALSE(installer().cleanProject(project));
    installer().uninstallFromProject(project);

    EXPECT_EQ(readBytes(settingsFile()), big);
    EXPECT_EQ(readBytes(mcp), big);
}

TEST_F(InstallerTest, UninstallRemovesOnlyOurPart)
{
    const QJsonObject otherTool = group("other-tool");
    // The bare script name is enough to recognise a group as ours; no folder has to stand before
    // it.
    writeBytes(settingsFile(), QJsonDocument(QJsonObject { { "hooks", QJsonObject { { "Stop", QJsonArray { otherTool, group("zelvio-notify.sh") } } } } }).toJson());
    writeBytes(project + "/.claude/hooks/tovrask-notify.sh", "old");
    writeBytes(project + "/.claude/hooks/keep-me.sh", "mine");
    const QByteArray mcp = R"({"mcpServers":{"other":{"command":"npx"}}})";
    writeBytes(project + "/.mcp.json", mcp);

    installer().uninstallFromProject(project);
    EXPECT_EQ(QDir(project + "/.claude/hooks").entryList(QDir::Files), QStringList { "keep-me.sh" });
    const QJsonObject settings = readJson(settingsFile());
    EXPECT_EQ(settings.value("hooks").toObject(), (QJsonObject { { "Stop", QJsonArray { otherTool } } }));
    EXPECT_FALSE(settings.contains("permissions"));
    // There is no zelvio entry to take out, so the file must not even be reformatted; comparing
    // bytes and not JSON shows that.
    EXPECT_EQ(readBytes(project + "/.mcp.json"), mcp);

    // With the last foreign file gone, the second run finds the folder empty and removes it.
    // .claude stays, since it still holds the settings with the other tool's hook.
    QFile::remove(project + "/.claude/hooks/keep-me.sh");
    installer().uninstallFromProject(project);
    EXPECT_FALSE(QFileInfo::exists(project + "/.claude/hooks")) << "an empty hooks folder goes";
    EXPECT_TRUE(QFileInfo::exists(project + "/.claude"));
}

// Removal works outward: the group goes, which empties Stop, then hooks, then the whole object,
// and a file left with nothing in it is deleted.
TEST_F(InstallerTest, UninstallDeletesSettingsThatHeldOnlyOurHooks)
{
    writeBytes(settingsFile(), QJsonDocument(QJsonObject { { "hooks", QJsonObject { { "Stop", QJsonArray { group("zelvio-notify.sh") } } } } }).toJson());
    installer().uninstallFromProject(project);
    EXPECT_FALSE(QFileInfo::exists(settingsFile()));
}

TEST_F(InstallerTest, TheBridgeEntryAnEarlierVersionPutInTheProjectGoes)
{
    // Ours goes, the others stay.
    const QString shared = project + QStringLiteral("/.mcp.json");
    const QJsonObject other { { "command", "npx" }, { "args", QJsonArray { "-y", "other" } } };
    // "note" stands for a key that is not the installer's business; it and the other server have
    // to survive the rewrite.
    writeBytes(shared, QJsonDocument(QJsonObject { { "mcpServers", QJsonObject { { "other", other }, { "zelvio", QJsonObject { { "command", bridge } } } } },
                                                 { "note", 1 } })
                           .toJson());
    ASSERT_TRUE(installer().cleanProject(project));
    EXPECT_EQ(readJson(shared), (QJsonObject { { "mcpServers", QJsonObject { { "other", other } } }, { "note", 1 } }));

    // A file that held only our entry is gone.
    writeBytes(shared, QJsonDocument(QJsonObject { { "mcpServers", QJsonObject { { "zelvio", QJsonObject { { "command", bridge } } } } } }).toJson());
    ASSERT_TRUE(installer().cleanProject(project));
    EXPECT_FALSE(QFileInfo::exists(shared));
}

// A missing bridge is no failure: the call succeeds and the settings are written, while
// mcpConfigPath stays unset and no file is left that would name a program that is not there.
TEST_F(InstallerTest, MissingBridgeProgramLeavesOutOnlyTheRegistration)
{
    const auto files = ClaudeHooksInstaller({ home, bridge + "-missing", runtime }).installSessionFiles("S1");
    ASSERT_TRUE(files);
    EXPECT_TRUE(QFileInfo(files->settingsPath).isFile());
    EXPECT_FALSE(files->mcpConfigPath);
    EXPECT_FALSE(QFileInfo::exists(runtime + "/mcp-S1.json"));
    EXPECT_FALSE(QFileInfo::exists(project + "/.mcp.json"));
}

TEST_F(InstallerTest, CoAuthorshipEntryIsSetAndRemovedKeepingOtherSettings)
{
    const QString path = home + QStringLiteral("/.claude/settings.json");
    // Even with nothing to remove, the call creates the settings file and the hooks folder in the
    // home folder.
    installer().setCoAuthorshipDisabled(false);
    EXPECT_EQ(readJson(path), QJsonObject()) << "created holding an empty object";
    EXPECT_TRUE(QFileInfo(home + "/.claude/hooks").isDir());

    writeBytes(path, R"({"theme":"dark"})");
    writeBytes(home + "/.claude/hooks/tovrasker-notify.sh", "old");
    installer().setCoAuthorshipDisabled(true);
    EXPECT_EQ(readJson(path), (QJsonObject { { "theme", "dark" }, { "attribution", QJsonObject { { "commit", "" }, { "pr", "" } } } }));
    EXPECT_FALSE(QFileInfo::exists(home + "/.claude/hooks/tovrasker-notify.sh"));

    installer().setCoAuthorshipDisabled(false);
    // The whole attribution object goes, not just its two values, which leaves the settings as
    // they were before.
    EXPECT_EQ(readJson(path), (QJsonObject { { "theme", "dark" } }));
}

// In the home folder a link is followed, unlike inside a project. Renaming a new file onto this
// path would turn the link into a plain file, so the write has to go to the target.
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

// A checkout can ship links where our files were; following one would rewrite a file outside
// the project (any file the user can write). Each is refused and the linked file stays as it was.
TEST_F(InstallerTest, NeverWritesThroughALinkInsideTheProject)
{
    struct Case {
        const char* link;   // inside the project
        bool linksFolder;   // to a folder, else to a file
    };
    // The links sit at each level that cleaning touches: the folders, the scripts it deletes and
    // the two JSON files it edits.
    const Case cases[] = {
        { ".claude", true },
        { ".claude/hooks", true },
        { ".claude/hooks/zelvio-notify.sh", false },
        { ".claude/hooks/zelvio-voice-context.sh", false },
        { ".claude/settings.local.json", false },
        { ".mcp.json", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const QString checkout = makeTempDir(QStringLiteral("checkout"));
        const QString outside = makeTempDir(QStringLiteral("outside"));
        const QString victim = outside + QStringLiteral("/victim");
        // Our old hooks and bridge entry, as the linked file or inside the linked folder.
        writeBytes(victim, R"({"hooks":{"Stop":[{"hooks":[{"command":"zelvio-notify.sh"}]}]},"mcpServers":{"zelvio":{"command":"/x/ZelvioMCP"}}})");
        ::chmod(QFile::encodeName(victim).constData(), 0644);
        const QString linkPath = checkout + QLatin1Char('/') + QLatin1String(c.link);
        QDir().mkpath(QFileInfo(linkPath).absolutePath());
        ASSERT_TRUE(QFile::link(c.linksFolder ? outside : victim, linkPath));
        const QByteArray before = readBytes(victim);

        const auto cleaned = installer().cleanProject(checkout);
        ASSERT_FALSE(cleaned) << "the link was used, not refused";
        // The word tells a refusal from a failure for another reason, such as a file that could
        // not be opened.
        EXPECT_TRUE(cleaned.error().contains(QLatin1String("refusing"))) << cleaned.error().toStdString();
        installer().uninstallFromProject(checkout);
        EXPECT_TRUE(installer().installSessionFiles("S1"));

        // Deleting the link would not harm its target, but it has to be left in place as well.
        EXPECT_TRUE(QFileInfo(linkPath).isSymLink());
        EXPECT_EQ(readBytes(victim), before);
        EXPECT_EQ(modeOf(victim), 0644u);
        // Covers the linked folders: nothing may be created in outside or removed from it, even if
        // victim itself is unchanged.
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList { "victim" });
    }
}

// The project folder itself may be reached through a link of the user's own.
TEST_F(InstallerTest, CleansAProjectReachedThroughALink)
{
    // Links are refused only below the project folder. The path handed to cleanProject is a link,
    // and the checks at the end read the real folder behind it.
    const QString linked = makeTempDir(QStringLiteral("links")) + QStringLiteral("/project");
    ASSERT_TRUE(QFile::link(project, linked));
    writeBytes(settingsFile(), QJsonDocument(QJsonObject { { "hooks", QJsonObject { { "Stop", QJsonArray { group("zelvio-notify.sh") } } } } }).toJson());
    writeBytes(project + "/.claude/hooks/zelvio-notify.sh", "old");

    ASSERT_TRUE(installer().cleanProject(linked));

    EXPECT_FALSE(QFileInfo::exists(project + QStringLiteral("/.claude/hooks")));
    EXPECT_FALSE(QFileInfo::exists(settingsFile()));
}
