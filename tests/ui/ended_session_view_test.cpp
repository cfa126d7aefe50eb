// The page of an agent that ended by itself, laid out at the sizes a window gives it: its
// headline is drawn whole, however long the session's name.

#include "ui/window/ended_session_view.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

QLabel* labelShowing(const QWidget& view, const QString& text)
{
    for (QLabel* label : view.findChildren<QLabel*>()) {
        if (label->text() == text)
            return label;
    }
    return nullptr;
}

} // namespace

TEST(EndedSessionView, TheHeadlineGetsTheHeightOfAllItsLines)
{
    const QString lastLines = QStringLiteral("Error: the API key is not valid\n").repeated(30);
    const struct {
        const char* name;
        QString sessionName;
        QSize size;
    } cases[] = {
        { "short name", QStringLiteral("Checkout"), { 900, 600 } },
        { "long name", QStringLiteral("Checkout refactor of the order service and its payment tests").repeated(2), { 900, 600 } },
        { "narrow window", QStringLiteral("Checkout refactor of the order service"), { 420, 600 } },
        { "short window", QStringLiteral("Checkout refactor of the order service"), { 700, 380 } },
    };
    for (const auto& c : cases) {
        EndedSessionView view([](const QUuid&) { });
        view.setEnded(QUuid::createUuid(), c.sessionName, 1, lastLines);
        view.resize(c.size);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view)) << c.name;
        QLabel* title = labelShowing(view, view.title());
        ASSERT_NE(title, nullptr) << c.name;
        const QFontMetrics metrics(title->font());
        // Wrapped to the width it was given, every line of it fits in its height.
        const QRect needed = metrics.boundingRect(title->contentsRect(), Qt::TextWordWrap | int(title->alignment()), title->text());
        EXPECT_GE(title->contentsRect().height(), needed.height()) << c.name;
        EXPECT_GE(title->height(), metrics.height()) << c.name;
        EXPECT_LE(title->width(), view.width()) << c.name;
        // Nothing below it is laid over it.
        const QWidget* below[] = { view.findChild<QPlainTextEdit*>(), view.restartButton() };
        for (const QWidget* widget : below) {
            if (widget && widget->isVisible())
                EXPECT_GE(widget->y(), title->geometry().bottom()) << c.name;
        }
    }
}

// The view may be left showing one session while another becomes active (sessions restored
// together whose agents end at once): Restart starts the session it shows.
TEST(EndedSessionViewTest, RestartActsOnTheSessionShown)
{
    QList<QUuid> restarted;
    EndedSessionView view([&](const QUuid& id) { restarted << id; });
    view.restartButton()->click();
    EXPECT_TRUE(restarted.isEmpty()) << "nothing shown, nothing to restart";

    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    view.setEnded(first, QStringLiteral("first"), 1, QStringLiteral("claude: not found"));
    view.setEnded(second, QStringLiteral("second"), 127, QString());
    view.restartButton()->click();
    view.setEnded(first, QStringLiteral("first"), 1, QString());
    view.restartButton()->click();
    EXPECT_EQ(restarted, (QList<QUuid> { second, first }));
    EXPECT_EQ(view.sessionId(), first);
    EXPECT_TRUE(view.title().contains(QLatin1String("first")));
}
