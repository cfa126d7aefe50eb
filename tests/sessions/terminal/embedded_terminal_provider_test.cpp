// The built-in terminal with real children: /bin/sh and a stub agent on a pseudo-terminal,
// shown in the offscreen emulator view.

#include "sessions/terminal/embedded_terminal_provider.h"
#include "sessions/terminal/terminal_emulator_view.h"
#include "terminal/outside_text.h"
#include "terminal/sgr_text.h"
#include "terminal/terminal_screen.h"

#include "test_support.h"

#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

#include <thread>

using namespace zelvio;
using namespace std::chrono_literals;
using zelvio::test::waitFor;

namespace {

struct RecordingDelegate : TerminalProviderDelegate {
    void terminalProcessDidExit(int exitCode) override { exits.push_back(exitCode); }
    void terminalDidResize(int cols, int rows) override { sizes.emplace_back(cols, rows); }
    void terminalDidBecomeReady() override { ++readyCount; }
    void terminalDidReceiveUserInput() override { ++userInputCount; }

    std::vector<int> exits;
    std::vector<std::pair<int, int>> sizes;
    int readyCount = 0;
    int userInputCount = 0;
};

class EmbeddedTerminalProviderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        provider = std::make_unique<EmbeddedTerminalProvider>(PTYManagerConfig { .killTimeout = 500ms });
        provider->setDelegate(&delegate);
        provider->onOutputData = [this](const QByteArray& bytes) { output += bytes; };
    }
    void TearDown() override { provider.reset(); }

    TerminalEmulatorView& view() { return *provider->emulatorView(); }

    // Everything the terminal shows, as plain text, one line per row.
    QString screenText()
    {
        const auto screen = view().lockedScreen();
        QStringList lines;
        for (qint64 row = screen->firstRow(); row < screen->endRow(); ++row)
            lines.append(screen->text(row));
        return lines.join('\n');
    }

    bool waitForScreen(const QString& text, int timeoutMs = 5000)
    {
        return waitFor([&] { return screenText().contains(text); }, timeoutMs);
    }

    // An interactive shell, once it has shown its prompt (typing earlier would interleave).
    void startSh()
    {
        provider->start("/bin/sh", {}, std::nullopt, std::nullopt);
        ASSERT_TRUE(waitFor([&] { return !output.isEmpty(); }));
    }

    // Gives a wrongly sent second report time to arrive.
    void settle() { waitFor([] { return false; }, 200); }

    RecordingDelegate delegate;
    std::unique_ptr<EmbeddedTerminalProvider> provider;
    QByteArray output;
};

TEST_F(EmbeddedTerminalProviderTest, TypedInputEchoesAndReturnIsReported)
{
    view().show();
    startSh();
    ASSERT_TRUE(provider->isRunning());
    QTest::keyClicks(&view(), "echo typed-$((6*7))");
    EXPECT_TRUE(waitForScreen("echo typed-$((6*7))"));
    EXPECT_EQ(delegate.userInputCount, 0);
    QTest::keyClick(&view(), Qt::Key_Return);
    EXPECT_EQ(delegate.userInputCount, 1);
    EXPECT_TRUE(waitForScreen("typed-42"));

    QGuiApplication::clipboard()->setText("echo pasted-$((1+1))\n");
    QTest::keyClick(&view(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(delegate.userInputCount, 2);
    EXPECT_TRUE(waitForScreen("pasted-2"));
    EXPECT_TRUE(waitFor([&] { return output.contains("pasted-2"); }));
}

TEST_F(EmbeddedTerminalProviderTest, ChildSeesTerminalEnvironmentAndFollowsSizes)
{
    startSh();
    provider->sendInput("env | grep -E '^(TERM|COLORTERM|LANG|HOSTNAME)=' | sort; echo env-$((0))\r");
    ASSERT_TRUE(waitForScreen("env-0"));
    const QString text = screenText();
    EXPECT_TRUE(text.contains("TERM=xterm-256color"));
    EXPECT_TRUE(text.contains("COLORTERM=truecolor"));
    EXPECT_TRUE(text.contains("LANG="));
    EXPECT_TRUE(text.contains("HOSTNAME="));

    provider->resize(100, 30);
    provider->sendInput("stty size\r");
    EXPECT_TRUE(waitForScreen("30 100"));

    // The view's own size change reaches the child and the delegate.
    view().show();
    view().resize(view().width() / 2, view().height() / 2);
    ASSERT_FALSE(delegate.sizes.empty());
    const auto [cols, rows] = delegate.sizes.back();
    EXPECT_EQ(provider->currentSize(), std::make_pair(cols, rows));
    provider->sendInput("stty size\r");
    EXPECT_TRUE(waitForScreen(QStringLiteral("%1 %2").arg(rows).arg(cols)));
}

TEST_F(EmbeddedTerminalProviderTest, StubAgentGetsFilteredTextAndReportsItsEndOnce)
{
    const QString folder = zelvio::test::makeTempDir("agent");
    const QString script = folder + "/agent";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\nstty -echo\necho 'agent ready'\nread prompt\necho \"got [$prompt]\"\nexit 7\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    provider->start(script, {}, std::nullopt, folder);
    ASSERT_TRUE(waitForScreen("agent ready"));
    // An Escape or Return inside outside text must not act as a keystroke.
    provider->sendInput(outsideTextForTerminal(QString("fix \x1b" "it\rnow")));
    provider->sendInput("\r");
    EXPECT_TRUE(waitForScreen("got [fix it now]"));
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    settle();
    EXPECT_EQ(delegate.exits, std::vector<int> { 7 });
    EXPECT_FALSE(provider->isRunning());
    EXPECT_EQ(delegate.readyCount, 1);

    // A second run: ready is not repeated, and a stop brings no exit report.
    provider->start("/bin/sh", { "-c", "echo second; sleep 5" }, std::nullopt, std::nullopt);
    ASSERT_TRUE(waitForScreen("second"));
    provider->start("/bin/sh", { "-c", "echo third" }, std::nullopt, std::nullopt); // ignored while running
    provider->stop();
    settle();
    EXPECT_EQ(delegate.exits.size(), 1u);
    EXPECT_EQ(delegate.readyCount, 1);
    EXPECT_FALSE(screenText().contains("third"));
}

TEST_F(EmbeddedTerminalProviderTest, StartShellRunsTheLoginShellInTheHomeFolder)
{
    const QString folder = zelvio::test::makeTempDir("shell");
    const QString script = folder + "/fake-shell";
    QFile file(script);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\necho \"args=[$*] cwd=[$(pwd)]\"\n");
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray previous = qgetenv("SHELL");
    qputenv("SHELL", script.toUtf8());
    provider->startShell(std::nullopt);
    qputenv("SHELL", previous);
    EXPECT_TRUE(waitForScreen(QStringLiteral("args=[-l] cwd=[%1]").arg(QDir::homePath())));
}

TEST_F(EmbeddedTerminalProviderTest, SerialisesColouredOutput)
{
    provider->start("/bin/sh", { "-c", "printf '\\033[1;31mred\\033[0m plain'" }, std::nullopt, std::nullopt);
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    const std::optional<QByteArray> buffer = provider->serializeBuffer();
    ASSERT_TRUE(buffer.has_value());
    EXPECT_TRUE(buffer->startsWith("\x1b[0;1;31;49mred\x1b[0;39;49m plain\x1b[0m\r\n")) << buffer->left(60).toStdString();
    EXPECT_EQ(buffer->count("\r\n"), view().rows());
}

TEST_F(EmbeddedTerminalProviderTest, CopiesOnlyValidUtf8)
{
    QGuiApplication::clipboard()->setText("before");
    view().feed("copy me");
    view().show();
    QTest::mousePress(&view(), Qt::LeftButton, {}, QPoint(1, 2));
    QTest::mouseMove(&view(), QPoint(view().width() - 2, 2));
    QTest::mouseRelease(&view(), Qt::LeftButton, {}, QPoint(view().width() - 2, 2));
    EXPECT_EQ(view().selectedText(), "copy me");
    QTest::keyClick(&view(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "copy me");

    view().onClipboardCopy(QByteArray("\xff\xfe broken"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "copy me");
}

TEST_F(EmbeddedTerminalProviderTest, SizeRulesBeforeAndWhileRunning)
{
    provider->resize(0, 40); // stored, but no terminal to size
    EXPECT_EQ(provider->currentSize(), std::make_pair(0, 40));
    provider->resize(70, 20);
    view().onSizeChanged(0, 50); // ignored entirely
    EXPECT_EQ(provider->currentSize(), std::make_pair(70, 20));
    EXPECT_TRUE(delegate.sizes.empty());

    provider->start("/bin/sh", { "-c", "stty size" }, std::nullopt, std::nullopt);
    EXPECT_TRUE(waitForScreen("20 70"));

    provider->enableAutoFit(); // adopts the emulator's own size
    EXPECT_EQ(provider->currentSize(), std::make_pair(view().cols(), view().rows()));
}

// A paste that holds the end of a bracketed paste must not break out of it: bash, which takes
// pastes that way, would run the rest as typed lines.
TEST_F(EmbeddedTerminalProviderTest, PasteCannotEndTheBracketedPasteOnAnyRoad)
{
    const QString folder = zelvio::test::makeTempDir("paste");
    QClipboard* clipboard = QGuiApplication::clipboard();
    struct Road {
        const char* name;
        std::function<void(TerminalEmulatorView&)> paste;
        bool needsPrimarySelection = false;
    };
    const Road roads[] = {
        { "ctrl-shift-v", [](TerminalEmulatorView& view) { QTest::keyClick(&view, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier); } },
        { "shift-insert", [](TerminalEmulatorView& view) { QTest::keyClick(&view, Qt::Key_Insert, Qt::ShiftModifier); } },
        { "context-menu", [](TerminalEmulatorView& view) {
             std::unique_ptr<QMenu> menu(view.createContextMenu());
             menu->findChild<QAction*>(QStringLiteral("terminalPaste"))->trigger();
         } },
        { "middle-click", [](TerminalEmulatorView& view) { QTest::mouseClick(&view, Qt::MiddleButton, {}, view.cellRect(1, 1).center()); }, true },
    };

    view().show();
    provider->start("/bin/bash", { "--norc", "--noprofile", "-i" }, std::nullopt, folder);
    ASSERT_TRUE(waitFor([&] { return !output.isEmpty(); }));
    provider->sendInput("PS1='$ '; bind 'set enable-bracketed-paste on'; echo ready-$((2*3))\r");
    ASSERT_TRUE(waitForScreen("ready-6"));
    int round = 0;
    for (const Road& road : roads) {
        if (road.needsPrimarySelection && !clipboard->supportsSelection()) {
            if (qEnvironmentVariableIsSet("ZELVIO_EXPECT_PRIMARY_SELECTION"))
                ADD_FAILURE() << "the display offers no primary selection";
            continue; // only an X display has one; CTest runs this case again under Xvfb
        }
        ASSERT_TRUE(waitFor([&] { return provider->isBracketedPasteEnabled(); })) << road.name;
        const QString marker = folder + "/" + road.name;
        const QString text = QStringLiteral("echo harmless\x1b[201~\rtouch %1\r").arg(marker);
        clipboard->setText(text, road.needsPrimarySelection ? QClipboard::Selection : QClipboard::Clipboard);
        const qsizetype outputBefore = output.size();
        road.paste(view());
        ASSERT_TRUE(waitFor([&] { return output.indexOf("harmless", outputBefore) >= 0; }))
            << road.name << ": the paste did not arrive";
        // Ctrl+U drops the pasted lines unrun; the next command shows that bash read them.
        QTest::keyClick(&view(), Qt::Key_U, Qt::ControlModifier);
        ++round;
        provider->sendInput(QStringLiteral("echo done-%1-$((%1*11))\r").arg(round));
        ASSERT_TRUE(waitForScreen(QStringLiteral("done-%1-%2").arg(round).arg(round * 11))) << road.name << "\n" << screenText().toStdString();
        EXPECT_FALSE(QFile::exists(marker)) << road.name << ": the pasted text ran a command";
    }
}

// A hidden terminal's output is interpreted, and its queries answered, by the thread that reads
// it: while the main thread runs no event loop at all, the screen fills with the exact lines,
// and a program waiting for the answer to a device-attributes query gets it.
TEST_F(EmbeddedTerminalProviderTest, InterpretsOutputAndAnswersQueriesWithoutTheMainThread)
{
    ASSERT_FALSE(view().isVisible());
    provider->start("/bin/sh", { "-c", "seq 1 3000; stty raw -echo; printf '\\033[c'; "
                                       "answer=$(head -c 7 | od -An -tx1); stty sane; echo \"answer:$answer.\"" },
                    std::nullopt, std::nullopt);
    auto lines = [&] {
        const auto screen = view().lockedScreen();
        QStringList result;
        for (qint64 row = screen->firstRow(); row < screen->endRow(); ++row)
            result.append(screen->text(row));
        return result;
    };
    // No event loop runs here: only a thread of the terminal's own can make the answer appear.
    QElapsedTimer elapsed;
    elapsed.start();
    while (!lines().join('\n').contains("answer:") && elapsed.elapsed() < 10000)
        std::this_thread::yield();
    const QStringList shown = lines();
    ASSERT_TRUE(shown.join('\n').contains("answer: 1b 5b 3f")) << shown.join('\n').right(300).toStdString();
    // Every line in order, the first ones in the scroll-back.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ(shown.at(i), QString::number(i + 1)) << "line " << i;
    EXPECT_TRUE(output.isEmpty()); // delivered on the main thread, which has not run yet
    EXPECT_TRUE(waitFor([&] { return output.contains("answer:"); }));
    EXPECT_TRUE(output.startsWith("1\r\n2\r\n3\r\n"));
}

// A phone mirrors a terminal from its serialised buffer and then the output stream: the two
// join exactly, even for a hidden terminal whose reader has interpreted output the main
// thread has not delivered yet.
TEST_F(EmbeddedTerminalProviderTest, SerialisedBufferJoinsTheOutputStreamExactly)
{
    ASSERT_FALSE(view().isVisible());
    provider->start("/bin/sh", { "-c", "seq 1 400; read line; echo after-$line" }, std::nullopt, std::nullopt);
    QElapsedTimer elapsed;
    elapsed.start();
    // No event loop runs: the output is interpreted, none of it delivered.
    while (!provider->screenText().contains("400") && elapsed.elapsed() < 10000)
        std::this_thread::yield();
    ASSERT_TRUE(provider->screenText().contains("400"));
    ASSERT_TRUE(output.isEmpty());

    const std::optional<QByteArray> buffer = provider->serializeBuffer();
    ASSERT_TRUE(buffer.has_value());
    EXPECT_TRUE(buffer->contains("400"));
    // The stream has reached the buffer's point: nothing in the buffer comes again.
    EXPECT_TRUE(output.startsWith("1\r\n2\r\n")) << output.left(40).toStdString();
    EXPECT_TRUE(output.endsWith("399\r\n400\r\n")) << output.right(40).toStdString();
    const QByteArray streamedBefore = output;
    provider->sendInput("x\r");
    ASSERT_TRUE(waitFor([&] { return !delegate.exits.empty(); }));
    EXPECT_EQ(output.count("\r\n400\r\n"), 1);
    EXPECT_TRUE(output.startsWith(streamedBefore));
    EXPECT_TRUE(output.mid(streamedBefore.size()).contains("after-x"));
}

} // namespace
