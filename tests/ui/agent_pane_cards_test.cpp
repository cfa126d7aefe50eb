// The cards that answer an agent as the app hosts them: floating over the agent pane's
// transcript, entering from the bottom edge and leaving the same way, reporting every click,
// and following the answer heard by voice without being made again.

#include "chat/views/chat_card_widgets.h"
#include "chat/views/shared_permission_prompt_view.h"
#include "test_support.h"
#include "ui/window/agent_pane.h"
#include "ui/window/content_view.h"
#include "ui/window/session_detail_pane.h"
#include "ui/window/window_navigation_state.h"
#include "window_world.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

class AgentPaneCards : public ::testing::Test {
protected:
    void SetUp() override
    {
        view = std::make_unique<ContentView>(world.services());
        view->resize(1100, 720);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        session = world.launch(world.saveSession(QStringLiteral("Agent")))->id();
        view->navigation()->setShowingAgentChat(true);
        QCoreApplication::processEvents();
        ASSERT_TRUE(agent().isShowingChat());
    }

    AgentPane& agent() { return *view->detailPane()->agentPane(); }
    QWidget* face() { return agent().transcript()->parentWidget(); }

    void requestPermission()
    {
        world.setSnapshot(session, [](SessionSnapshot& s) {
            s.isWaitingPermission = true;
            s.pendingPermissionTool = QStringLiteral("Bash");
            s.pendingPermissionMessage = QStringLiteral("make");
            s.pendingPermissionAllowAlways = true;
        });
    }

    static bool settled(QWidget* holder) { return holder && !holder->graphicsEffect(); }

    test::WindowWorld world;
    std::unique_ptr<ContentView> view;
    QUuid session;
};

} // namespace

TEST_F(AgentPaneCards, TheCardFloatsOverTheTranscriptAndEntersAndLeavesByTheBottomEdge)
{
    ASSERT_EQ(agent().cardHolder(), nullptr);
    requestPermission();
    QPointer<QWidget> holder = agent().cardHolder();
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->parentWidget(), face()) << "over the transcript, not below it";
    // It starts below the bottom edge, transparent, and moves into place.
    EXPECT_GE(holder->y(), face()->height());
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(holder->graphicsEffect());
    ASSERT_NE(fade, nullptr);
    EXPECT_LT(fade->opacity(), 1.0);
    ASSERT_TRUE(test::waitFor([&] { return settled(holder); }, 3000));

    QWidget* card = agent().card();
    const QRect cardInFace(card->mapTo(face(), QPoint(0, 0)), card->size());
    EXPECT_EQ(cardInFace.bottom() + 1, face()->height() - 60) << "60 above the bottom edge";
    EXPECT_NEAR(cardInFace.center().x(), face()->width() / 2, 1);
    EXPECT_LE(cardInFace.width(), ChatCardFrame::kMaxWidth);
    EXPECT_EQ(agent().transcript()->geometry(), face()->rect()) << "the card takes no room from the transcript";
    EXPECT_TRUE(agent().transcript()->geometry().contains(cardInFace));

    // Answered elsewhere: the card leaves by the same edge, unclickable on its way, then goes.
    world.setSnapshot(session, [](SessionSnapshot& s) { s.isWaitingPermission = false; });
    EXPECT_EQ(agent().card(), nullptr);
    EXPECT_EQ(agent().cardHolder(), nullptr);
    ASSERT_EQ(agent().leavingCards(), QList<QWidget*> { holder.data() });
    EXPECT_TRUE(holder->testAttribute(Qt::WA_TransparentForMouseEvents));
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
    ASSERT_TRUE(test::waitFor([&] { return quick->y() < face()->height() - 20 || settled(quick); }, 3000));
    int last = quick->y();
    world.setSnapshot(session, [](SessionSnapshot& s) { s.isWaitingPermission = false; });
    bool onlyDown = true;
    ASSERT_TRUE(test::waitFor([&] {
        if (quick) {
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
    QCoreApplication::processEvents();
    ASSERT_EQ(agent().card(), card.data()) << "the same card, so its highlight can animate";
    ASSERT_FALSE(card.isNull());
    EXPECT_TRUE(permission->denyButton()->isHighlighted());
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
    permission->allowButton()->click();
    EXPECT_EQ(world.log.filter(QStringLiteral("respond:")), (QStringList { "respond:1:0", "respond:1:0" }));
}
