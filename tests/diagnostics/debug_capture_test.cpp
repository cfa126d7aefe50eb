/*
 * Drives DebugCapture the way its panel does: shown or hidden, capture started and stopped, report
 * copied or dismissed. Two states of the log are watched separately, isActive for logging while
 * the panel is visible and isCapturing for a running capture. Stopping writes a report file into
 * the folder that the provider returns and offers it until it is dismissed. A running capture
 * keeps logging on while the panel is hidden, and it still writes its report when the object is
 * destroyed.
 */
#include "core/raw_event_logger.h"
#include "diagnostics/debug_capture.h"
#include "state/app_state.h"
#include "statemachines/session_machine_adapter.h"
#include "statemachines/voice_conversation_adapter.h"
#include "test_printers.h"
#include "test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// capture is the last member and so is destroyed first. That order matters because a capture still
// running at that point writes its report, and it needs the log, the adapters and the folder for
// that.
class DebugCaptureTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The lambda reads folder at the moment of the call, so a test can change or reset it
        // after setup and the next report follows.
        capture.setReportFolderProvider([this]() -> std::optional<QString> { return folder; });
    }

    AppState appState;
    VoiceConversationAdapter voiceAdapter { &appState };
    SessionMachineAdapter sessionAdapter { &appState };
    RawEventLogger log;
    QUuid sessionId = QUuid::createUuid();
    std::optional<QString> folder = test::makeTempDir(QStringLiteral("reports"));
    DebugCapture capture { BugReportSources { &voiceAdapter, &sessionAdapter, sessionId, &log, std::nullopt, {}, {} } };
};

} // namespace

TEST_F(DebugCaptureTest, ShowingThePanelRecordsAndHidingItStops)
{
    // Visibility alone switches logging on and off as long as no capture is running; no report is
    // involved.
    capture.panelShown();
    EXPECT_TRUE(log.isActive());
    capture.panelHidden();
    EXPECT_FALSE(log.isActive());
}

TEST_F(DebugCaptureTest, StopWritesTheReportOfTheCaptureAndOffersIt)
{
    capture.panelShown();
    capture.startCapture();
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_TRUE(log.isCapturing());
    log.log(RawEvent::EventSource::claudeCode, QStringLiteral("PreToolUse"), QStringLiteral("{}"));

    capture.stopCapture();
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_FALSE(log.isCapturing());
    EXPECT_TRUE(log.isActive());   // stopping leaves logging as it was
    ASSERT_TRUE(capture.isShowingReport());
    ASSERT_TRUE(capture.reportPath());
    // Only the start of the name is checked, because the rest depends on the time of the stop.
    EXPECT_TRUE(capture.reportPath()->startsWith(*folder + "/Zelvio-BugReport-"));
    const std::optional<QString> text = capture.reportText();
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->startsWith("# Zelvio Bug Report\n"));
    EXPECT_TRUE(text->contains("] [RAW:Claude] PreToolUse\n    {}\n"));
    // The summary still counts the event after the capture has ended, so the report box can show
    // what was recorded.
    EXPECT_EQ(capture.summaryLines(), (QStringList { "Voice FSM: 0 transitions", "Raw Events: 1" }));

    capture.markReportCopied();
    EXPECT_TRUE(capture.isReportCopied());
    capture.startCapture();   // not offered while the report box shows
    EXPECT_FALSE(capture.isCapturing());
    // Dismissing resets the path and the copied mark together, so the next report starts without
    // the mark of the previous one.
    capture.dismissReport();
    EXPECT_FALSE(capture.isShowingReport());
    EXPECT_FALSE(capture.reportPath());
    EXPECT_FALSE(capture.isReportCopied());
}

TEST_F(DebugCaptureTest, AReportThatCannotBeWrittenLeavesThePanelIdle)
{
    // An empty folder makes the write fail. The capture must end all the same, without a report
    // box that has no file behind it.
    folder.reset();
    capture.startCapture();
    capture.stopCapture();
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_FALSE(capture.isShowingReport());
}

TEST_F(DebugCaptureTest, AReportDeletedMeanwhileCannotBeCopied)
{
    capture.startCapture();
    capture.stopCapture();
    ASSERT_TRUE(capture.reportPath());
    // The text is read from the file on request and not kept in memory, so it goes away with the
    // file.
    QFile::remove(*capture.reportPath());
    EXPECT_FALSE(capture.reportText());
}

TEST_F(DebugCaptureTest, ACaptureOutlivesThePanelLeavingTheScreenAndEndsWithItsReport)
{
    capture.panelShown();
    capture.startCapture();
    // The panel hidden, the window minimised or closed to the tray.
    capture.panelHidden();
    EXPECT_TRUE(capture.isCapturing());
    EXPECT_TRUE(log.isCapturing());
    EXPECT_TRUE(log.isActive());
    log.log(RawEvent::EventSource::claudeCode, QStringLiteral("Stop"), QStringLiteral("{}"));
    // Showing the panel again neither restarts nor ends the capture: the event logged while it was
    // hidden is still in the report.
    capture.panelShown();
    EXPECT_TRUE(capture.isCapturing());
    capture.stopCapture();
    ASSERT_TRUE(capture.reportText());
    EXPECT_TRUE(capture.reportText()->contains("] [RAW:Claude] Stop\n"));

    // A capture that goes away (its panel is closed) while running writes its report.
    const QString own = test::makeTempDir(QStringLiteral("reports"));
    {
        // A second capture on the same log, in a block of its own so that its destructor runs
        // before the checks. The folder is captured by value in the provider, which is still
        // called during destruction.
        DebugCapture running { BugReportSources { &voiceAdapter, &sessionAdapter, sessionId, &log, std::nullopt, {}, {} } };
        running.setReportFolderProvider([own]() -> std::optional<QString> { return own; });
        running.startCapture();
        log.log(RawEvent::EventSource::claudeCode, QStringLiteral("Notification"), QStringLiteral("{}"));
    }
    // The destructor has to end the capture in the log as well, since the log lives on. Exactly
    // one file in the fresh folder shows that the report was written once.
    EXPECT_FALSE(log.isCapturing());
    const QStringList reports = QDir(own).entryList({ QStringLiteral("Zelvio-BugReport-*") }, QDir::Files);
    ASSERT_EQ(reports.size(), 1);
    QFile report(own + u'/' + reports.first());
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    EXPECT_TRUE(report.readAll().contains("] [RAW:Claude] Notification\n"));
}
