// The question and permission cards offscreen: what they show for their inputs and that
// every click on a button reports once. How the app hosts them over the transcript is tested
// with the agent pane.

#include "chat/views/chat_style.h"
#include "chat/views/shared_ask_user_question_view.h"
#include "chat/views/shared_permission_prompt_view.h"
#include "chat_view_fixtures.h"
#include "l10n/l10n.h"
#include "test_support.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace zelvio::test;

namespace {

// Builds questions numbered from 0, all with the same three options. currentIndex goes in
// unchecked, so a test can also point past the last question, as questionSet(2, 2) does.
AskUserQuestionData questionSet(int questions, qint64 currentIndex = 0)
{
    AskUserQuestionData data;
    for (int q = 0; q < questions; ++q) {
        AskUserQuestionItem item;
        item.question = QStringLiteral("Which option %1?").arg(q);
        // Question 0 has no header, so the card has to fall back to L10n::question(); question 1
        // gets "Header 1".
        if (q > 0)
            item.header = QStringLiteral("Header %1").arg(q);
        // A description can be missing, present but empty, or real text. The second differs from
        // the first only in that the optional holds a value.
        item.options = { { QStringLiteral("First"), std::nullopt },
                         { QStringLiteral("Second"), QString() },
                         { QStringLiteral("Third"), QStringLiteral("the third one, described at length") } };
        data.questions << item;
    }
    data.currentIndex = currentIndex;
    return data;
}

// Presses the middle of the button, in the button's own coordinates. ASSERT_NE returns from this
// helper alone, so after a null button the test counts as failed but the caller carries on with
// its next line.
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
    // The index counts from 0 and the progress from 1, so index 0 of two questions reads 1/2.
    EXPECT_EQ(card.progressText()->text(), QStringLiteral("1/2"));
    card.setQuestionData(questionSet(2, 1));
    EXPECT_EQ(card.progressText()->text(), QStringLiteral("2/2"));
    EXPECT_EQ(card.headerText()->text(), QStringLiteral("Header 1"));

    card.setQuestionData(questionSet(2, 2));
    EXPECT_EQ(card.headerText(), nullptr) << "past the last question the card is empty";
    EXPECT_TRUE(card.optionButtons().isEmpty());
    EXPECT_EQ(card.cancelButton(), nullptr);
}

TEST(SharedAskUserQuestionView, EveryClickReportsItsOptionOrCancel)
{
    SharedAskUserQuestionView card;
    card.setQuestionData(questionSet(2));
    card.show();
    QList<qint64> chosen;
    int cancels = 0;
    card.onSelectOption = [&](qint64 position) { chosen << position; };
    card.onCancel = [&] { ++cancels; };

    // The card keeps no record of answers: each click is one call, the caller decides.
    click(card.optionButtons()[2]);
    click(card.optionButtons()[2]);
    click(card.optionButtons()[0]);
    click(card.cancelButton());
    EXPECT_EQ(chosen, (QList<qint64> { 2, 2, 0 }));
    EXPECT_EQ(cancels, 1);

    // Moving on to the next question keeps the callbacks: cancels go from 1 to 2 and the three
    // earlier choices stay.
    card.setQuestionData(questionSet(2, 1));
    click(card.cancelButton());
    EXPECT_EQ(cancels, 2);
    EXPECT_EQ(chosen.size(), 3);
}

TEST(SharedAskUserQuestionView, HeaderAndQuestionAreShownWholeAndWrapped)
{
    // Word wrapping alone finds nowhere to break runs of 300 and 5000 letters, and a label that
    // can't break its text asks for the width of the whole run, which would push the card past its
    // maximum.
    AskUserQuestionData data = questionSet(1);
    data.questions[0].header = QStringLiteral("Header ") + QString(300, u'h');
    data.questions[0].question = QStringLiteral("Question ") + QString(5000, u'q') + QStringLiteral(" end?");
    SharedAskUserQuestionView card;
    card.setQuestionData(data);
    card.resize(ChatCardFrame::kMaxWidth, card.heightForWidth(ChatCardFrame::kMaxWidth));
    card.show();
    // Whole, with only invisible break opportunities added to long runs.
    const auto shown = [](QLabel* label) { return label->text().remove(QChar(0x200b)); };
    EXPECT_EQ(shown(card.headerText()), *data.questions[0].header);
    EXPECT_EQ(shown(card.questionText()), data.questions[0].question);
    EXPECT_TRUE(card.headerText()->wordWrap());
    EXPECT_TRUE(card.questionText()->wordWrap());
    EXPECT_LE(card.width(), ChatCardFrame::kMaxWidth);
}

// An MCP tool's card is titled by the tool's own words, not its raw wire name in capitals.
TEST(SharedPermissionPromptView, AnMcpToolGoesByItsReadableName)
{
    SharedPermissionPromptView card;
    card.resize(400, card.sizeHint().height());
    // The title drops the prefix of the wire name and turns create_task into Create task. The
    // message is compared with literal English, so this test relies on the English texts being
    // active.
    card.setPermission(QStringLiteral("mcp__zelvio__create_task"), L10n::permissionRequiredFor(QStringLiteral("Create task")));
    EXPECT_EQ(card.toolText()->text(), QStringLiteral("Create task"));
    EXPECT_EQ(card.messageText()->text(), QStringLiteral("Permission required for Create task"));
}

// Hosted as the window hosts it, centred in a column wider than the card.
TEST(SharedAskUserQuestionView, TheCardTakesItsWholeWidthAndShowsEachDescriptionWhole)
{
    AskUserQuestionData data = questionSet(1);
    const QString description = QStringLiteral("Keeps the current layout and moves the settings into a panel of their own, "
                                               "so that the toolbar stays short; the old menu entries stay where they are "
                                               "for one release and then go.");
    data.questions[0].options[2].description = description;
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    layout->setContentsMargins(16, 16, 16, 16);
    // Made without a parent: addWidget hands the card over to host, which deletes it.
    auto* card = new SharedAskUserQuestionView;
    card->setQuestionData(data);
    // An aligned item gets its size hint instead of being stretched over the cell, so the card
    // reaches its full width only if its own hint asks for it.
    layout->addWidget(card, 0, Qt::AlignHCenter);
    // The two side margins of 16 make 32, which leaves exactly kMaxWidth for the card.
    const int width = ChatCardFrame::kMaxWidth + 32;
    host.resize(width, host.heightForWidth(width));
    host.show();
    QApplication::processEvents();

    EXPECT_EQ(card->width(), ChatCardFrame::kMaxWidth);
    QLabel* shown = card->optionButtons()[2]->descriptionText();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->text().remove(QChar(0x200b)), description);
    // A label given less height than its wrapped text needs loses lines on screen while text()
    // stays the same, hence this check on top of the comparison above.
    EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << "the description is cut";
    EXPECT_GE(shown->heightForWidth(shown->width()), 3 * shown->fontMetrics().lineSpacing()) << "laid out too narrow";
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
    // One pixel of slack, as the row's width need not divide evenly among the buttons.
    EXPECT_NEAR(card.denyButton()->width(), card.allowButton()->width(), 1);

    card.setAllowAlways(true);
    // The row has to be laid out again with three buttons before the new widths are compared.
    QCoreApplication::processEvents();
    EXPECT_TRUE(card.alwaysButton()->isVisible());
    EXPECT_EQ(card.alwaysButton()->text(), L10n::always());
    EXPECT_NEAR(card.denyButton()->width(), card.alwaysButton()->width(), 1);

    // Neither message adds anything: one is empty, the other repeats the tool's name. The line was
    // visible for "run make", so the first pass also checks that it is taken away again.
    for (const QString& message : { QString(), QStringLiteral("Bash") }) {
        card.setPermission(QStringLiteral("Bash"), message);
        EXPECT_FALSE(card.messageText()->isVisible()) << message.toStdString();
    }
}

TEST(SharedPermissionPromptView, HighlightsTheAnswerHeardByVoice)
{
    SharedPermissionPromptView card;
    card.setPermission(QStringLiteral("Edit"), QString());
    // One card goes through the rows in turn, so a row also proves that the highlight of the row
    // before is gone. In the last row Always is heard while it isn't offered, and no button lights
    // up in its place.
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

TEST(SharedPermissionPromptView, EachClickCallsOnlyItsOwnButtonsCallback)
{
    // Two clicks go to the named button and one more to Deny at the end, so the deny row expects 2
    // + 1 = 3 and the others 1 for deny and 2 for their own. The closing click shows that the card
    // still reports after an answer.
    const struct {
        const char* button;
        int deny, allow, always;
    } cases[] = { { "deny", 3, 0, 0 }, { "allow", 1, 2, 0 }, { "always", 1, 0, 2 } };
    for (const auto& c : cases) {
        SharedPermissionPromptView card;
        card.setPermission(QStringLiteral("Bash"), QStringLiteral("ls"));
        card.setAllowAlways(true);
        card.show();
        int deny = 0, allow = 0, always = 0;
        card.onDeny = [&] { ++deny; };
        card.onAllow = [&] { ++allow; };
        card.onAlways = [&] { ++always; };
        // Found by object name, so the tests depend on the names deny, allow and always: rename
        // one in the card and the table above has to follow.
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

TEST(ChatCardsTheme, ASwitchToTheDarkThemeRecoloursTheCards)
{
    // Expected colours are taken from ChatStyle::fromPalette on the same palette, so a new shade
    // needs no change here; the test is about the widgets following the palette.
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 32));
    dark.setColor(QPalette::WindowText, QColor(235, 235, 240));
    SharedPermissionPromptView permission;
    EXPECT_EQ(permission.allowButton()->textColor(), QColor(Qt::white)) << "the allow title is white in the light theme too";
    EXPECT_EQ(permission.denyButton()->textColor(), ChatStyle::fromPalette(permission.palette()).redTitle);
    EXPECT_EQ(permission.allowButton()->fill(), ChatStyle::fromPalette(permission.palette()).prominentBlue)
        << "a white title needs a fill of its own to read on";
    // setPalette delivers the change to the widget before it returns, so the colours can be read
    // without running events.
    permission.setPalette(dark);
    EXPECT_EQ(permission.allowButton()->textColor(), QColor(Qt::white));
    EXPECT_EQ(permission.allowButton()->color(), ChatStyle::fromPalette(dark).blue);
    EXPECT_EQ(permission.denyButton()->textColor(), ChatStyle::fromPalette(dark).redTitle);
    EXPECT_EQ(permission.alwaysButton()->textColor(), ChatStyle::fromPalette(dark).greenTitle);

    SharedAskUserQuestionView question;
    // Filled under the old palette, so labels that already exist must be recoloured. Two
    // questions, because one alone shows no progress.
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
    // Read before any further events run, so the animation can't have finished, whereas
    // isHighlighted() already gives the new state.
    EXPECT_LT(card.denyButton()->highlightProgress(), 1.0) << "the change is animated";
    // The limit is a ceiling for slow machines. The comparison with 1.0 is exact, so the animation
    // has to land on its end value.
    ASSERT_TRUE(waitFor([&] { return card.denyButton()->highlightProgress() == 1.0; }, 2000));

    card.setVoiceSelection(PermissionResponseSelection::Allow);
    ASSERT_TRUE(waitFor([&] {
        return card.denyButton()->highlightProgress() == 0.0 && card.allowButton()->highlightProgress() == 1.0;
    }, 2000));
}

TEST(SharedPermissionPromptView, OutsideTextIsShownAsPlainText)
{
    // Markup, an image with a file address, and U+202E, which reverses the direction of the text
    // after it. It goes in both as the tool name and as the message.
    const QString html = QStringLiteral("<b>bold</b><img src=\"file:///etc/passwd\">\u202Eevil");
    SharedPermissionPromptView card;
    card.setPermission(html, html + QString(5000, u'x'));
    // A QLabel left on its default format guesses from the text whether it is rich text, so the
    // labels must be set to plain explicitly.
    for (QLabel* label : card.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->text().contains(QChar(0x202e)));
    }
    // Tool tips make the same guess and have no format to set, so there the markup has to be
    // escaped.
    EXPECT_TRUE(card.messageText()->toolTip().contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;")));
}

TEST(SharedPermissionPromptView, ANarrowCardKeepsTheAnswerButtonsReadable)
{
    for (int width : { ChatCardFrame::kMaxWidth, 330 }) {
        SharedPermissionPromptView card;
        card.setPermission(QStringLiteral("Bash"), QStringLiteral("rm -rf build"));
        card.setAllowAlways(true);
        card.resize(width, card.heightForWidth(width));
        card.show();
        QApplication::processEvents();
        for (ChatCapsuleButton* button : { card.denyButton(), card.allowButton(), card.alwaysButton() }) {
            const int needed = button->fontMetrics().horizontalAdvance(button->text());
            // The title may use the button's width less 16 + 18 = 34 pixels: a button 100 wide
            // passes with a title of up to 66, measured in the button's own font.
            EXPECT_GE(button->width() - 16 - 18, needed) << width << " " << button->text().toStdString();
        }
    }
}
