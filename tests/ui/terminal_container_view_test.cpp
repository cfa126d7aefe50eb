// The terminal hosts: the focus rule of the agent terminals, and that hosting never takes a
// terminal view from its provider.

#include "ui/window/terminal_container_view.h"

#include "sessions/terminal/embedded_terminal_provider.h"
#include "sessions/zelvio_session.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// Writes each focus and fit call into a list it only borrows, so the order of calls can be
// compared. The list must outlive the terminal.
class RecordingTerminal : public EmbeddedTerminalProvider {
public:
    explicit RecordingTerminal(QStringList* log) : m_log(log) { }
    void focus() override { *m_log << QStringLiteral("focus"); }
    void enableAutoFit() override { *m_log << QStringLiteral("fit"); }

private:
    QStringList* m_log;
};

// Holds one session whose terminal is the recording one, and a queue that takes the place of the
// event loop for hosts made by makeHost.
class TerminalHostTest : public ::testing::Test {
protected:
    TerminalHostTest()
    {
        SessionConfig config;
        config.id = QUuid::createUuid();
        config.name = QStringLiteral("host");
        session = std::make_unique<ZelvioSession>(config, [this] { return std::make_unique<RecordingTerminal>(&log); });
    }

    std::unique_ptr<TerminalContainerView> makeHost(bool trigger, bool active)
    {
        // Queued work is collected here and run when the test says so.
        auto host = std::make_unique<TerminalContainerView>(session.get(), trigger, false);
        // The host is built inactive, and only after its post hook is replaced does update() make
        // it active. Built active, it could post its first work before the hook was in place, and
        // the test would miss it.
        host->post = [this](std::function<void()> work) { queued.push_back(std::move(work)); };
        host->update(trigger, active);
        return host;
    }

    QStringList runQueued()
    {
        log.clear();
        // The queue is moved out before it runs, so work that posts more work neither disturbs
        // this loop nor runs in the same round. Clearing the log first limits the result to this
        // round.
        auto work = std::move(queued);
        queued.clear();
        for (auto& w : work)
            w();
        return log;
    }

    // Declared before the session because the recording terminal writes here: members are
    // destroyed in reverse order, so the session goes first.
    QStringList log;
    std::vector<std::function<void()>> queued;
    std::unique_ptr<ZelvioSession> session;
};

} // namespace

TEST_F(TerminalHostTest, BecomingTheShownTerminalGivesFocusThenAFit)
{
    auto host = makeHost(false, true);
    EXPECT_EQ(runQueued(), (QStringList { "focus", "fit" }));
    host->update(false, true);
    EXPECT_TRUE(runQueued().isEmpty()) << "an unchanged active terminal gets nothing";
}

TEST_F(TerminalHostTest, FocusRequestsForTheShownTerminalGiveFocusOnly)
{
    auto host = makeHost(false, true);
    runQueued();
    // The trigger counts by changing, not by its value: false to true and back to false are two
    // requests, hence two focus entries and no fit.
    host->update(true, true);
    host->update(false, true);
    EXPECT_EQ(runQueued(), (QStringList { "focus", "focus" }));
}

TEST_F(TerminalHostTest, HiddenTerminalsGetNothingAndRememberTheTrigger)
{
    auto host = makeHost(false, false);
    EXPECT_TRUE(runQueued().isEmpty());
    // The flip while hidden is taken note of but not saved up for later. The next update has the
    // same trigger, so its focus and fit come only from becoming active.
    host->update(true, false);
    EXPECT_TRUE(runQueued().isEmpty());
    host->update(true, true);
    EXPECT_EQ(runQueued(), (QStringList { "focus", "fit" })) << "becoming active, not the old flip";
    host->update(true, false);
    EXPECT_TRUE(runQueued().isEmpty());
    // Trigger and active change in one update, yet there is one focus, not two.
    host->update(false, true);
    EXPECT_EQ(runQueued(), (QStringList { "focus", "fit" })) << "a flip together with becoming active";
}

TEST_F(TerminalHostTest, QueuedWorkHoldsTheSessionNotTheHost)
{
    auto host = makeHost(false, true);
    // The host dies with its work still queued. The work must reach the terminal through the
    // session, since anything it kept of the host would now dangle.
    host.reset();
    EXPECT_EQ(runQueued(), (QStringList { "focus", "fit" }));
}

TEST_F(TerminalHostTest, HostsShareOneTerminalViewAndNeverDestroyIt)
{
    // A QPointer turns null when its widget is deleted, which is how the checks below notice a
    // destroyed view. Qt deletes a widget's children with it, so a host has to let go of the view
    // before it dies.
    QPointer<QWidget> view = session->terminalProvider()->terminalView();
    auto first = std::make_unique<TerminalContainerView>(session.get(), false, false);
    EXPECT_EQ(view->parentWidget(), first.get());
    auto second = std::make_unique<TerminalContainerView>(session.get(), false, false);
    EXPECT_EQ(view->parentWidget(), second.get()) << "the new host takes the same view";
    // By now the view sits in the second host. The first must notice that and leave it there, not
    // detach it on its way out.
    first.reset();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->parentWidget(), second.get());
    second.reset();
    ASSERT_TRUE(view) << "the view stays its provider's";
    EXPECT_EQ(view->parentWidget(), nullptr);
}

TEST_F(TerminalHostTest, TheShellHostMakesTheCompanionShellOnce)
{
    // Fixes the shell so the test does not start whatever the user's login shell happens to be.
    qputenv("SHELL", "/bin/sh");
    auto first = std::make_unique<ShellTerminalView>(session.get());
    ASSERT_NE(first->shellSession(), nullptr);
    EXPECT_EQ(first->shellSession(), session->shellSession());
    // Kept only to compare addresses: the second view must show the very same widget after the
    // first is gone.
    QWidget* view = first->terminalView();
    first.reset();
    ShellTerminalView second(session.get());
    EXPECT_EQ(second.shellSession(), session->shellSession());
    EXPECT_EQ(second.terminalView(), view);
    session->stop();
}
