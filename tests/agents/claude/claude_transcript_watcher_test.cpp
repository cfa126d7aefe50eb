/*
 * Drives ClaudeTranscriptWatcher against real files and collects its callbacks as strings in
 * reports. Each test starts the watcher on a path, changes the file through append() or QFile, and
 * waits until enough reports have come in. Some tests call readNewLines() or retryWatching()
 * themselves, to fix where one read or retry series ends instead of relying on timers. An
 * assistant line gives a usage report and then a text report, so most waits count two per line.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

#include "agents/claude/claude_transcript_watcher.h"
#include "test_support.h"

using namespace zelvio;
using namespace zelvio::test;

namespace {

// The watcher's clock stands still here. Lines stamped earlier are old history to it, while the
// default stamp of assistantLine() is five seconds later and passes.
const QDateTime startTime = QDateTime::fromString("2030-01-01T10:00:00.000Z", Qt::ISODateWithMs);

// The text goes into the JSON as it is, so it must not contain quotes, backslashes or line breaks.
QByteArray assistantLine(const QString& text, const char* stamp = "2030-01-01T10:00:05.000Z")
{
    return R"({"type":"assistant","timestamp":")" + QByteArray(stamp) + R"(","message":{"role":"assistant","model":"m","content":[{"type":"text","text":")"
        + text.toUtf8() + R"("}],"usage":{"input_tokens":3,"output_tokens":4}}})" + "\n";
}

// Creates the file if it is missing, and closes it on return so the bytes are on disk for the next
// read. A failed ASSERT leaves this helper but not the test that called it.
void append(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write(bytes);
}

// A real transcript file in a temporary folder, followed by a watcher whose clock and
// delays are the test's.
class TranscriptWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = makeTempDir(QStringLiteral("transcripts"));
        path = folder + QStringLiteral("/session.jsonl");
        ClaudeTranscriptWatcherConfig config;
        // Short delays keep the tests quick; the tests that build their own config set just the
        // values they depend on.
        config.reconnectDelayMs = 20;
        config.retryIntervalMs = 20;
        config.clock = [] { return startTime; };
        watcher = std::make_unique<ClaudeTranscriptWatcher>(config);
        watcher->onAssistantMessage = [this](const QString& text, const std::optional<QDateTime>&) { reports << "text:" + text; };
        watcher->onUsageUpdate = [this](qint64 in, qint64 out, qint64, qint64, qint64, const std::optional<QString>& model) {
            reports << QStringLiteral("usage:%1/%2/%3").arg(in).arg(out).arg(model.value_or("none"));
        };
    }

    // Waits for at least this many reports, so the comparison that follows also catches any
    // surplus that has arrived.
    bool waitForReports(int count) { return waitFor([&] { return reports.size() >= count; }); }

    QString folder, path;
    std::unique_ptr<ClaudeTranscriptWatcher> watcher;
    QStringList reports;
};

} // namespace

TEST_F(TranscriptWatcherTest, ReportsOnlyWhatIsAppendedAfterTheStart)
{
    // Its stamp is later than the start, so only the read position, set at the end of an existing
    // file, can keep this line out.
    append(path, assistantLine("earlier turn"));
    watcher->start(path);
    append(path, assistantLine("hello"));
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports, (QStringList { "usage:3/4/m", "text:hello" }));
}

TEST_F(TranscriptWatcherTest, LineAndCharacterSplitAcrossWritesAreDecodedWhole)
{
    append(path, {});   // open from the start, so each read below reads what was written
    watcher->start(path);
    const QByteArray line = assistantLine(QStringLiteral("listo ✅ done"));
    // The first write ends after the byte e2 and the next begins with 9c 85. Decoded separately,
    // the two pieces would turn into replacement characters.
    const qsizetype cut = line.indexOf("\xe2\x9c\x85") + 1;   // inside the three bytes of ✅
    append(path, line.left(cut));
    watcher->readNewLines();   // the fragment is read now, and must be kept
    EXPECT_TRUE(reports.isEmpty());
    append(path, line.mid(cut) + assistantLine("second"));
    ASSERT_TRUE(waitForReports(4));
    EXPECT_EQ(reports, (QStringList { "usage:3/4/m", QStringLiteral("text:listo ✅ done"), "usage:3/4/m", "text:second" }));
}

TEST_F(TranscriptWatcherTest, DeletedAndRecreatedFileIsFollowedAgain)
{
    // Back at once, before the reconnect looks; or later, once it waits for the file.
    for (bool isBackLater : { false, true }) {
        // The same watcher is started again on the second pass, so the reports of the first must
        // go.
        reports.clear();
        QFile::remove(path);
        append(path, {});
        watcher->start(path);
        QFile::remove(path);
        if (isBackLater)
            ASSERT_TRUE(waitFor([&] { return watcher->isWaitingForFileCreation(); }));
        // A recreated file is read from its beginning, where the position no longer hides old
        // lines. The first line is dropped because its stamp is one second before midnight, ahead
        // of the start.
        append(path, assistantLine("before the watch", "2029-12-31T23:59:59.000Z") + assistantLine("new file"));
        ASSERT_TRUE(waitForReports(2)) << isBackLater;
        EXPECT_EQ(reports, (QStringList { "usage:3/4/m", "text:new file" })) << isBackLater;
    }
}

TEST_F(TranscriptWatcherTest, FileCreatedLateIsReadFromItsStart)
{
    watcher->start(path);
    EXPECT_TRUE(watcher->isWaitingForFileCreation());
    // Longer than the 20 ms retry interval, so the watcher has time to look and find nothing
    // before the file appears.
    QTest::qWait(30);
    append(path, assistantLine("first"));
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports.last(), "text:first");
    EXPECT_FALSE(watcher->isWaitingForFileCreation());
}

TEST_F(TranscriptWatcherTest, RetriesFindAFileInAFolderThatDidNotExist)
{
    // One look per series: a series is over when retryWatching() returns, whatever the
    // machine's load does to timers.
    ClaudeTranscriptWatcherConfig config;
    config.maxRetryAttempts = 1;
    config.clock = [] { return startTime; };
    // Replaces the watcher made in SetUp(), so the callbacks have to be set again.
    watcher = std::make_unique<ClaudeTranscriptWatcher>(config);
    watcher->onAssistantMessage = [this](const QString& text, const std::optional<QDateTime>&) { reports << "text:" + text; };
    watcher->onUsageUpdate = [this](qint64, qint64, qint64, qint64, qint64, const std::optional<QString>&) { reports << "usage"; };
    const QString late = folder + QStringLiteral("/later/session.jsonl");
    watcher->start(late);
    watcher->retryWatching(1);
    EXPECT_TRUE(watcher->isWaitingForFileCreation());
    QDir().mkpath(folder + "/later");
    append(late, assistantLine("found"));
    // Runs the event loop long enough for a leftover timer or folder watch to show itself.
    QTest::qWait(50);
    EXPECT_TRUE(reports.isEmpty()) << "no series is running";

    watcher->retryWatching(1);   // a new series, as on the next prompt
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports.last(), "text:found");
}

TEST_F(TranscriptWatcherTest, TruncatedFileIsReadAgainFromItsStart)
{
    // The file does not exist yet, so it is read from its start once it appears.
    watcher->start(path);
    append(path, assistantLine("a long first reply that makes the file long"));
    ASSERT_TRUE(waitForReports(2));
    reports.clear();

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Shorter than the first content, which leaves the old read position beyond the end of the
    // file.
    file.write(assistantLine("short"));
    file.close();
    // Reads that find nothing make the watcher look at the file; then it starts over.
    for (int i = 0; i < 3; ++i)
        watcher->readNewLines();
    ASSERT_TRUE(waitForReports(2));
    EXPECT_EQ(reports, (QStringList { "usage:3/4/m", "text:short" }));
}

TEST_F(TranscriptWatcherTest, StopEndsReportsAndACallbackMayStopTheWatcher)
{
    watcher->onAssistantMessage = [this](const QString& text, const std::optional<QDateTime>&) {
        reports << "text:" + text;
        watcher->stop();
    };
    watcher->start(path);
    // One write, so both lines are at hand when the callback for the first one stops the watcher.
    append(path, assistantLine("one") + assistantLine("two"));
    ASSERT_TRUE(waitForReports(2));
    // The read that stopped the watcher has returned: the rest of its lines are dropped.
    EXPECT_EQ(reports, (QStringList { "usage:3/4/m", "text:one" }));
    EXPECT_FALSE(watcher->transcriptPath());
    // Neither a direct read nor a notification still in the event queue may report anything after
    // stop().
    append(path, assistantLine("three"));
    watcher->readNewLines();
    QCoreApplication::processEvents();
    EXPECT_EQ(reports.size(), 2);
}

TEST_F(TranscriptWatcherTest, OverlongLineIsDroppedWithoutHoldingItsBytes)
{
    ClaudeTranscriptWatcherConfig config;
    // The first write has 600 characters of text and 185 bytes of JSON around them, 785 in all and
    // within the limit. The second brings the open line to 1385 and over it.
    config.maxLineBytes = 1024;
    config.clock = [] { return startTime; };
    watcher = std::make_unique<ClaudeTranscriptWatcher>(config);
    watcher->onAssistantMessage = [this](const QString& text, const std::optional<QDateTime>&) { reports << "text:" + text; };
    append(path, {});
    watcher->start(path);
    // Three writes, each read on its own.
    append(path, assistantLine(QString(600, QLatin1Char('x'))).chopped(1));
    watcher->readNewLines();
    append(path, QByteArray(600, 'y'));
    watcher->readNewLines();
    // Dropping ends at the newline of the long line, and the line after it is parsed as usual. It
    // gives one report, because this watcher has no usage callback.
    append(path, "tail of the long line\n" + assistantLine("after"));
    ASSERT_TRUE(waitForReports(1));
    EXPECT_EQ(reports, QStringList { "text:after" });
}
