// The cards that answer an agent as the app hosts them: floating at the foot of the agent
// pane's chat face with the transcript ending above them, entering from the bottom edge and
// leaving the same way, reporting every click, following the answer heard by voice without
// being made again, and reading in both themes.

#include "chat/views/chat_card_widgets.h"
#include "chat/views/shared_chat_view.h"
#include "chat/views/shared_permission_prompt_view.h"
#include "contrast_check.h"
#include "test_support.h"
#include "ui/settings/desktop_theme.h"
#include "ui/window/agent_pane.h"
#include "ui/window/content_view.h"
#include "ui/window/session_detail_pane.h"
#include "ui/window/window_navigation_state.h"
#include "window_world.h"

#include <QDateTime>
#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// Runs a real window over one session with the chat face showing. Tests never touch a card's state
// directly: requestPermission() and askQuestion() change the session's snapshot to raise a card,
// answered() changes it back, and the pane reacts. The rectangle helpers convert to the
// coordinates of face(), so that card and transcript can be compared.
class AgentPaneCards : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<ContentView>(world.services());
        view->resize(1100, 720);
        view->show();
        // The tests measure geometry and follow animations, so the setup stops here if the window
        // never gets on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        session = world.launch(world.saveSession(QStringLiteral("Agent")))->id();
        view->navigation()->setShowingAgentChat(true);
        QCoreApplication::processEvents();
        ASSERT_TRUE(agent().isShowingChat());
    }

    AgentPane& agent() { return *view->detailPane()->agentPane(); }
    // The transcript's parent is also the parent of the floating card holder, which makes it the
    // common frame for positions.
    QWidget* face() { return agent().transcript()->parentWidget(); }

    void requestPermission()
    {
        // The tool name matters as much as the flag: a waiting session without one shows no card.
        world.setSnapshot(session, [](SessionSnapshot& s) {
            s.isWaitingPermission = true;
            s.pendingPermissionTool = QStringLiteral("Bash");
            s.pendingPermissionMessage = QStringLiteral("make");
            s.pendingPermissionAllowAlways = true;
        });
    }

    void askQuestion()
    {
        AskUserQuestionData question;
        // The two questions cover both shapes of the data: the first fills the optional fields,
        // apart from its SQLite option, and the second leaves them all empty.
        AskUserQuestionItem first { QStringLiteral("Which database should the service use?"), QStringLiteral("Storage"),
                                    { { QStringLiteral("PostgreSQL"), QStringLiteral("the one the other services run on") },
                                      { QStringLiteral("SQLite"), std::nullopt } } };
        AskUserQuestionItem second { QStringLiteral("Keep the old tables?"), std::nullopt,
                                     { { QStringLiteral("Yes"), std::nullopt }, { QStringLiteral("No"), std::nullopt } } };
        question.questions = { first, second };
        world.setSnapshot(session, [question](SessionSnapshot& s) {
            s.isWaitingPermission = true;
            s.pendingPermissionTool = QStringLiteral("AskUserQuestion");
            s.pendingAskUserQuestion = question;
        });
    }

    // Ends either kind of request. The question has to be reset as well, because
    // requestPermission() does not clear it and a question still pending would win over the
    // permission card the next time.
    void answered()
    {
        world.setSnapshot(session, [](SessionSnapshot& s) {
            s.isWaitingPermission = false;
            s.pendingAskUserQuestion.reset();
        });
    }

    // A conversation longer than the pane is tall, so its end is what the view shows.
    void fillTranscript(int entries)
    {
        const QDateTime now = QDateTime::currentDateTime();
        world.setSnapshot(session, [&](SessionSnapshot& s) {
            for (int entry = 0; entry < entries; ++entry)
                s.messages << ChatMessage(QStringLiteral("Line %1 of the conversation, long enough to read.").arg(entry),
                                          entry % 2 == 0, now, false, MessageStatus::Delivered);
        });
    }

    SharedChatView* chat() { return qobject_cast<SharedChatView*>(agent().transcript()); }

    // The transcript's newest row in the chat face's coordinates; empty when it is not fully
    // in the transcript's sight.
    QRect lastRowInFace()
    {
        SharedChatView* view = chat();
        // visualRect() answers in the viewport's coordinates, so the row can be tested against the
        // viewport's own rectangle before it is converted.
        const QRect row = view->visualRect(view->model()->index(view->model()->rowCount() - 1, 0));
        // A row cut off by even one pixel fails contains(). Callers see that as isValid() being
        // false and keep waiting.
        if (!view->viewport()->rect().contains(row))
            return {};
        return { view->viewport()->mapTo(face(), row.topLeft()), row.size() };
    }

    QRect cardInFace()
    {
        QWidget* card = agent().card();
        // Without a card the rectangle is null and its top() is 0, so a row inside the face can't
        // pass as lying above it.
        return card ? QRect(card->mapTo(face(), QPoint(0, 0)), card->size()) : QRect();
    }

    // The opacity effect is there while the card moves in, so its absence marks the end of the
    // entry. A null holder counts as not settled, which keeps a wait from passing before there is
    // a card.
    static bool settled(QWidget* holder) { return holder && !holder->graphicsEffect(); }
    bool noneLeaving() { return agent().leavingCards().isEmpty(); }

    test::WindowWorld world;
    // Declared after world, so it is destroyed before the services it was built from.
    std::unique_ptr<ContentView> view;
    QUuid session;
};

} // namespace

TEST_F(AgentPaneCards, TheCardFloatsAtTheFootAndEntersAndLeavesByTheBottomEdge)
{
    ASSERT_EQ(agent().cardHolder(), nullptr);
    requestPermission();
    // The QPointer turns null when the holder is deleted, which is how the end of the leaving
    // animation is recognised further down.
    QPointer<QWidget> holder = agent().cardHolder();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->parentWidget(), face()) << "floating on the chat face, outside its column";
    // It starts below the bottom edge, transparent, and moves into place.
    EXPECT_GE(holder->y(), face()->height());
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(holder->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_LT(fade->opacity(), 1.0);
    ASSERT_TRUE(test::waitFor([&] { return settled(holder); }, 3000));

    QWidget* card = agent().card();
    const QRect cardInFace(card->mapTo(face(), QPoint(0, 0)), card->size());
    // QRect::bottom() is the last row inside the rectangle, one less than the edge. In a face 700
    // high the card ends at 640 and bottom() gives 639, hence the + 1.
    EXPECT_EQ(cardInFace.bottom() + 1, face()->height() - 60) << "60 above the bottom edge";
    // Both centres are rounded to whole pixels, so they may differ by one.
    EXPECT_NEAR(cardInFace.center().x(), face()->width() / 2, 1);
    EXPECT_LE(cardInFace.width(), ChatCardFrame::kMaxWidth);

    // Answered elsewhere: the card leaves by the same edge, unclickable on its way, then goes.
    world.setSnapshot(session, [](SessionSnapshot& s) { s.isWaitingPermission = false; });
    // The pane lets go of the card at once, though the widget lives on in leavingCards() until it
    // has moved out.
    EXPECT_EQ(agent().card(), nullptr);
    EXPECT_EQ(agent().cardHolder(), nullptr);
    ASSERT_EQ(agent().leavingCards(), QList<QWidget*> { holder.data() });
    EXPECT_TRUE(holder->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The holder is deleted at the end of its way, so its position is sampled during the wait. As
    // y grows downwards, the largest value is the lowest point.
    int lowest = holder->y();
    ASSERT_TRUE(test::waitFor([&] {
        if (holder)
            lowest = std::max(lowest, holder->y());
        return holder.isNull();
    }, 3000));
    EXPECT_GT(lowest, cardInFace.top()) << "it moved down before it went";
    EXPECT_TRUE(agent().leavingCards().isEmpty());

    // A request answered while its card still enters: the card turns back from where it is.
    requestPermission();
    QPointer<QWidget> quick = agent().cardHolder();
    ASSERT_NE(quick, nullptr);
    // Catches the card on its way in, more than 20 pixels up: in a face 700 high, once y is below
    // 680. The settled() branch ends the wait if the entry finishes between two polls.
    ASSERT_TRUE(test::waitFor([&] { return quick->y() < face()->height() - 20 || settled(quick); }, 3000));
    int last = quick->y();
    world.setSnapshot(session, [](SessionSnapshot& s) { s.isWaitingPermission = false; });
    bool onlyDown = true;
    ASSERT_TRUE(test::waitFor([&] {
        if (quick) {
            // One sample above the previous one makes this false for good, so a card that first
            // completed its entry and then left would fail.
            onlyDown = onlyDown && quick->y() >= last;
            last = quick->y();
        }
        return quick.isNull();
    }, 3000));
    EXPECT_TRUE(onlyDown);
}

TEST_F(AgentPaneCards, TheVoiceAnswerMovesTheHighlightOfTheCardShown)
{
    requestPermission();
    QPointer<QWidget> card = agent().card();
    auto* permission = qobject_cast<SharedPermissionPromptView*>(card.data());
    ASSERT_NE(permission, nullptr);

    world.setSnapshot(session, [](SessionSnapshot& s) { s.voiceSelectedPermissionResponse = PermissionResponseSelection::Deny; });
    // Gives a queued rebuild the chance to happen, so that finding the same card afterwards means
    // something.
    QCoreApplication::processEvents();
    ASSERT_EQ(agent().card(), card.data()) << "the same card, so its highlight can animate";
    ASSERT_FALSE(card.isNull());
    EXPECT_TRUE(permission->denyButton()->isHighlighted());
    // A progress below 1 right after the change shows that the highlight moves over gradually
    // instead of jumping.
    EXPECT_LT(permission->denyButton()->highlightProgress(), 1.0);
    ASSERT_TRUE(test::waitFor([&] { return permission->denyButton()->highlightProgress() == 1.0; }, 3000));

    world.setSnapshot(session, [](SessionSnapshot& s) { s.voiceSelectedPermissionResponse = PermissionResponseSelection::Always; });
    EXPECT_EQ(agent().card(), card.data());
    EXPECT_TRUE(permission->alwaysButton()->isHighlighted());
    EXPECT_FALSE(permission->denyButton()->isHighlighted());
}

TEST_F(AgentPaneCards, EveryClickOnTheCardIsOneAnswer)
{
    requestPermission();
    auto* permission = qobject_cast<SharedPermissionPromptView*>(agent().card());
    ASSERT_NE(permission, nullptr);
    world.log.clear();
    permission->allowButton()->click();
    // The snapshot still waits after the first click, so the card stays and the second click is
    // reported too, neither merged nor dropped.
    permission->allowButton()->click();
    EXPECT_EQ(world.log.filter(QStringLiteral("respond:")), (QStringList { "respond:1:0", "respond:1:0" }));
}

TEST_F(AgentPaneCards, TheTranscriptEndsAboveTheCardSoItsLastLineReads)
{
    fillTranscript(40);
    ASSERT_TRUE(test::waitFor([&] { return lastRowInFace().isValid(); }, 3000)) << "the end is in sight";
    EXPECT_EQ(agent().transcript()->geometry(), face()->rect()) << "without a card the transcript has the whole face";

    struct Case {
        const char* name;
        std::function<void()> ask;
    };
    const Case cases[] = { { "permission", [&] { requestPermission(); } }, { "question", [&] { askQuestion(); } } };
    for (const Case& c : cases) {
        c.ask();
        ASSERT_TRUE(test::waitFor([&] { return settled(agent().cardHolder()); }, 3000)) << c.name;
        // Measured anew on each poll, because the transcript's size and scroll position may settle
        // later than the card.
        const auto lastRowAboveCard = [&] {
            const QRect row = lastRowInFace();
            return row.isValid() && row.bottom() < cardInFace().top();
        };
        EXPECT_TRUE(test::waitFor(lastRowAboveCard, 3000))
            << c.name << ": last row " << lastRowInFace().bottom() << ", card top " << cardInFace().top();
        // Nothing of the transcript lies under the card to show through it.
        EXPECT_LE(agent().transcript()->geometry().bottom(), cardInFace().top()) << c.name;
        // Shrinking the transcript must not be taken for the reader scrolling away from the end.
        EXPECT_TRUE(chat()->isFollowingEnd()) << c.name;

        answered();
        ASSERT_TRUE(test::waitFor([&] { return noneLeaving(); }, 3000)) << c.name;
        EXPECT_TRUE(test::waitFor([&] { return agent().transcript()->geometry() == face()->rect(); }, 3000))
            << c.name << ": the room comes back when the card has gone";
        EXPECT_TRUE(test::waitFor([&] { return lastRowInFace().isValid(); }, 3000)) << c.name;
    }
}

TEST_F(AgentPaneCards, TheCardsAndTheChatAroundThemReadInBothThemes)
{
    fillTranscript(6);
    struct Case {
        const char* name;
        std::function<void()> ask;
    };
    const Case cases[] = { { "permission", [&] { requestPermission(); } }, { "question", [&] { askQuestion(); } } };
    for (const AppTheme chosen : { AppTheme::Light, AppTheme::Dark }) {
        // The theme belongs to a shared instance, not to this window, which is why it is set back
        // to System at the end.
        ui::DesktopTheme::instance().setAppTheme(chosen);
        for (const Case& c : cases) {
            c.ask();
            // Waiting for noneLeaving() too keeps an earlier card that is fading out from being
            // measured with the new one.
            ASSERT_TRUE(test::waitFor([&] { return settled(agent().cardHolder()) && noneLeaving(); }, 3000)) << c.name;
            const std::string where = std::string(c.name) + " in " + toString(chosen).toStdString();
            // The answers are words to read at their size: the 4.5:1 of ordinary text.
            EXPECT_EQ(test::unreadableWidgets(view.get(), 4.5, agent().card()).toStdString(), "") << where;
            // The window as a whole is held to a lower limit: a text at 3.8:1 passes here, but
            // would fail the check of the card above.
            EXPECT_EQ(test::unreadableWidgets(view.get(), 3.0).toStdString(), "") << where;
            answered();
            ASSERT_TRUE(test::waitFor([&] { return noneLeaving(); }, 3000)) << where;
        }
    }
    ui::DesktopTheme::instance().setAppTheme(AppTheme::System);
}
