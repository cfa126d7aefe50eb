#include "ui/window/ended_session_view.h"

#include <QPushButton>

#include <gtest/gtest.h>

using zelvio::EndedSessionView;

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
