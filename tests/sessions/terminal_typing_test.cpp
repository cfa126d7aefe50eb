// Typing outside text into the real terminal screen: the test plays the program, drawing on
// the screen what it would echo and turning bracketed paste on, while a manual clock drives
// the two ceilings. The keys typed are read back in order.

#include "sessions/terminal_typing.h"

#include "session_test_support.h"
#include "test_printers.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace std::chrono_literals;

namespace {

// Turns on bracketed paste, mode 2004. For a case that waits for key reading it is also the sign
// that the program now reads its keys.
const QString pasteOn = QStringLiteral("\x1b[?2004h");
// The Return is logged as an entry of its own, apart from the text it submits. That lets a case
// check that text was typed but not yet submitted.
const QString ret = QStringLiteral("input:\r");

// The log entry for text typed while bracketed paste is on: one write, with the start and end
// markers around the text.
QString pasted(const QString& text)
{
    return QStringLiteral("input:\x1b[200~") + text + QStringLiteral("\x1b[201~");
}

// The log entry for text typed while bracketed paste is off: the same prefix, no markers.
QString plain(const QString& text)
{
    return QStringLiteral("input:") + text;
}

// One scripted action. The kind decides which field counts: `text` for Type and Show, `by` for
// Advance, `isWaiting` for Permission and `inputs` for Expect. The other kinds use none, and
// unused fields keep their defaults.
struct Step {
    enum class Kind { Type, Show, Advance, Permission, Starting, Started, Drop, Expect };
    Kind kind;
    QString text {};
    std::chrono::milliseconds by { 0 };
    bool isWaiting = false;
    QStringList inputs {};
};

Step type(const QString& text) { return { Step::Kind::Type, text }; }
// The program draws `text` on the screen.
Step show(const QString& text) { return { Step::Kind::Show, text }; }
// Moves the manual clock, so a case that spans ten seconds does not take ten seconds to run.
Step advance(std::chrono::milliseconds by) { return { Step::Kind::Advance, {}, by }; }
Step permission(bool isWaiting) { return { Step::Kind::Permission, {}, {}, isWaiting }; }
Step starting() { return { Step::Kind::Starting }; }
Step started() { return { Step::Kind::Started }; }
Step drop() { return { Step::Kind::Drop }; }
// Everything typed so far, in order.
Step expect(QStringList inputs) { return { Step::Kind::Expect, {}, {}, false, std::move(inputs) }; }

struct TypingCase {
    const char* name;
    // An agent, which waits until it reads its keys itself; else a shell.
    bool waitsForKeyReading;
    // Run in order against one terminal. In "a key wait of an earlier run types nothing", the text
    // is typed at 0 s and the program restarts at 1 s. At 5 s the old wait would have ended, yet
    // nothing is typed. The prompt shown then begins a new wait, which ends five seconds later, at
    // 10 s.
    std::vector<Step> steps;
};

// Each `expect` lists the whole log so far, not just what is new. In "text never seen", the first
// text goes out at once and the second queues behind it. At 4999 ms nothing has changed; one more
// millisecond reaches the ceiling, so the first text loses its Return and the second is typed. Ten
// seconds later the second has passed its own ceiling and gets no Return either.
const std::vector<TypingCase> typingCases = {
    { "a paste gets its Return once its text shows", false,
      { show(pasteOn), type(QStringLiteral("hello world")), expect({ pasted(QStringLiteral("hello world")) }),
        show(QStringLiteral("hello world")), expect({ pasted(QStringLiteral("hello world")), ret }) } },
    { "typing queued while busy waits for the Return before it", false,
      { show(pasteOn), type(QStringLiteral("first")), type(QStringLiteral("second")),
        expect({ pasted(QStringLiteral("first")) }), show(QStringLiteral("first")),
        expect({ pasted(QStringLiteral("first")), ret, pasted(QStringLiteral("second")) }), show(QStringLiteral(" second")),
        expect({ pasted(QStringLiteral("first")), ret, pasted(QStringLiteral("second")), ret }) } },
    { "text never seen gets no Return at the ceiling and the next goes", false,
      { show(pasteOn), type(QStringLiteral("first")), type(QStringLiteral("second")), advance(4999ms),
        expect({ pasted(QStringLiteral("first")) }), advance(1ms),
        expect({ pasted(QStringLiteral("first")), pasted(QStringLiteral("second")) }), advance(10s),
        expect({ pasted(QStringLiteral("first")), pasted(QStringLiteral("second")) }) } },
    { "text already on the screen must show once more", false,
      { show(QStringLiteral("echo hello\r\n")), type(QStringLiteral("echo hello")), show(QStringLiteral("$ ")),
        expect({ plain(QStringLiteral("echo hello")) }), show(QStringLiteral("echo hello")),
        expect({ plain(QStringLiteral("echo hello")), ret }) } },
    { "line breaks become spaces and a wrapped echo counts as seen", false,
      { type(QStringLiteral("one\ntwo")), expect({ plain(QStringLiteral("one two")) }), show(QStringLiteral("one\r\n  two")),
        expect({ plain(QStringLiteral("one two")), ret }) } },
    { "a collapsed paste counts as seen", false,
      { show(pasteOn), type(QStringLiteral("a long prompt")), show(QStringLiteral("[Pasted text #1 +3 lines]")),
        expect({ pasted(QStringLiteral("a long prompt")), ret }) } },
    { "blank text has nothing to show and gets its Return at once", false,
      { show(pasteOn), type(QStringLiteral("  ")), expect({ pasted(QStringLiteral("  ")), ret }) } },
    { "an agent gets text only once it reads its keys", true,
      { type(QStringLiteral("hi there")), advance(4999ms), expect({}), show(pasteOn),
        expect({ pasted(QStringLiteral("hi there")) }), advance(1ms), show(QStringLiteral("hi there")),
        expect({ pasted(QStringLiteral("hi there")), ret }) } },
    { "an agent that never reads its keys gets the text as it is after the ceiling", true,
      { type(QStringLiteral("hi\nthere")), advance(4999ms), expect({}), advance(1ms),
        expect({ plain(QStringLiteral("hi there")) }), show(QStringLiteral("hi there")),
        expect({ plain(QStringLiteral("hi there")), ret }) } },
    { "a key wait of an earlier run types nothing", true,
      { type(QStringLiteral("hi")), advance(1s), starting(), advance(4s), expect({}), show(QStringLiteral("$ ")),
        advance(4999ms), expect({}), advance(1ms), expect({ plain(QStringLiteral("hi")) }) } },
    { "a new run of the program waits for its keys again", true,
      { type(QStringLiteral("one")), advance(5s), show(QStringLiteral("one")), expect({ plain(QStringLiteral("one")), ret }),
        starting(), started(), type(QStringLiteral("two")), advance(4999ms),
        expect({ plain(QStringLiteral("one")), ret }), advance(1ms),
        expect({ plain(QStringLiteral("one")), ret, plain(QStringLiteral("two")) }) } },
    { "nothing is typed while a permission waits", true,
      { show(pasteOn), permission(true), type(QStringLiteral("hi")), show(QStringLiteral("menu")), advance(10s), expect({}),
        permission(false), expect({ pasted(QStringLiteral("hi")) }) } },
    { "a Return waits past the ceiling while a permission waits", false,
      { show(pasteOn), type(QStringLiteral("hi there")), permission(true), show(QStringLiteral("hi there")),
        advance(5s), advance(5s), expect({ pasted(QStringLiteral("hi there")) }), permission(false),
        expect({ pasted(QStringLiteral("hi there")), ret }) } },
    { "dropped text is never typed or submitted", false,
      { show(pasteOn), type(QStringLiteral("first")), type(QStringLiteral("second")), drop(), show(QStringLiteral("first")),
        advance(10s), expect({ pasted(QStringLiteral("first")) }), type(QStringLiteral("third")),
        expect({ pasted(QStringLiteral("first")), pasted(QStringLiteral("third")) }) } },
};

TEST(TerminalTyping, FollowsTheScreenThePermissionStateAndBothCeilings)
{
    // Each case builds its own log, terminal, clock and typing object, so no queued text or
    // pending timer carries over to the next.
    for (const TypingCase& c : typingCases) {
        SCOPED_TRACE(c.name);
        // Shared with the terminal provider, which appends what it is sent while the test reads
        // the same list.
        auto log = std::make_shared<QStringList>();
        test::RecordingTerminalProvider terminal(log);
        test::ManualScheduler clock;
        bool isWaitingPermission = false;
        // Declared after the terminal, the clock and the permission flag, and so destroyed before
        // them.
        TerminalTyping typing(terminal);
        typing.setName(QStringLiteral("Backend"));
        // The cases rely on this value: 4999 ms is the last moment before a ceiling and 1 ms more
        // reaches it. It serves both for the wait for key reading and for the wait for the text to
        // show.
        typing.setCeiling(5s);
        typing.setScheduler(clock.function());
        typing.setWaitsForKeyReading(c.waitsForKeyReading);
        // Asked through a callback that reads the local flag, so a Permission step needs only to
        // change the flag and announce it.
        typing.isWaitingPermission = [&] { return isWaitingPermission; };

        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            switch (step.kind) {
            case Step::Kind::Type:
                typing.type(step.text);
                break;
            case Step::Kind::Show:
                // The text has to be on the screen before `outputShown` announces it, since the
                // check looks at what the screen holds.
                terminal.write(step.text.toUtf8());
                typing.outputShown();
                break;
            case Step::Kind::Advance:
                clock.advance(step.by);
                break;
            case Step::Kind::Permission:
                // The flag changes before the call: `permissionStateChanged` carries no value, so
                // the new state can only be learned through the callback.
                isWaitingPermission = step.isWaiting;
                typing.permissionStateChanged();
                break;
            case Step::Kind::Starting:
                typing.programStarting();
                break;
            case Step::Kind::Started:
                typing.programStarted();
                break;
            case Step::Kind::Drop:
                typing.drop();
                break;
            case Step::Kind::Expect:
                // Compares the complete list, so an extra, missing or misplaced key fails as well.
                // On failure the log is printed with its entries separated by "|".
                EXPECT_EQ(*log, step.inputs) << "at step " << i << ": " << log->join(u'|').toStdString();
                break;
            }
            // The screen is checked once per pass of the event loop.
            QCoreApplication::processEvents();
        }
    }
}

} // namespace
