/*
 * Drives the state machine debug cards, their history popover and the debug panel as real widgets,
 * and checks what a reader would see on them. Tests send events to controllers obtained from two
 * adapters over one AppState, then read the result back from child widgets found by object name.
 * An existing card's content is redrawn at a later frame, so its text is awaited after an event,
 * while swapped content, badges and borders are checked at once. The panel tests pass in their own
 * logger and a temporary report folder, and walk the capture area from idle through capturing to a
 * report.
 */
#include "core/raw_event_logger.h"
#include "diagnostics/debug_capture.h"
#include "diagnostics/views/debug_panel_view.h"
#include "diagnostics/views/diagnostic_style.h"
#include "diagnostics/views/session_fsm_debug_view.h"
#include "diagnostics/views/state_machine_content_view.h"
#include "diagnostics/views/voice_fsm_debug_view.h"
#include "l10n/l10n.h"
#include "state/app_state.h"
#include "statemachines/session_machine_adapter.h"
#include "statemachines/voice_conversation_adapter.h"
#include "redraw_wait.h"
#include "test_printers.h"
#include "test_support.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace zelvio;

namespace {

using S = SessionEvent;
using V = VoiceConversationEvent;

// An absent label gives a text such as "<missing badge>" instead of a null dereference, so a
// comparison fails with the name in its message, and polling can go on while a card is being
// rebuilt.
QString labelText(const QWidget& root, const QString& name)
{
    auto* label = root.findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

QStringList contextValues(const QWidget& root)
{
    QStringList values;
    for (QLabel* label : root.findChildren<QLabel*>(QStringLiteral("value"))) {
        // isVisibleTo asks whether the label would be visible if root were, so rows hidden on
        // their own are skipped even when the card is not on screen.
        if (label->isVisibleTo(&root))
            values << label->text();
    }
    return values;
}

// A card redraws at the next frame after its controller changed: waits for that frame.
::testing::AssertionResult shows(const QWidget& root, const QString& name, const QString& text)
{
    // The label is looked up again on every poll, because a card may replace its child widgets
    // while this waits.
    if (test::waitFor([&] { return labelText(root, name) == text; }))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << name.toStdString() << " shows " << labelText(root, name).toStdString()
                                         << ", not " << text.toStdString();
}

// appState comes first because both adapters keep its address from construction; members are
// destroyed in reverse order, so it outlives them. Widgets are locals of the test bodies and go
// before any of these.
class StateMachineCardsTest : public testing::Test {
protected:
    AppState appState;
    VoiceConversationAdapter voiceAdapter { &appState };
    SessionMachineAdapter sessionAdapter { &appState };
    // Just an id: no session is added to appState for it, and the adapters make controllers from
    // the id alone.
    QUuid sessionId = QUuid::createUuid();
};

} // namespace

TEST_F(StateMachineCardsTest, SessionCardWithoutSessionOrControllerSaysSo)
{
    // Never shown, so its texts and border have to be right as soon as the constructor returns.
    SessionFSMDebugView none(&sessionAdapter, std::nullopt);
    EXPECT_EQ(labelText(none, "badge"), "NO SESSION");
    EXPECT_EQ(labelText(none, "noControllerLabel"), "No session controller");
    // Exact comparison holds because QColor keeps alpha in 16 bits: 0.2 of 65535 is 13107 with no
    // remainder, so dividing back yields the same float.
    EXPECT_EQ(none.borderColor().alphaF(), 0.2f);

    SessionFSMDebugView unknown(&sessionAdapter, sessionId);
    unknown.show();
    EXPECT_EQ(labelText(unknown, "badge"), "ACTIVE");
    EXPECT_EQ(labelText(unknown, "noControllerLabel"), "No session controller");
    EXPECT_EQ(unknown.borderColor().blue(), 255);
    EXPECT_EQ(sessionAdapter.existingController(sessionId), nullptr);   // the card creates none

    // The controller is made later (the session's first event) and removed again.
    SessionController* controller = sessionAdapter.controller(sessionId);
    // No wait here: content appears while controller() runs, unlike the redraw of content that
    // already exists.
    ASSERT_NE(unknown.content(), nullptr) << "the card still says there is no controller";
    // Searches for the widget, not its text: a placeholder that was only hidden, or still a child
    // awaiting deleteLater, would be found.
    EXPECT_EQ(unknown.findChild<QLabel*>(QStringLiteral("noControllerLabel")), nullptr);
    controller->start();
    EXPECT_TRUE(shows(unknown, "stateName", toString(controller->state())));
    EXPECT_EQ(none.content(), nullptr) << "a card without a session stays as it is";
    // Removal is followed at once as well: content becomes null and the placeholder returns before
    // the event loop turns. Nothing below uses the controller pointer again.
    sessionAdapter.removeController(sessionId);
    EXPECT_EQ(unknown.content(), nullptr);
    EXPECT_EQ(labelText(unknown, "noControllerLabel"), "No session controller");
}

TEST_F(StateMachineCardsTest, SessionCardFollowsItsControllerLive)
{
    // The controller exists before the card here, so the card starts with content instead of the
    // placeholder.
    SessionController* controller = sessionAdapter.controller(sessionId);
    SessionFSMDebugView card(&sessionAdapter, sessionId);
    card.show();
    ASSERT_NE(card.content(), nullptr);
    EXPECT_EQ(labelText(card, "stateName"), "disconnected");
    // Before a connection the id is the one visible row. Twelve characters reach past the first
    // dash: "1b4e28ba-2fa1-..." is cut to "1b4e28ba-2fa...".
    EXPECT_EQ(contextValues(card), QStringList { sessionId.toString(QUuid::WithoutBraces).left(12) + "..." });

    controller->start();
    controller->connected(QStringLiteral("abc"));
    controller->send(S::UserPromptSubmitted {});
    controller->send(S::ToolStarted { QStringLiteral("Bash") });
    // The events above are sent without turning the event loop, so the redraw awaited here already
    // sees the last one, and the other labels can be read without further waits.
    ASSERT_TRUE(shows(card, "stateName", "processing"));
    // mid(1) skips the session id row. The dots are added even to "abc", which is shorter than the
    // cut.
    EXPECT_EQ(contextValues(card).mid(1), (QStringList { "abc...", "Bash" }));
    EXPECT_EQ(labelText(card, "lastEvent"), "on: " + controller->transitionHistory().last().event.shortName());
    EXPECT_EQ(labelText(card, "transitionCount"),
              QStringLiteral("Transitions: %1").arg(controller->context().transitionCount));

    card.content()->copyDump();
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("## Session FSM\nState: processing\nTool: Bash"));
}

TEST_F(StateMachineCardsTest, AFloodOfEventsRedrawsEachCardOnceAFrameAndOnlyOnScreen)
{
    SessionController* session = sessionAdapter.controller(sessionId);
    session->start();
    session->connected(QStringLiteral("abc"));
    SessionFSMDebugView sessionCard(&sessionAdapter, sessionId);
    VoiceFSMDebugView voiceCard(&voiceAdapter, sessionId);
    // Constructing the voice card made this controller; a lookup that creates nothing proves it.
    VoiceConversationController* voice = voiceAdapter.existingController(sessionId);
    ASSERT_NE(voice, nullptr);
    voice->setEnabled(true);
    sessionCard.show();
    voiceCard.show();
    // Redraws still owed from the setup are let through before the counts are taken, or they would
    // be added to those of the flood.
    ASSERT_TRUE(test::waitForRedraws(sessionCard) && test::waitForRedraws(voiceCard));
    const quint64 sessionRedraws = sessionCard.content()->redrawCount();
    const quint64 voiceRedraws = voiceCard.content()->redrawCount();
    // QPointer turns null when its widget is deleted, which later tells rows updated in place from
    // rows rebuilt with the same text.
    const QPointer<QLabel> sessionRow = sessionCard.findChild<QLabel*>(QStringLiteral("value"));
    const QPointer<QWidget> voiceLight = voiceCard.findChild<QWidget*>(QStringLiteral("stateName"));
    ASSERT_FALSE(sessionRow.isNull());

    // Between two frames, as a flood of agent events delivers them: every one changes the
    // session machine, and the inactive voice machine ignores every one.
    for (int i = 0; i < 500; ++i) {
        // Each pass goes to processing and back to ready: 500 passes make 1000 session changes, to
        // be covered by a single redraw.
        session->send(S::UserPromptSubmitted {});
        session->send(S::ProcessingFinished {});
        voice->send(V::AgentResponseReceived { QStringLiteral("line %1").arg(i) });
    }
    ASSERT_TRUE(test::waitForRedraws(sessionCard) && test::waitForRedraws(voiceCard));
    EXPECT_EQ(sessionCard.content()->redrawCount(), sessionRedraws + 1);
    // Ignored events cause a redraw too, since the card has to show its ignored badge.
    EXPECT_EQ(voiceCard.content()->redrawCount(), voiceRedraws + 1);
    EXPECT_FALSE(sessionRow.isNull()) << "the context rows were made again";
    EXPECT_FALSE(voiceLight.isNull());
    EXPECT_EQ(labelText(sessionCard, "stateName"), "ready");
    EXPECT_EQ(labelText(sessionCard, "transitionCount"), QStringLiteral("Transitions: %1").arg(session->context().transitionCount));
    EXPECT_EQ(voiceCard.findChild<QWidget*>(QStringLiteral("ignoredBadge"))->isVisible(), true);

    // Off screen the card does nothing for its controller's changes, and shows them as it
    // comes back, before it paints.
    sessionCard.hide();
    session->send(S::UserPromptSubmitted {});
    // Gives a wrongly scheduled redraw the chance to run; without it the unchanged count would
    // prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(sessionCard.content()->redrawCount(), sessionRedraws + 1);
    sessionCard.show();
    // The loop does not turn after show(), so the catch-up redraw has to happen within that call.
    EXPECT_EQ(sessionCard.content()->redrawCount(), sessionRedraws + 2);
    EXPECT_EQ(labelText(sessionCard, "stateName"), "processing");
}

TEST_F(StateMachineCardsTest, HistoryPopoverListsTheNewestTwentyAndClears)
{
    SessionController* controller = sessionAdapter.controller(sessionId);
    controller->start();
    controller->connected(QStringLiteral("a"));
    for (int i = 0; i < 17; ++i) {
        controller->send(S::UserPromptSubmitted {});
        controller->send(S::ProcessingFinished {});
    }
    for (int i = 0; i < 6; ++i)
        controller->send(S::ProcessingFinished {});   // ignored while ready
    // 17 passes of two transitions make 34, and start and connected add two. The six ignored
    // events are kept apart from this history.
    ASSERT_EQ(controller->transitionHistory().size(), 36);
    SessionFSMDebugView card(&sessionAdapter, sessionId);
    card.show();
    StateMachineContentView* content = card.content();
    content->toggleHistory();
    ASSERT_TRUE(content->isShowingHistory());
    StateMachineHistoryPopover* popover = content->historyPopover();
    QStringList rows;
    for (QLabel* label : popover->findChildren<QLabel*>()) {
        // Transition rows are told from the popover's other labels by the arrow in their text.
        if (label->text().contains(" -> "))
            rows << label->text();
    }
    EXPECT_EQ(rows.size(), 20);

    popover->setShowingIgnored(true);
    auto* count = popover->findChild<QLabel*>(QStringLiteral("groupCount"));
    ASSERT_NE(count, nullptr);
    // Six equal ignored events in a row fold into one group with a count.
    EXPECT_EQ(count->text(), "x6");
    EXPECT_EQ(count->palette().color(QPalette::WindowText), QColor(Qt::red));

    // Copy and clear act on the list being shown, here the ignored events; the transition history
    // is left for the second clear below.
    popover->findChild<QPushButton*>(QStringLiteral("copyButton"))->click();
    EXPECT_EQ(QApplication::clipboard()->text(), controller->exportIgnoredEvents());
    popover->findChild<QPushButton*>(QStringLiteral("clearButton"))->click();
    EXPECT_TRUE(controller->ignoredEvents().isEmpty());
    // The controller's list is empty at once, but popover and card catch up later, hence the
    // polling.
    EXPECT_TRUE(test::waitFor([&] { return popover->findChild<QLabel*>(QStringLiteral("noIgnoredLabel")) != nullptr; }));
    EXPECT_TRUE(test::waitFor([&] { return !card.findChild<QWidget*>(QStringLiteral("ignoredBadge"))->isVisible(); }));

    popover->setShowingIgnored(false);
    // Read before clearing: emptying the history must not reset the running total, which the card
    // still shows at the end.
    const qint64 counted = controller->context().transitionCount;
    popover->findChild<QPushButton*>(QStringLiteral("clearButton"))->click();
    EXPECT_TRUE(controller->transitionHistory().isEmpty());
    EXPECT_TRUE(test::waitFor([&] { return !card.findChild<QLabel*>(QStringLiteral("lastTransition"))->isVisible(); }));
    EXPECT_EQ(labelText(card, "transitionCount"), QStringLiteral("Transitions: %1").arg(counted));
}

TEST_F(StateMachineCardsTest, VoiceCardCreatesTheControllerAndShowsWhetherItRuns)
{
    VoiceFSMDebugView none(&voiceAdapter, std::nullopt);
    EXPECT_EQ(none.badgeText(), "NO SESSION");
    EXPECT_EQ(labelText(none, "noControllerLabel"), "No voice controller");

    VoiceFSMDebugView card(&voiceAdapter, sessionId);
    card.show();
    VoiceConversationController* controller = voiceAdapter.existingController(sessionId);
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(card.badgeText(), "OFF");
    EXPECT_EQ(labelText(card, "stateName"), "inactive");

    controller->setEnabled(true);
    controller->send(V::UserActivatedVoice {});
    // badgeText() is current right after the change, while the state name below needs a frame.
    EXPECT_EQ(card.badgeText(), "ON");
    // rgb() leaves out alpha, so just the hue is compared and the border may be translucent.
    EXPECT_EQ(card.borderColor().rgb(), diagnostics::systemColor(diagnostics::SystemColor::green).rgb()) << "a green border";
    EXPECT_TRUE(shows(card, "stateName", "initializing"));
    controller->send(V::UserToggledMute {});
    // Names the rows whose isOn property is true by their first label. Widgets without the
    // property read as false; a lit row needs a label, because value(0) of an empty list is a null
    // pointer.
    const auto lit = [&] {
        QStringList names;
        for (QWidget* row : card.findChildren<QWidget*>()) {
            if (row->property("isOn").toBool())
                names << row->findChildren<QLabel*>().value(0)->text();
        }
        return names;
    };
    EXPECT_TRUE(test::waitFor([&] { return lit() == QStringList { "Mic Muted" }; })) << lit().join(", ").toStdString();
}

TEST_F(StateMachineCardsTest, DebugPanelCapturesAndOffersTheReport)
{
    // Declared before the panel, as is closed: the panel holds references to both and must be
    // destroyed first.
    RawEventLogger log;
    bool closed = false;
    DebugPanelView panel(&voiceAdapter, &sessionAdapter, sessionId, [&] { closed = true; }, &log);
    const QString folder = test::makeTempDir(QStringLiteral("reports"));
    // Set before a capture ends, so that the report is written to the temporary folder.
    panel.capture()->setReportFolderProvider([folder]() -> std::optional<QString> { return folder; });
    panel.show();
    EXPECT_TRUE(log.isActive());
    EXPECT_EQ(panel.captureAreaState(), "idle");
    EXPECT_FALSE(labelText(panel, "reportContentsNotice").isEmpty());

    panel.findChild<QPushButton*>(QStringLiteral("startCaptureButton"))->click();
    EXPECT_EQ(panel.captureAreaState(), "capturing");
    // Logged between start and stop, this is the one raw event the summary counts.
    log.log(RawEvent::EventSource::claudeCode, QStringLiteral("Stop"), QString());
    panel.findChild<QPushButton*>(QStringLiteral("stopCaptureButton"))->click();
    ASSERT_EQ(panel.captureAreaState(), "report");
    EXPECT_EQ(labelText(panel, "summaryLabel"), "Voice FSM: 0 transitions\nRaw Events: 1");
    // The number depends on the clock, so just the unit is checked.
    EXPECT_TRUE(labelText(panel, "durationLabel").endsWith("s"));

    auto* copy = panel.findChild<QPushButton*>(QStringLiteral("copyReportButton"));
    copy->click();
    EXPECT_TRUE(QApplication::clipboard()->text().startsWith("# Zelvio Bug Report\n"));
    EXPECT_EQ(copy->text(), L10n::debugCopied());

    panel.findChild<QToolButton*>(QStringLiteral("dismissReportButton"))->click();
    EXPECT_EQ(panel.captureAreaState(), "idle");
    panel.findChild<QToolButton*>(QStringLiteral("closeButton"))->click();
    EXPECT_TRUE(closed);
}

TEST_F(StateMachineCardsTest, ShareReportSaysWhereTheFileIsWhenNoFileManagerOpens)
{
    RawEventLogger log;
    DebugPanelView panel(&voiceAdapter, &sessionAdapter, sessionId, {}, &log);
    const QString folder = test::makeTempDir(QStringLiteral("reports"));
    panel.capture()->setReportFolderProvider([folder]() -> std::optional<QString> { return folder; });
    QStringList opened;
    bool fileManagerOpens = true;
    // Stands in for the system's file manager. It reads fileManagerOpens by reference, so changing
    // the variable later changes the outcome without setting the hook again.
    panel.openFolder = [&](const QString& path) {
        opened << path;
        return fileManagerOpens;
    };
    panel.show();
    panel.startCapture();
    panel.stopCapture();
    ASSERT_TRUE(panel.capture()->reportPath());
    auto* share = panel.findChild<QPushButton*>(QStringLiteral("shareReportButton"));
    ASSERT_NE(share, nullptr);

    share->click();
    // The hook gets the folder, not the file: for /tmp/r/a.md it is /tmp/r. The one-entry list
    // also shows that it was called once.
    EXPECT_EQ(opened, QStringList { QFileInfo(*panel.capture()->reportPath()).absolutePath() });
    EXPECT_EQ(panel.findChild<QMessageBox*>(QStringLiteral("reportLocationBox")), nullptr);

    fileManagerOpens = false;
    share->click();
    // click() has to return with the box still open, so the box cannot run a blocking exec().
    auto* box = panel.findChild<QMessageBox*>(QStringLiteral("reportLocationBox"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_TRUE(box->text().contains(*panel.capture()->reportPath()));
    box->close();
}

TEST_F(StateMachineCardsTest, DebugPanelWithoutAdaptersShowsOnlyTheRawEvents)
{
    RawEventLogger log;
    // Null adapters and no session are valid input: the panel leaves out both cards and still
    // captures raw events.
    DebugPanelView panel(nullptr, nullptr, std::nullopt, {}, &log);
    EXPECT_EQ(panel.findChild<VoiceFSMDebugView*>(), nullptr);
    EXPECT_EQ(panel.findChild<SessionFSMDebugView*>(), nullptr);
    EXPECT_NE(panel.findChild<QWidget*>(QStringLiteral("rawEventsCompactSection")), nullptr);

    const QString reports = test::makeTempDir(QStringLiteral("reports"));
    panel.capture()->setReportFolderProvider([reports]() -> std::optional<QString> { return reports; });
    panel.show();
    panel.startCapture();
    EXPECT_TRUE(log.isCapturing());
    panel.hide();   // the panel, or the window, leaves the screen: the capture goes on
    EXPECT_TRUE(log.isCapturing());
    EXPECT_TRUE(log.isActive());
    panel.show();
    EXPECT_EQ(panel.captureAreaState(), "capturing");
    panel.stopCapture();
    EXPECT_FALSE(log.isCapturing());
}
