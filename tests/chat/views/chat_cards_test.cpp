// The question and permission cards offscreen: what they show for their inputs, that each
// button reports once, and that the host over a real application state turns every click
// into the AppAction of the session, ignoring clicks once the request was answered elsewhere.

#include "chat/views/chat_prompt_card_host.h"
#include "chat/views/chat_style.h"
#include "chat/views/chat_session_view.h"
#include "chat/views/shared_ask_user_question_view.h"
#include "chat/views/shared_permission_prompt_view.h"
#include "chat_view_fixtures.h"
#include "l10n/l10n.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace zelvio::test;

namespace {

AskUserQuestionData questionSet(int questions, qint64 currentIndex = 0)
{
    AskUserQuestionData data;
    for (int q = 0; q < questions; ++q) {
        AskUserQuestionItem item;
        item.question = QStringLiteral("Which option %1?").arg(q);
        if (q > 0)
            item.header = QStringLiteral("Header %1").arg(q);
        item.options = { { QStringLiteral("First"), std::nullopt },
                         { QStringLiteral("Second"), QString() },
                         { QStringLiteral("Third"), QStringLiteral("the third one, described at length") } };
        data.questions << item;
    }
    data.currentIndex = currentIndex;
    return data;
}

void click(QAbstractButton* button)
{
    ASSERT_NE(button, nullptr);
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

} // namespace

TEST(SharedAskUserQuestionView, ShowsProgressHeaderQuestionAndOptions)
{
    SharedAskUserQuestionView card;
    card.setQuestionData(questionSet(1));
    card.show();
    EXPECT_EQ(card.progressText(), nullptr) << "one question shows no progress";
    EXPECT_EQ(card.headerText()->text(), L10n::question());
    EXPECT_EQ(card.questionText()->text(), QStringLiteral("Which option 0?"));
    ASSERT_EQ(card.optionButtons().size(), 3);
    EXPECT_EQ(card.optionButtons()[0]->descriptionText(), nullptr);
    EXPECT_EQ(card.optionButtons()[1]->descriptionText(), nullptr) << "an empty description shows the label alone";
    EXPECT_NE(card.optionButtons()[2]->descriptionText(), nullptr);

    card.setQuestionData(questionSet(2, 0));
    ASSERT_NE(card.progressText(), nullptr);
    EXPECT_EQ(card.progressText()->text(), QStringLiteral("1/2"));
    card.setQuestionData(questionSet(2, 1));
    EXPECT_EQ(card.progressText()->text(), QStringLiteral("2/2"));
    EXPECT_EQ(card.headerText()->text(), QStringLiteral("Header 1"));

    card.setQuestionData(questionSet(2, 2));
    EXPECT_EQ(card.headerText(), nullptr) << "past the last question the card is empty";
    EXPECT_TRUE(card.optionButtons().isEmpty());
    EXPECT_EQ(card.cancelButton(), nullptr);
}

TEST(SharedAskUserQuestionView, AnOptionReportsItsPositionOnce)
{
    SharedAskUserQuestionView card;
    card.setQuestionData(questionSet(2));
    card.show();
    QList<qint64> chosen;
    int cancels = 0;
    card.onSelectOption = [&](qint64 position) { chosen << position; };
    card.onCancel = [&] { ++cancels; };

    click(card.optionButtons()[2]);
    click(card.optionButtons()[2]);
    click(card.cancelButton());
    EXPECT_EQ(chosen, QList<qint64> { 2 });
    EXPECT_EQ(cancels, 0);

    // The next question answers again.
    card.setQuestionData(questionSet(2, 1));
    click(card.cancelButton());
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(chosen.size(), 1);
}

TEST(SharedPermissionPromptView, OffersAlwaysOnlyWhenAllowed)
{
    SharedPermissionPromptView card;
    card.resize(400, card.sizeHint().height());
    card.setPermission(QStringLiteral("Bash"), QStringLiteral("run make"));
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    EXPECT_EQ(card.headerText()->text(), L10n::permissionRequired());
    EXPECT_EQ(card.toolText()->text(), QStringLiteral("BASH"));
    EXPECT_TRUE(card.messageText()->isVisible());
    EXPECT_FALSE(card.alwaysButton()->isVisible());
    EXPECT_EQ(card.denyButton()->text(), L10n::cancel());
    EXPECT_EQ(card.allowButton()->text(), L10n::allow());
    EXPECT_NEAR(card.denyButton()->width(), card.allowButton()->width(), 1);

    card.setAllowAlways(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(card.alwaysButton()->isVisible());
    EXPECT_EQ(card.alwaysButton()->text(), L10n::always());
    EXPECT_NEAR(card.denyButton()->width(), card.alwaysButton()->width(), 1);

    for (const QString& message : { QString(), QStringLiteral("Bash") }) {
        card.setPermission(QStringLiteral("Bash"), message);
        EXPECT_FALSE(card.messageText()->isVisible()) << message.toStdString();
    }
}

TEST(SharedPermissionPromptView, HighlightsTheAnswerHeardByVoice)
{
    SharedPermissionPromptView card;
    card.setPermission(QStringLiteral("Edit"), QString());
    const struct {
        PermissionResponseSelection selection;
        bool allowAlways;
        bool deny, allow, always;
    } cases[] = {
        { PermissionResponseSelection::None, true, false, false, false },
        { PermissionResponseSelection::Deny, true, true, false, false },
        { PermissionResponseSelection::Allow, true, false, true, false },
        { PermissionResponseSelection::Always, true, false, false, true },
        { PermissionResponseSelection::Always, false, false, false, false },
    };
    for (const auto& c : cases) {
        card.setAllowAlways(c.allowAlways);
        card.setVoiceSelection(c.selection);
        EXPECT_EQ(card.denyButton()->isHighlighted(), c.deny) << int(c.selection);
        EXPECT_EQ(card.allowButton()->isHighlighted(), c.allow) << int(c.selection);
        EXPECT_EQ(card.alwaysButton()->isHighlighted(), c.always) << int(c.selection);
    }
}

TEST(SharedPermissionPromptView, EachButtonCallsOnlyItsOwnCallbackOnce)
{
    const struct {
        const char* button;
        int deny, allow, always;
    } cases[] = { { "deny", 1, 0, 0 }, { "allow", 0, 1, 0 }, { "always", 0, 0, 1 } };
    for (const auto& c : cases) {
        SharedPermissionPromptView card;
        card.setPermission(QStringLiteral("Bash"), QStringLiteral("ls"));
        card.setAllowAlways(true);
        card.show();
        int deny = 0, allow = 0, always = 0;
        card.onDeny = [&] { ++deny; };
        card.onAllow = [&] { ++allow; };
        card.onAlways = [&] { ++always; };
        auto* button = card.findChild<ChatCapsuleButton*>(QString::fromUtf8(c.button));
        click(button);
        click(button);
        click(card.denyButton());
        EXPECT_EQ(deny, c.deny) << c.button;
        EXPECT_EQ(allow, c.allow) << c.button;
        EXPECT_EQ(always, c.always) << c.button;
        EXPECT_FALSE(button->isHighlighted()) << "a click does not move the highlight";
    }
}

class ChatPromptCards : public ::testing::Test {
protected:
    void SetUp() override
    {
        session = addSession(state);
        view = std::make_unique<ChatSessionView>(&state, [this](const AppAction& action) { actions << action; }, session);
        view->resize(700, 600);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }

    void requestPermission(bool allowAlways, std::optional<AskUserQuestionData> question = std::nullopt)
    {
        state.updateSession(session, [&](SessionSnapshot& snapshot) {
            snapshot.isWaitingPermission = true;
            snapshot.pendingPermissionTool = QStringLiteral("Bash");
            snapshot.pendingPermissionMessage = QStringLiteral("rm -rf build");
            snapshot.pendingPermissionAllowAlways = allowAlways;
            snapshot.pendingAskUserQuestion = question;
        });
    }

    void answerElsewhere()
    {
        state.updateSession(session, [](SessionSnapshot& snapshot) {
            snapshot.isWaitingPermission = false;
            snapshot.pendingPermissionTool.reset();
            snapshot.pendingPermissionMessage.reset();
            snapshot.pendingAskUserQuestion.reset();
        });
    }

    AppState state;
    QUuid session;
    QList<AppAction> actions;
    std::unique_ptr<ChatSessionView> view;
};

TEST_F(ChatPromptCards, PermissionClicksBecomeRespondPermission)
{
    ChatPromptCardHost* cards = view->cards();
    EXPECT_FALSE(cards->isShowingCard());

    const struct {
        const char* button;
        bool granted, always;
    } cases[] = { { "deny", false, false }, { "allow", true, false }, { "always", true, true } };
    for (const auto& c : cases) {
        actions.clear();
        requestPermission(true);
        ASSERT_TRUE(cards->isShowingCard());
        ASSERT_FALSE(cards->permissionCard()->isHidden());
        // The card floats 60 above the bottom edge, centred.
        EXPECT_EQ(cards->geometry().bottom() + 1, view->height() - ChatSessionView::kCardBottomMargin);
        EXPECT_NEAR(cards->geometry().center().x(), view->width() / 2, 1);
        click(cards->permissionCard()->findChild<ChatCapsuleButton*>(QString::fromUtf8(c.button)));
        ASSERT_EQ(actions.size(), 1) << c.button;
        const auto* respond = std::get_if<action::RespondPermission>(&actions[0]);
        ASSERT_NE(respond, nullptr);
        EXPECT_EQ(*respond, (action::RespondPermission { session, c.granted, c.always })) << c.button;
        answerElsewhere();
        EXPECT_FALSE(cards->isShowingCard());
    }
}

TEST_F(ChatPromptCards, ANarrowViewKeepsTheAnswerButtonsReadable)
{
    for (int viewWidth : { 700, 360 }) {
        view->resize(viewWidth, 600);
        requestPermission(true);
        ChatPromptCardHost* cards = view->cards();
        ASSERT_TRUE(cards->isShowingCard());
        QApplication::processEvents();
        for (ChatCapsuleButton* button : { cards->permissionCard()->denyButton(), cards->permissionCard()->allowButton(),
                                           cards->permissionCard()->alwaysButton() }) {
            const int needed = button->fontMetrics().horizontalAdvance(button->text());
            EXPECT_GE(button->width() - 16 - 18, needed) << viewWidth << " " << button->text().toStdString();
        }
        answerElsewhere();
    }
}

TEST_F(ChatPromptCards, AClickAfterTheAnswerCameFromElsewhereDoesNothing)
{
    requestPermission(false);
    SharedPermissionPromptView* card = view->cards()->permissionCard();
    EXPECT_TRUE(card->alwaysButton()->isHidden());
    answerElsewhere();
    // A click that was already on its way when the phone answered.
    card->allowButton()->click();
    EXPECT_TRUE(actions.isEmpty());

    // The same request asked again is a new one, answerable once.
    requestPermission(false);
    click(card->allowButton());
    click(card->allowButton());
    EXPECT_EQ(actions.size(), 1);
}

TEST_F(ChatPromptCards, QuestionClicksBecomeAnswersWithTheOptionsPosition)
{
    requestPermission(true, questionSet(2));
    ChatPromptCardHost* cards = view->cards();
    ASSERT_FALSE(cards->questionCard()->isHidden());
    EXPECT_TRUE(cards->permissionCard()->isHidden());
    click(cards->questionCard()->optionButtons()[1]);
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(std::get<action::AnswerAskUserQuestion>(actions[0]), (action::AnswerAskUserQuestion { session, 1 }));

    // The dispatcher moves the set on; the next question answers again, cancel denies.
    state.updateSession(session, [](SessionSnapshot& snapshot) {
        snapshot.pendingAskUserQuestion->currentIndex = 1;
        snapshot.pendingAskUserQuestion->answers = { 1 };
    });
    EXPECT_EQ(cards->questionCard()->progressText()->text(), QStringLiteral("2/2"));
    click(cards->questionCard()->cancelButton());
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(std::get<action::RespondPermission>(actions[1]), (action::RespondPermission { session, false, false }));
}

TEST_F(ChatPromptCards, OutsideTextOnTheCardsIsPlainAndCut)
{
    const QString html = QStringLiteral("<b>bold</b><img src=\"file:///etc/passwd\">\u202Eevil");
    state.updateSession(session, [&](SessionSnapshot& snapshot) {
        snapshot.isWaitingPermission = true;
        snapshot.pendingPermissionTool = html;
        snapshot.pendingPermissionMessage = html + QString(5000, u'x');
    });
    SharedPermissionPromptView* card = view->cards()->permissionCard();
    for (QLabel* label : card->findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->text().contains(QChar(0x202e)));
        EXPECT_LE(label->text().size(), 501);
    }
    EXPECT_TRUE(card->messageText()->toolTip().contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;")));
    EXPECT_LE(view->cards()->width(), ChatCardFrame::kMaxWidth + 16);
}

TEST(ChatCardsTheme, ASwitchToTheDarkThemeRecoloursTheCards)
{
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 32));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 240));
    SharedPermissionPromptView permission;
    EXPECT_NE(permission.allowButton()->textColor(), QColor(Qt::white)) << "white would vanish on a light card";
    permission.setPalette(dark);
    EXPECT_EQ(permission.allowButton()->textColor(), QColor(Qt::white));
    EXPECT_EQ(permission.allowButton()->color(), ChatStyle::fromPalette(dark).blue);

    SharedAskUserQuestionView question;
    question.setQuestionData(questionSet(2));
    question.setPalette(dark);
    ASSERT_NE(question.progressText(), nullptr);
    EXPECT_EQ(question.progressText()->palette().color(QPalette::WindowText), ChatStyle::fromPalette(dark).secondary);
}

TEST(SharedPermissionPromptView, TheVoiceHighlightMovesOverAFifthOfASecond)
{
    SharedPermissionPromptView card;
    card.setPermission(QStringLiteral("Edit"), QString());
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    card.setVoiceSelection(PermissionResponseSelection::Deny);
    EXPECT_TRUE(card.denyButton()->isHighlighted());
    EXPECT_LT(card.denyButton()->highlightProgress(), 1.0) << "the change is animated";
    ASSERT_TRUE(waitFor([&] { return card.denyButton()->highlightProgress() == 1.0; }, 2000));

    card.setVoiceSelection(PermissionResponseSelection::Allow);
    ASSERT_TRUE(waitFor([&] {
        return card.denyButton()->highlightProgress() == 0.0 && card.allowButton()->highlightProgress() == 1.0;
    }, 2000));
}
