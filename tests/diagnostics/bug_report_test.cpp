/*
 * Builds bug reports from live state machines and a raw event log, then checks the text and the
 * file it is written to. The fixture's sources() bundles both adapters, a session id and the log;
 * generateBugReport and captureSummaryLines read from that bundle, and a test changes single
 * fields to set an environment, a microphone problem or a capture start. The file tests work on
 * the real private folder below XDG_RUNTIME_DIR and check permissions, naming and replacement. One
 * of them deletes that folder and puts a link in its place, and has to remove the link again.
 */
#include "core/raw_event_logger.h"
#include "diagnostics/bug_report.h"
#include "diagnostics/bug_report_file.h"
#include "diagnostics_test_support.h"
#include "state/app_state.h"
#include "statemachines/session_machine_adapter.h"
#include "statemachines/voice_conversation_adapter.h"
#include "test_printers.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace zelvio;
using test::withoutTimes;

namespace {

// Holds the adapters and the log that a report reads. The adapters keep a pointer to appState, so
// it is declared before them and destroyed after them.
class BugReportTest : public testing::Test {
protected:
    // Without an id the report has no machines to read and covers the raw events alone. The bundle
    // holds plain pointers into the fixture, so it must not outlive the test.
    BugReportSources sources(std::optional<QUuid> id)
    {
        return BugReportSources { &voiceAdapter, &sessionAdapter, id, &log, std::nullopt, {}, {} };
    }

    AppState appState;
    VoiceConversationAdapter voiceAdapter { &appState };
    SessionMachineAdapter sessionAdapter { &appState };
    RawEventLogger log;
    QUuid sessionId = QUuid::createUuid();
};

// Uses lstat so that a link reports itself and not its target. The structure starts zeroed, so a
// path that does not exist gives mode 0 and fails the comparisons. The mask keeps the setuid,
// setgid and sticky bits, which means that an unexpected special bit fails them too.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 07777;
}

} // namespace

TEST_F(BugReportTest, ReportMergesBothMachinesAndTheRawLogIntoOneTimeline)
{
    VoiceConversationController* voice = voiceAdapter.controller(sessionId);
    voice->setEnabled(true);
    // Moves the voice machine from inactive to initializing. The speech event that follows has no
    // transition in that state, so it is recorded as ignored; both appear in the timeline. With
    // two session transitions and two raw events that makes the six entries expected below.
    voice->send(VoiceConversationEvent::UserActivatedVoice {});
    voice->send(VoiceConversationEvent::SpeechStarted {});
    SessionController* session = sessionAdapter.controller(sessionId);
    session->start();
    session->connected(QStringLiteral("agent-7"));
    // Empty content gives a single line in the timeline. The two-line content of the next event is
    // indented on its first line only, and the expected text spells that out.
    log.log(RawEvent::EventSource::claudeCode, QStringLiteral("SessionStart"), QString());
    log.log(RawEvent::EventSource::openCode, QStringLiteral("message.updated"), QStringLiteral("a\nb"));

    BugReportSources all = sources(sessionId);
    // Passed in explicitly so that the "Generated" line can be compared to the millisecond.
    const QDateTime now = QDateTime::currentDateTime();
    const QString report = generateBugReport(all, now);
    EXPECT_TRUE(report.startsWith("# Zelvio Bug Report\nGenerated: " + now.toString("yyyy-MM-dd HH:mm:ss.zzz") + "\n"));
    EXPECT_TRUE(report.endsWith('\n'));

    // Timestamps decide the order; within one millisecond the kinds keep their order, so
    // compare the lines as a set plus the order the clock allows.
    const QString body = withoutTimes(report.section("## Current State\n", 1));
    EXPECT_TRUE(body.startsWith("Voice FSM: initializing | mic: on | speaker: on\n"
                                "Session FSM: ready | agent: agent-7\n\n## Timeline (6 events)\n"))
        << body.toStdString();
    // Looks for each line without regard to its position, since events logged within the same
    // millisecond leave no fixed order between the sources.
    for (const char* line : { "[T] [VOICE] inactive \u2192 initializing [user.activate] fx: initServices\n",
                              "[T] [VOICE:ignored] [initializing] svc.speechStart\n",
                              "[T] [SESSION] disconnected \u2192 starting [startSession]\n",
                              "[T] [SESSION] starting \u2192 ready [connected(agent-7)]\n",
                              "[T] [RAW:Claude] SessionStart\n",
                              "[T] [RAW:OpenCode] message.updated\n    a\nb\n" })
        EXPECT_TRUE(body.contains(QString::fromUtf8(line))) << line << "\n" << body.toStdString();
}

TEST_F(BugReportTest, ReportNamesTheEnvironmentAndAMicrophoneThatDoesNotRecord)
{
    voiceAdapter.controller(sessionId)->setEnabled(true);
    BugReportSources withEnvironment = sources(sessionId);
    // The environment is a function that returns finished lines, and the report copies them in
    // order under their own heading. Without it, the section is absent.
    withEnvironment.environment = [] { return QStringList { "App: Zelvio 0.1.0", "OS: Debian 12", "Claude Code: 2.1.351" }; };
    // A reported problem replaces the mute state: the microphone is enabled here, yet the report
    // must not say "mic: on". An empty optional means that there is no problem.
    withEnvironment.microphoneProblem = []() -> std::optional<QString> { return QStringLiteral("no input device"); };
    const QString report = generateBugReport(withEnvironment);
    EXPECT_TRUE(report.contains("\n## Environment\nApp: Zelvio 0.1.0\nOS: Debian 12\nClaude Code: 2.1.351\n\n## Current State\n"))
        << report.toStdString();
    EXPECT_TRUE(report.contains("| mic: unavailable (no input device) |")) << report.toStdString();
    EXPECT_FALSE(report.contains("mic: on"));

    // A recording microphone reads as its mute state.
    withEnvironment.microphoneProblem = [] { return std::optional<QString>(); };
    EXPECT_TRUE(generateBugReport(withEnvironment).contains("| mic: on |"));
}

TEST_F(BugReportTest, CaptureWindowStartsAtTheCaptureAndCountsWhatFollows)
{
    log.log(RawEvent::EventSource::claudeCode, QStringLiteral("Before"), QString());
    BugReportSources windowed = sources(std::nullopt);
    // Starting one millisecond after the event puts it just outside the window. Taking the event's
    // own timestamp as the base keeps the test independent of how fast it runs.
    windowed.captureStart = log.events().first().timestamp.addMSecs(1);
    EXPECT_EQ(captureSummaryLines(windowed), QStringList { "Raw Events: 0" });
    // The start also serves as the report time, so the window has no length and the timeline holds
    // 0 events.
    EXPECT_TRUE(generateBugReport(windowed, *windowed.captureStart).endsWith("\n## Timeline (0 events)\n"));

    windowed.captureStart = log.events().first().timestamp;   // equal counts as inside
    EXPECT_EQ(captureSummaryLines(windowed), QStringList { "Raw Events: 1" });
}

TEST_F(BugReportTest, WithoutASessionOnlyTheRawEventsAreReported)
{
    log.log(RawEvent::EventSource::system, QStringLiteral("Ping"), QString());
    const QString report = generateBugReport(sources(std::nullopt));
    EXPECT_FALSE(report.contains("Voice FSM:"));
    EXPECT_FALSE(report.contains("Session FSM:"));
    // The heading stays although nothing follows it, so the layout of the report is the same with
    // and without a session.
    EXPECT_TRUE(report.contains("## Current State\n\n## Timeline (1 events)\n"));
    EXPECT_EQ(captureSummaryLines(sources(std::nullopt)), QStringList { "Raw Events: 1" });
}

TEST_F(BugReportTest, SessionControllerIsOnlyLookedUpWhileTheVoiceOneIsCreated)
{
    // Asking for the summary creates the voice controller, which is why a line with 0 transitions
    // appears. The session adapter is only asked for an existing controller, and since there is
    // none, its line is left out.
    const QStringList lines = captureSummaryLines(sources(sessionId));
    EXPECT_EQ(lines, (QStringList { "Voice FSM: 0 transitions", "Raw Events: 0" }));
    EXPECT_NE(voiceAdapter.existingController(sessionId), nullptr);
    EXPECT_EQ(sessionAdapter.existingController(sessionId), nullptr);
}

TEST_F(BugReportTest, DurationCutsTheFraction)
{
    BugReportSources timed = sources(std::nullopt);
    const QDateTime start = QDateTime::currentDateTime();
    timed.captureStart = start;
    // 59900 ms are 59.9 seconds and must read as 59s, not be rounded up to 60s.
    EXPECT_TRUE(generateBugReport(timed, start.addMSecs(59900)).contains("\nCapture duration: 59s\n"));
}

TEST(BugReportFile, IsWrittenPrivatelyAndReplacesOneOfTheSameSecond)
{
    const std::optional<QString> folder = privateBugReportFolder();
    ASSERT_TRUE(folder);
    // Both the report folder and its parent must be closed to other users, since an open parent
    // would let them rename or replace what lies inside.
    EXPECT_EQ(modeOf(*folder), 0700u);
    EXPECT_EQ(modeOf(QFileInfo(*folder).absolutePath()), 0700u);

    // A fixed moment gives both writes the same file name, because the name carries only whole
    // seconds.
    const QDateTime moment(QDate(2025, 3, 1), QTime(14, 2, 7));
    const std::optional<QString> first = writeBugReportFile(QStringLiteral("one\n"), *folder, moment);
    ASSERT_TRUE(first);
    EXPECT_EQ(QFileInfo(*first).fileName(), "Zelvio-BugReport-20250301-140207.txt");
    EXPECT_EQ(modeOf(*first), 0600u);
    const std::optional<QString> second = writeBugReportFile(QString::fromUtf8("zwei \u00fc\n"), *folder, moment);
    // The second write returns the same path, and the content read back below is that of the
    // second report. The umlaut shows that the text is stored as UTF-8.
    ASSERT_EQ(second, first);
    QFile file(*second);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()), QString::fromUtf8("zwei \u00fc\n"));
    // Nothing but the report is left behind.
    EXPECT_EQ(QDir(*folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(BugReportFile, RefusesFoldersItCannotTrust)
{
    // A folder that cannot be written to: no file, no path.
    EXPECT_FALSE(writeBugReportFile(QStringLiteral("x"), test::makeTempDir() + QStringLiteral("/gone")));

    // A planted link where the private folder belongs is never followed.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An empty variable would turn the removal below into one of "/zelvio" at the root of the file
    // system, so the test stops here first.
    ASSERT_FALSE(runtime.isEmpty());
    const QString elsewhere = test::makeTempDir(QStringLiteral("elsewhere"));
    // A link cannot be created where something already exists, and an earlier test may have left
    // the real folder there.
    QDir(runtime + QStringLiteral("/zelvio")).removeRecursively();
    ASSERT_TRUE(QFile::link(elsewhere, runtime + QStringLiteral("/zelvio")));
    EXPECT_FALSE(privateBugReportFolder());
    // The refusal alone is not enough: nothing may have been created in the link's target either.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    // Removes the link and not its target. Later calls in this process need the path free again,
    // which the next check shows by creating the real folder.
    QFile::remove(runtime + QStringLiteral("/zelvio"));
    EXPECT_TRUE(privateBugReportFolder());
}
