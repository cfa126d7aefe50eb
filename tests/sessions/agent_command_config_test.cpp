// Agent command lines: what the configuration is built from, the command text shown in the
// log, and launches run by real login shells on a real pseudo-terminal with a stand-in
// agent that records the arguments and environment it received.

#include "sessions/agent_command_config.h"

#include "core/protocols/tts_service_protocol.h"
#include "core/uuid_text.h"
#include "sessions/pty/pty_manager.h"
#include "sessions/zelvio_session.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// Speech service that is never speaking and says nothing. The tests only need it to be present: a
// session given one takes the speech language into its prompt, a session without one stays with
// English.
class SilentTts : public QObject, public TTSServiceProtocol {
public:
    bool isSpeaking() const override { return false; }
    // The callback is dropped and an empty connection returned, so a subscriber never hears of a
    // change.
    QMetaObject::Connection subscribeIsSpeaking(QObject*, std::function<void(bool)>) override { return {}; }
    void speak(const QString&) override { }
    void stop() override { }
};

// Arguments (and the trailing environment entries) the stand-in agent recorded.
QStringList recordedArguments(const QString& path)
{
    QFile file(path);
    // A missing record comes back as an empty list, which then fails the caller's comparison
    // instead of stopping the test here.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList items;
    // A zero byte ends each item because an argument may hold spaces and line feeds but never a
    // zero byte. "a\0b\0" splits into "a", "b" and an empty rest.
    for (const QByteArray& item : file.readAll().split('\0'))
        items << QString::fromUtf8(item);
    items.removeLast(); // after the last terminator
    return items;
}

QString installFakeAgent(const QString& folder, const QString& name)
{
    QDir().mkpath(folder);
    const QString path = folder + QLatin1Char('/') + name;
    // QFile::copy does not overwrite, so the folder should not hold a file of this name yet.
    QFile::copy(test::fixturePath(QStringLiteral("sessions/fake-agent.sh")), path);
    // Sets the owner's execute bit here, so a launch does not depend on the mode of the fixture
    // file.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Starts the spec on a real terminal and waits for the agent's record.
QStringList runAndRecord(const LaunchSpec& spec, const QString& outputPath)
{
    PTYManager pty;
    QByteArray output;
    // Kept for the failure message below: when no record appears, what the shell printed usually
    // tells why.
    pty.onData = [&](const QByteArray& bytes) { output += bytes; };
    EXPECT_TRUE(pty.start(spec.executable, spec.arguments, spec.environment, spec.workingDirectory, 80, 24));
    // The wait ends as soon as the file exists, not when the agent exits. The path must therefore
    // be unused before the call, or an older record would be taken for this run's.
    const bool recorded = test::waitFor([&] { return QFile::exists(outputPath); }, 10000);
    EXPECT_TRUE(recorded) << "terminal said: " << output.toStdString();
    pty.stop();
    return recordedArguments(outputPath);
}

// Holds what a shell could change on the way: both kinds of quotes, a backslash before a plain n,
// real line feeds, letters outside ASCII, a variable, two forms of command substitution, a command
// separator and a comment sign. One round of unwanted expansion makes the recorded argument
// differ.
const QString trickyPrompt = QStringLiteral("It's a \"test\" \\n with a backslash \\ and\nline feeds\n\n"
                                            "ñandú 日本語 $HOME `id` $(echo no) ; exit 3 # end'");

TEST(AgentCommandLine, CommandTextQuotesTheResumeIdAndEscapesThePrompt)
{
    AgentCommandConfig config;
    // A single quote cannot stand inside single quotes, so the text closes them, adds an escaped
    // quote and opens them again: ab'c d becomes 'ab'\''c d'.
    config.resumeSessionId = QStringLiteral("ab'c d");
    config.systemPrompt = QStringLiteral("user's \\ x\ny");
    config.permissionMode = AgentPermissionMode::BypassPermissions;
    EXPECT_EQ(config.claudeCommand(),
              QStringLiteral("claude --resume 'ab'\\''c d' --append-system-prompt $'user\\'s \\\\ x\\ny'"
                             " --permission-mode bypassPermissions"));

    // The default mode is still written out, while the two reset values take their flags with
    // them.
    config.permissionMode = AgentPermissionMode::Default;
    config.resumeSessionId.reset();
    config.systemPrompt.reset();
    EXPECT_EQ(config.claudeCommand(), QStringLiteral("claude --permission-mode default"));

    // With neither port, session nor path set, the text is the bare program name. The permission
    // mode set above adds nothing to an OpenCode command.
    config.agentProvider = AgentProviderType::OpenCode;
    EXPECT_EQ(config.openCodeCommand(), QStringLiteral("opencode"));
    config.apiPort = 9900;
    config.resumeSessionId = QStringLiteral("ses_1");
    // Only the part that needs quotes gets them: the path has a space and is quoted, ses_1 is
    // plain and stays as it is.
    config.executablePath = QStringLiteral("/opt/my tools/opencode");
    EXPECT_EQ(config.openCodeCommand(), QStringLiteral("'/opt/my tools/opencode' --port 9900 --session ses_1"));
    // The argument list follows agentProvider and holds neither the program nor any shell quoting,
    // since each entry is already one argument.
    EXPECT_EQ(config.agentArguments(), (QStringList { QStringLiteral("--port"), QStringLiteral("9900"),
                                                      QStringLiteral("--session"), QStringLiteral("ses_1") }));
}

TEST(AgentCommandLine, SystemPromptNamesTheLanguageTwice)
{
    // The language is put in as given, so the caller passes an English name such as Portuguese and
    // not a code such as pt-BR.
    const QString prompt = agentSystemPrompt(QStringLiteral("Portuguese"));
    EXPECT_TRUE(prompt.startsWith(QLatin1String("Your name is Zelvio.")));
    EXPECT_TRUE(prompt.contains(QLatin1String("The user's preferred language is Portuguese. Always respond in Portuguese.\n\n")));
    EXPECT_TRUE(prompt.contains(QLatin1String("list_tasks")));
    EXPECT_TRUE(prompt.contains(QLatin1String("clear_session")));
    // The prompt must not end in a line feed, whatever section comes last.
    EXPECT_FALSE(prompt.endsWith(QLatin1Char('\n')));
}

// Builds agent configurations from a session record and a settings file in a temporary folder. A
// test changes the record or the file, calls configFor again and looks at what changed.
class SessionCommandTest : public ::testing::Test {
protected:
    // The temporary QSettings is destroyed at the end of the statement, which writes the emptied
    // file before the test body reads it.
    void SetUp() override { QSettings(settingsPath, QSettings::IniFormat).clear(); }

    // Makes a new session for every call, so edits to the record and the settings file since the
    // last call are seen. The session is gone on return, and the tests use only the configuration.
    AgentCommandConfig configFor(const SessionConfig& record, bool withSpeech)
    {
        ZelvioSession session(record, {});
        // Has to come before forSession, which takes the permission mode from this file.
        session.setSettingsPath(settingsPath);
        if (withSpeech)
            session.setTtsService(&tts);
        // Set even without a speech service, so the English prompt in that case shows that the
        // language alone is not enough. With the service, pt-BR becomes Portuguese.
        session.onGetSpeechLanguage = [] { return QStringLiteral("pt-BR"); };
        return AgentCommandConfig::forSession(session);
    }

    // A session that has an agent identifier but no activity date, and leaves the provider at its
    // default, Claude Code.
    SessionConfig record() const
    {
        SessionConfig config;
        config.id = QUuid::createUuid();
        config.name = QStringLiteral("web");
        config.workingDirectory = SessionConfig::directoryUrl(QStringLiteral("/tmp"));
        config.providerSessionId = QStringLiteral("0a1b2c3d-aaaa-bbbb-cccc-1234567890ab");
        return config;
    }

    QString settingsPath = test::makeTempDir(QStringLiteral("cmd")) + QStringLiteral("/Zelvio.conf");
    // A member and not a local of configFor, because the session is given its address.
    SilentTts tts;
};

TEST_F(SessionCommandTest, ResumeLanguageAndPermissionModeComeFromTheSessionAndSettings)
{
    SessionConfig claude = record();
    AgentCommandConfig config = configFor(claude, true);
    EXPECT_EQ(config.agentProvider, AgentProviderType::ClaudeCode);
    EXPECT_FALSE(config.resumeSessionId) << "no resume before the first user message";
    EXPECT_TRUE(config.systemPrompt->contains(QLatin1String("Always respond in Portuguese")));
    // "Ask every time" is named too: the agent's own default may be a mode that never asks.
    const auto modeArguments = [](const AgentCommandConfig& config) {
        // Returns the flag with its value, or an empty list when the flag is missing, so that a
        // missing flag fails the comparison instead of slicing from position -1.
        const QStringList arguments = config.claudeArguments();
        const qsizetype at = arguments.indexOf(QStringLiteral("--permission-mode"));
        return at < 0 ? QStringList() : arguments.mid(at, 2);
    };
    EXPECT_EQ(modeArguments(config), (QStringList { QStringLiteral("--permission-mode"), QStringLiteral("default") }));

    // The date itself does not matter, only that there is one: it marks the session as used, and
    // from then on the identifier is resumed.
    claude.lastActivityAt = TaskDate::fromReferenceSeconds(1);
    // The value reaches the file when the temporary object dies at the end of this line, before
    // configFor opens the file again.
    QSettings(settingsPath, QSettings::IniFormat).setValue(QStringLiteral("agentPermissionMode"), QStringLiteral("acceptEdits"));
    config = configFor(claude, false);
    EXPECT_EQ(config.claudeArguments().mid(0, 2), (QStringList { QStringLiteral("--resume"), *claude.providerSessionId }));
    // Positions 0 and 1 are the resume pair, 2 and 3 the system prompt, 4 and 5 the mode. Taking
    // everything from 4 on also shows that nothing follows, as no settings or MCP path is set.
    EXPECT_EQ(config.claudeArguments().mid(4), (QStringList { QStringLiteral("--permission-mode"), QStringLiteral("acceptEdits") }));
    EXPECT_TRUE(config.systemPrompt->contains(QLatin1String("preferred language is English. Always respond in English")));

    QSettings(settingsPath, QSettings::IniFormat).setValue(QStringLiteral("agentPermissionMode"), QStringLiteral("yolo"));
    EXPECT_EQ(modeArguments(configFor(claude, false)), (QStringList { QStringLiteral("--permission-mode"), QStringLiteral("default") }))
        << "an unreadable setting asks every time";

    // An identifier that is more than plain text is never handed to the agent.
    claude.providerSessionId = QStringLiteral("--dangerously-skip-permissions x");
    // The activity date is still set, so the text alone is the reason for the refusal. It starts
    // with a dash and would be read as an option if passed on.
    EXPECT_FALSE(configFor(claude, false).resumeSessionId);

    // This record has no activity date, yet its identifier is used: the rule about the first user
    // message does not hold for OpenCode.
    SessionConfig open = record();
    open.agentProvider = AgentProviderType::OpenCode;
    open.providerSessionId = QStringLiteral("ses_4fA9x");
    EXPECT_EQ(configFor(open, false).resumeSessionId, QStringLiteral("ses_4fA9x"));
}

// OpenCode's settings for the session reach it in OPENCODE_CONFIG_CONTENT, laid over any the
// user set there; Claude Code and an OpenCode session without settings are left alone.
TEST(AgentLaunch, OpenCodeSettingsAreMergedOverTheUsersOwn)
{
    const QJsonObject ours { { "mcp", QJsonObject { { "zelvio", QJsonObject { { "type", "local" } } } } } };
    // users is the value already in the environment, where nullopt means that the variable is not
    // set at all.
    struct Case {
        const char* name;
        std::optional<QString> users;
        QJsonObject expected;
    };
    // In the merged case both sides have mcp.zelvio: the user's enabled stays, our type is added
    // beside it, and model and mcp.other are untouched. A value that is not a JSON object cannot
    // be merged and gives way to ours.
    const QList<Case> cases {
        { "none set", std::nullopt, ours },
        { "merged member by member", R"({"model":"a/b","mcp":{"other":{"type":"remote"},"zelvio":{"enabled":false}}})",
          QJsonObject { { "model", "a/b" },
                        { "mcp", QJsonObject { { "other", QJsonObject { { "type", "remote" } } },
                                               { "zelvio", QJsonObject { { "enabled", false }, { "type", "local" } } } } } } },
        { "not an object", "[1]", ours },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgentCommandConfig config;
        config.agentProvider = AgentProviderType::OpenCode;
        config.openCodeConfig = ours;
        // The variable is removed outright in the other case, so one already in the base
        // environment cannot change the result.
        if (c.users)
            config.environment.base.insert(QStringLiteral("OPENCODE_CONFIG_CONTENT"), *c.users);
        else
            config.environment.base.remove(QStringLiteral("OPENCODE_CONFIG_CONTENT"));
        const LaunchSpec spec = config.launchSpec();
        ASSERT_TRUE(spec.environment);
        // Compared as parsed objects, so the order of members and the spacing of the text do not
        // matter.
        EXPECT_EQ(QJsonDocument::fromJson(spec.environment->value(QStringLiteral("OPENCODE_CONFIG_CONTENT")).toUtf8()).object(),
                  c.expected);
    }
    // The provider stays at its default while openCodeConfig is filled, which shows that the
    // provider decides and not the presence of settings.
    AgentCommandConfig claude;
    claude.openCodeConfig = ours;
    claude.environment.base.remove(QStringLiteral("OPENCODE_CONFIG_CONTENT"));
    EXPECT_FALSE(claude.launchSpec().environment->contains(QStringLiteral("OPENCODE_CONFIG_CONTENT")));
}

// A home folder whose login profile, for the shell at hand, puts the agent on PATH and sets
// a variable the agent records.
struct LoginShellCase {
    QString shell;
    QString profile; // relative to the home folder
    // Written in the shell's own syntax. It must set FAKE_AGENT_PROFILE to the shell's file name,
    // which the launch test expects back.
    QByteArray text;
};

// Makes a temporary home with the agent in .local/bin and the profile at its place, and returns
// the home's path.
QString homeWithProfile(const LoginShellCase& c, const QString& tag)
{
    const QString home = test::makeTempDir(tag);
    installFakeAgent(home + QStringLiteral("/.local/bin"), QStringLiteral("claude"));
    const QString profilePath = home + QLatin1Char('/') + c.profile;
    // A profile may lie deeper than the home folder, as fish's does in .config/fish, and opening a
    // file does not create its folders.
    QDir().mkpath(QFileInfo(profilePath).path());
    QFile profile(profilePath);
    EXPECT_TRUE(profile.open(QIODevice::WriteOnly));
    // The file is flushed and closed when profile goes out of scope on return, before a shell is
    // started to read it.
    profile.write(c.text);
    return home;
}

// Points the base environment at the given shell and home. The XDG folders move too: fish looks
// for its profile under XDG_CONFIG_HOME, so a value left from the real user would make it read
// another file than the one written here.
void useHome(SessionEnvironment& environment, const QString& shell, const QString& home)
{
    environment.base.insert(QStringLiteral("SHELL"), shell);
    environment.base.insert(QStringLiteral("HOME"), home);
    environment.base.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.base.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.base.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.base.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
}

// The shells Debian packages. nushell, which Debian does not package, takes the same road as
// fish and xonsh: any shell that is not a POSIX one.
const QList<LoginShellCase> loginShellCases {
    { "/bin/bash", ".bash_profile", "export PATH=\"$HOME/.local/bin:$PATH\"\nexport FAKE_AGENT_PROFILE=bash\n" },
    { "/bin/sh", ".profile", "export PATH=\"$HOME/.local/bin:$PATH\"\nexport FAKE_AGENT_PROFILE=sh\n" },
    { "/usr/bin/zsh", ".zprofile", "export PATH=\"$HOME/.local/bin:$PATH\"\nexport FAKE_AGENT_PROFILE=zsh\n" },
    { "/usr/bin/fish", ".config/fish/config.fish",
      "set -gx PATH $HOME/.local/bin $PATH\nset -gx FAKE_AGENT_PROFILE fish\necho starting fish\n" },
    { "/usr/bin/xonsh", ".xonshrc", "$PATH.insert(0, $HOME + '/.local/bin')\n$FAKE_AGENT_PROFILE = 'xonsh'\nprint('starting xonsh')\n" },
};

TEST(AgentLaunch, EveryArgumentAndTheProfilesEnvironmentReachTheAgentUnderEachLoginShell)
{
    const QByteArray token(64, 'a');
    for (const LoginShellCase& c : loginShellCases) {
        // Serves as label and as the expected PROFILE value: /usr/bin/zsh gives zsh, which is what
        // its profile sets.
        const QString name = QFileInfo(c.shell).fileName();
        SCOPED_TRACE(name.toStdString());
        // A missing shell fails the test rather than being skipped, so a gap in the setup cannot
        // pass for success.
        ASSERT_TRUE(QFileInfo(c.shell).isExecutable()) << "scripts/bootstrap installs the login shells";
        const QString home = homeWithProfile(c, QStringLiteral("launch-") + name);
        // The folder name has a space, both quotes, a semicolon and a literal $HOME. The recorded
        // PWD shows whether it came through unchanged.
        const QString project = home + QStringLiteral("/my agents/it's \"here\"; $HOME");
        QDir().mkpath(project);
        const QString output = home + QStringLiteral("/args");
        AgentCommandConfig config;
        config.workingDirectory = SessionConfig::directoryUrl(project);
        config.resumeSessionId = QStringLiteral("ses_Ab-9_z");
        config.systemPrompt = trickyPrompt;
        // Neither this file nor the next is created. They are passed as text, to show that $(id)
        // and the backquotes in a path are not run.
        config.settingsPath = project + QStringLiteral("/settings 'it' $(id).json");
        config.mcpConfigPath = project + QStringLiteral("/mcp $(id) `id` ; x.json");
        config.permissionMode = AgentPermissionMode::AcceptEdits;
        config.environment.sessionId = QUuid::createUuid();
        config.environment.hookToken = token;
        useHome(config.environment, c.shell, home);
        config.environment.base.insert(QStringLiteral("FAKE_AGENT_OUT"), output);
        config.environment.base.insert(QStringLiteral("FAKE_AGENT_EXIT"), QStringLiteral("0"));

        // The whole list is compared in order, so an extra, missing or split argument fails. The
        // last four entries are the environment, and PROFILE can only be right if the login
        // profile was run.
        const QStringList expected = QStringList { QStringLiteral("--resume"), QStringLiteral("ses_Ab-9_z"),
                                                   QStringLiteral("--append-system-prompt"), trickyPrompt,
                                                   QStringLiteral("--settings"), *config.settingsPath,
                                                   QStringLiteral("--mcp-config"), *config.mcpConfigPath,
                                                   QStringLiteral("--permission-mode"), QStringLiteral("acceptEdits") }
            + QStringList { QStringLiteral("SESSION=") + upperUuidText(config.environment.sessionId),
                            QStringLiteral("TOKEN=") + QString::fromLatin1(token), QStringLiteral("PWD=") + project,
                            QStringLiteral("PROFILE=") + name };
        EXPECT_EQ(runAndRecord(config.launchSpec(), output), expected);
    }
}

// A shell that cannot run POSIX scripts is asked for its environment once; a shell that gives
// none, or takes too long, still lets the agent start, with the application's own environment.
TEST(AgentLaunch, TheLoginEnvironmentIsReadOnceAndItsAbsenceDoesNotStopTheAgent)
{
    // The profile adds a line to a file on each run, so the file counts how often the shell was
    // asked.
    const LoginShellCase fish { "/usr/bin/fish", ".config/fish/config.fish",
                                "set -gx PATH $HOME/.local/bin $PATH\necho read >> $HOME/reads\n" };
    const QString home = homeWithProfile(fish, QStringLiteral("once"));
    AgentCommandConfig config;
    config.workingDirectory = SessionConfig::directoryUrl(home);
    useHome(config.environment, fish.shell, home);
    const LaunchSpec first = config.launchSpec();
    // Changed between the two launches to show that the arguments are made anew while the
    // environment is kept.
    config.resumeSessionId = QStringLiteral("ses_2");
    const LaunchSpec second = config.launchSpec();
    // The name stays bare, to be looked up on the PATH that the login shell gave.
    EXPECT_EQ(first.executable, QStringLiteral("claude"));
    EXPECT_EQ(second.arguments.mid(0, 2), (QStringList { QStringLiteral("--resume"), QStringLiteral("ses_2") }));
    EXPECT_TRUE(first.environment->value(QStringLiteral("PATH")).startsWith(home + QStringLiteral("/.local/bin")));
    EXPECT_EQ(second.environment->value(QStringLiteral("PATH")), first.environment->value(QStringLiteral("PATH")));
    EXPECT_FALSE(first.environment->contains(QStringLiteral("ZELVIO_LOGIN_ENVIRONMENT")));
    QFile reads(home + QStringLiteral("/reads"));
    ASSERT_TRUE(reads.open(QIODevice::ReadOnly));
    // Exactly one line for two launches. A second run of the profile would leave "read" twice.
    EXPECT_EQ(reads.readAll(), QByteArray("read\n"));

    // A shell of fish's family that ends without a word.
    const QString mute = home + QStringLiteral("/mute/fish");
    QDir().mkpath(QFileInfo(mute).path());
    QFile script(mute);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The file name fish puts it on the same road as the real one, but it ends with code 1 and
    // prints nothing.
    script.write("#!/bin/sh\nexit 1\n");
    // Closed before it is run: the text must be on disk, and Linux refuses to execute a file still
    // open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString output = home + QStringLiteral("/args");
    // Another shell path, so the environment read from the real fish does not answer for this one.
    config.environment.base.insert(QStringLiteral("SHELL"), mute);
    // No profile will add the agent's folder this time, so the application's own PATH has to hold
    // it.
    config.environment.base.insert(QStringLiteral("PATH"), home + QStringLiteral("/.local/bin:/usr/bin:/bin"));
    config.environment.base.insert(QStringLiteral("FAKE_AGENT_OUT"), output);
    config.environment.base.insert(QStringLiteral("FAKE_AGENT_EXIT"), QStringLiteral("0"));
    const LaunchSpec spec = config.launchSpec();
    EXPECT_EQ(spec.executable, QStringLiteral("claude"));
    // Equal to the base PATH, so the launch fell back to the application's environment.
    EXPECT_EQ(spec.environment->value(QStringLiteral("PATH")), config.environment.base.value(QStringLiteral("PATH")));

    // A profile that never ends is given up on after the time allowed.
    const QString stuck = home + QStringLiteral("/bin/stuck-shell");
    QDir().mkpath(QFileInfo(stuck).path());
    QFile stuckScript(stuck);
    ASSERT_TRUE(stuckScript.open(QIODevice::WriteOnly));
    // The exec turns the script into sleep itself, so there is one process to end and no child of
    // it left behind.
    stuckScript.write("#!/bin/sh\nexec sleep 600\n");
    stuckScript.close();
    stuckScript.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Called directly to pass a limit of 100 ms. The result is empty, as for a shell that gives
    // nothing.
    EXPECT_FALSE(loginShellEnvironment(stuck, config.environment.base, 100));
    // Runs the spec made with the mute shell, which shows that the agent really starts without a
    // login environment.
    const QStringList received = runAndRecord(spec, output);
    ASSERT_GE(received.size(), 2);
    EXPECT_EQ(received.mid(0, 2), (QStringList { QStringLiteral("--resume"), QStringLiteral("ses_2") }));
}

TEST(AgentLaunch, ShellLaunchAndTheLoginShellFallback)
{
    SessionEnvironment environment;
    environment.base.insert(QStringLiteral("SHELL"), QStringLiteral("/bin/sh"));
    // The trailing slash of /tmp/ is dropped, so the working directory below is /tmp.
    const LaunchSpec spec = AgentCommandConfig::shellLaunchSpec(SessionConfig::directoryUrl(QStringLiteral("/tmp/")), environment);
    EXPECT_EQ(spec.executable, QStringLiteral("/bin/sh"));
    EXPECT_EQ(spec.arguments, (QStringList { QStringLiteral("-l"), QStringLiteral("-i") }));
    EXPECT_EQ(spec.workingDirectory, QStringLiteral("/tmp"));
    EXPECT_EQ(spec.environment->value(QStringLiteral("ZELVIO_SESSION_ID")), upperUuidText(environment.sessionId));
    // No token was set, and the variable is left out rather than passed empty.
    EXPECT_FALSE(spec.environment->contains(QStringLiteral("ZELVIO_HOOK_TOKEN")));

    // Without SHELL there must still be a shell to start, so the fallback is only required to name
    // an executable file.
    environment.base.remove(QStringLiteral("SHELL"));
    const QFileInfo shell(environment.loginShell());
    EXPECT_TRUE(shell.isExecutable()) << qPrintable(shell.filePath());
}

} // namespace
