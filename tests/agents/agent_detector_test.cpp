// Agent detection against stand-in "claude" and "opencode" programs placed where users'
// installers put them, in a temporary home folder.

#include "agents/agent_detector.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace std::chrono_literals;

namespace {

// Creates the parent folders, writes a shell script and returns the path, so callers can compare
// it with what the detector reports. Without `executable` the file exists but lacks the execute
// bit.
QString writeProgram(const QString& path, const QByteArray& script, bool executable = true)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + script);
    file.close();
    QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        permissions |= QFile::ExeOwner;
    file.setPermissions(permissions);
    return path;
}

class AgentDetectorTest : public ::testing::Test {
protected:
    AgentDetectorConfig config()
    {
        AgentDetectorConfig result;
        result.homeDir = home;
        // Own system and PATH folders keep agents installed on the test machine out of the
        // results. The short probe limit ends the hanging script case quickly.
        result.systemFolders = { system };
        result.pathFolders = QStringList {};
        result.probeTimeout = 300ms;
        return result;
    }

    // Runs one detection to its end. Straight after the call the detector must be busy with its
    // list still empty; the 10 s wait leaves ample room for a probe that runs into the 300 ms
    // limit.
    QList<DetectedAgent> detect(AgentDetector& detector)
    {
        bool done = false;
        detector.detectAgents([&] { done = true; });
        EXPECT_TRUE(detector.isDetecting());
        EXPECT_TRUE(detector.installedAgents().isEmpty());
        EXPECT_TRUE(test::waitFor([&] { return done; }, 10000));
        EXPECT_FALSE(detector.isDetecting());
        return detector.installedAgents();
    }

    QString home = test::makeTempDir(QStringLiteral("detect-home"));
    QString system = test::makeTempDir(QStringLiteral("detect-system"));
};

TEST_F(AgentDetectorTest, FindsBothAgentsInTheUsersFoldersWithTheirVersions)
{
    const QString claude = writeProgram(home + QStringLiteral("/.local/bin/claude"),
                                        "echo '2.0.14 (Claude Code)'; echo 'second line'\n");
    // Must lose to the copy in ~/.local/bin; if this one were probed, the version would read
    // "system".
    writeProgram(system + QStringLiteral("/claude"), "echo system\n");
    // A file without the execute bit must be passed over, so the search goes on to the nvm
    // folders.
    writeProgram(home + QStringLiteral("/.npm-global/bin/opencode"), "echo not executable\n", false);
    // The empty v9.0.0 folder must not stop the search, and v22.12.0 must win over v18.2.0, whose
    // program prints "old".
    QDir().mkpath(home + QStringLiteral("/.nvm/versions/node/v9.0.0/bin"));
    writeProgram(home + QStringLiteral("/.nvm/versions/node/v18.2.0/bin/opencode"), "echo old\n");
    const QString opencode = writeProgram(home + QStringLiteral("/.nvm/versions/node/v22.12.0/bin/opencode"),
                                          "printf '\\n  1.18.33  \\n\\n'\n");

    AgentDetector detector(config());
    // Sessions restored at start launch before any detection ends: the program is named all the same.
    EXPECT_EQ(detector.executablePath(AgentProviderType::ClaudeCode), claude);
    QSignalSpy detecting(&detector, &AgentDetector::isDetectingChanged);
    const QList<DetectedAgent> agents = detect(detector);

    ASSERT_EQ(agents.size(), 2);
    EXPECT_EQ(agents[0], (DetectedAgent { AgentProviderType::ClaudeCode, AgentProviderType::ClaudeCode, claude,
                                          QStringLiteral("2.0.14 (Claude Code)") }));
    EXPECT_EQ(agents[1], (DetectedAgent { AgentProviderType::OpenCode, AgentProviderType::OpenCode, opencode,
                                          QStringLiteral("1.18.33") }));
    EXPECT_EQ(detector.executablePath(AgentProviderType::OpenCode), opencode);
    // One change when the detection starts and one when it ends.
    EXPECT_EQ(detecting.count(), 2);
}

TEST_F(AgentDetectorTest, AVersionQueryThatFailsOrHangsLeavesTheAgentWithoutVersion)
{
    struct Case {
        const char* name;
        QByteArray script;
    };
    // The version is lost in four ways: exit code 3 after a usable line, white space alone, bytes
    // that are not valid UTF-8, and a run longer than the probe limit. The agent must still be
    // listed with its path.
    const Case cases[] = {
        { "fails", "echo 1.0; exit 3\n" },
        { "prints only blanks", "printf '  \\n\\t\\n'\n" },
        { "prints no UTF-8", "printf '\\377\\376 1.0\\n'\n" },
        { "never ends", "exec sleep 30\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = writeProgram(system + QStringLiteral("/claude"), c.script);
        AgentDetector detector(config());
        const QList<DetectedAgent> agents = detect(detector);
        ASSERT_EQ(agents.size(), 1);
        EXPECT_EQ(agents[0].path, path);
        EXPECT_FALSE(agents[0].version.has_value()) << qPrintable(*agents[0].version);
    }
}

TEST_F(AgentDetectorTest, NothingInstalledGivesAnEmptyList)
{
    AgentDetector detector(config());
    EXPECT_TRUE(detect(detector).isEmpty());

    // The same detector runs again, so a program installed after the first detection has to be
    // found.
    writeProgram(system + QStringLiteral("/opencode"), "echo 1\n");
    const QList<DetectedAgent> agents = detect(detector);
    ASSERT_EQ(agents.size(), 1);
    EXPECT_EQ(agents[0].type, AgentProviderType::OpenCode);
}

TEST(AgentDetectorFolders, UsualLinuxPlacesAreSearchedInOrder)
{
    // systemFolders keeps its default, so the expected list also pins the built-in system places.
    // The home folders come first and the PATH folder last.
    AgentDetectorConfig config;
    config.homeDir = QStringLiteral("/h");
    config.pathFolders = QStringList { QStringLiteral("/p") };
    const QStringList folders = AgentDetector::candidateFolders(config);
    EXPECT_EQ(folders, (QStringList { QStringLiteral("/h/.local/bin"), QStringLiteral("/h/.opencode/bin"),
                                      QStringLiteral("/h/.npm-global/bin"), QStringLiteral("/h/.bun/bin"),
                                      QStringLiteral("/usr/local/bin"), QStringLiteral("/opt/homebrew/bin"),
                                      QStringLiteral("/usr/bin"), QStringLiteral("/p") }));
}

} // namespace
