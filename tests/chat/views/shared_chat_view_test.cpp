// The transcript offscreen over a real application state: a scripted session lays out in
// order with the right look per kind (probed on the grabbed image), the view follows the
// newest entry unless the user scrolled up, diffs collapse and expand by their chevron, only
// web and mail links open, and a hostile transcript draws as inert text.

#include "chat/views/shared_chat_view.h"

#include "chat/views/chat_transcript_delegate.h"
#include "chat/views/chat_transcript_model.h"
#include "chat/views/diff_view.h"
#include "chat_view_fixtures.h"
#include "test_support.h"

#include <QAbstractTextDocumentLayout>
#include <QBackingStore>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QUrl>
#include <QVBoxLayout>
#include <QDesktopServices>
#include <QWheelEvent>
#include <QTextCursor>
#include <gtest/gtest.h>

using namespace zelvio;
using namespace zelvio::test;

namespace {

bool isBlue(QRgb c) { return qBlue(c) > 200 && qRed(c) < 80 && qGreen(c) > 80 && qGreen(c) < 170; }
bool isRed(QRgb c) { return qRed(c) > 200 && qGreen(c) < 110 && qBlue(c) < 110; }
bool isGreen(QRgb c) { return qGreen(c) > 120 && qRed(c) < 120 && qBlue(c) < 120; }
// The text of a removed diff line.
bool isDeletionText(QRgb c) { return qRed(c) > 140 && qRed(c) < 215 && qGreen(c) < 90 && qBlue(c) < 90; }

int countPixels(const QImage& image, const QRect& area, bool (*matches)(QRgb))
{
    int count = 0;
    const QRect clipped = area.intersected(image.rect());
    for (int y = clipped.top(); y <= clipped.bottom(); ++y) {
        for (int x = clipped.left(); x <= clipped.right(); ++x) {
            if (matches(image.pixel(x, y)))
                ++count;
        }
    }
    return count;
}

// The transcript inside a window, away from the window's corner as in the session detail.
struct ShownTranscript {
    AppState state;
    QUuid session;
    QWidget window;
    SharedChatView* view = nullptr;

    explicit ShownTranscript(const QList<ChatMessage>& messages, QSize size = QSize(800, 1400))
    {
        session = addSession(state, messages);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(40, 30, 20, 10);
        view = new SharedChatView(&state, session);
        layout->addWidget(view);
        window.resize(size + QSize(60, 40));
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QCoreApplication::processEvents();
    }

    // What the window shows over the viewport: drawn as part of the whole window, so rows are
    // painted with the viewport's offset in the window as they are on screen.
    QImage grabViewport() const
    {
        const QImage whole = view->window()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QPoint origin = view->viewport()->mapTo(view->window(), QPoint(0, 0));
        return whole.copy(QRect(origin, view->viewport()->size()));
    }
    // What the window last put on screen over the viewport: the backing store as painted,
    // with every scrolled and partly repainted frame in it (a grab would draw anew).
    QImage shownPixels() const
    {
        // Layouts run from zero-time timers and ask for a repaint, which is then delivered.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        const QPaintDevice* device = view->window()->backingStore()->paintDevice();
        if (!device || device->devType() != QInternal::Image)
            return {};
        const auto* image = static_cast<const QImage*>(device);
        const QPoint origin = view->viewport()->mapTo(view->window(), QPoint(0, 0));
        const qreal ratio = image->devicePixelRatio();
        return image->copy(QRect(origin * ratio, view->viewport()->size() * ratio)).convertToFormat(QImage::Format_RGB32);
    }
    // The same after the whole viewport was drawn again.
    QImage freshPixels() const
    {
        view->viewport()->repaint();
        return shownPixels();
    }
    QRect rowRect(int row) const { return view->visualRect(view->transcriptModel()->index(row)); }
    QList<ChatHitTarget> targets(int row) const { return view->transcriptDelegate()->hitTargets(rowRect(row), row); }
    QScrollBar* bar() const { return view->verticalScrollBar(); }
};

QList<ChatMessage> scriptedSession()
{
    ToolDetailData detail { QStringLiteral("Read"), QStringLiteral("/repo/src/main.cpp"), std::nullopt, QStringLiteral("120 lines") };
    return {
        userEntry(QStringLiteral("p1"), QStringLiteral("Please fix the **build**"), MessageStatus::Sent),
        toolEntry(QStringLiteral("toolu_read"), QStringLiteral("Read"), true, true, std::nullopt, detail),
        toolEntry(QStringLiteral("toolu_bash"), QStringLiteral("Bash"), true, false),
        toolEntry(QStringLiteral("toolu_edit"), QStringLiteral("Edit"), true, true, diffOf(12)),
        toolEntry(QStringLiteral("toolu_glob"), QStringLiteral("Glob"), false),
        assistantEntry(QStringLiteral("r1"), QStringLiteral("Fixed it.")),
        lineEntry(QStringLiteral("s1"), QStringLiteral("Compacting"), MessageType::status()),
        lineEntry(QStringLiteral("i1"), QStringLiteral("Session started"), MessageType::info()),
        lineEntry(QStringLiteral("perm"), QStringLiteral("Bash wants to run"), MessageType::permission()),
        ChatMessage::thinkingIndicator(fixedTime(5)),
    };
}

} // namespace

TEST(SharedChatView, AScriptedSessionLaysOutInOrderWithEachKindsLook)
{
    ShownTranscript shown(scriptedSession());
    ChatTranscriptModel* model = shown.view->transcriptModel();
    ASSERT_EQ(model->rowCount(), 10);
    for (int row = 1; row < model->rowCount(); ++row)
        EXPECT_GE(shown.rowRect(row).top(), shown.rowRect(row - 1).bottom()) << row;

    const QImage image = shown.grabViewport();
    const int middle = image.width() / 2;
    // The prompt hugs the right edge in blue, the reply the left edge without blue.
    const QRect prompt = shown.rowRect(0);
    EXPECT_GT(countPixels(image, QRect(middle, prompt.top(), middle, prompt.height()), isBlue), 200);
    EXPECT_EQ(countPixels(image, QRect(0, prompt.top(), middle - 100, prompt.height()), isBlue), 0);
    const QRect reply = shown.rowRect(5);
    EXPECT_EQ(countPixels(image, reply, isBlue), 0);

    // The detail card of the read is blue-tinted at its symbol; the failed command is red;
    // the edit shows its diff with added lines on green.
    EXPECT_GT(countPixels(image, shown.rowRect(1), isBlue), 5);
    EXPECT_GT(countPixels(image, shown.rowRect(2), isRed), 5);
    EXPECT_GT(countPixels(image, shown.rowRect(3), isGreen), 5);
    EXPECT_GT(countPixels(image, shown.rowRect(3), isDeletionText), 20) << "the diff's lines are drawn";
    // The running glob has no coloured symbol yet.
    EXPECT_EQ(countPixels(image, shown.rowRect(4), isGreen), 0);

    // A collapsed diff of 12 lines: 5 lines and the "more" row, with its chevron.
    const int lineHeight = ChatDiffLineView::height(shown.view->transcriptDelegate()->chatStyle());
    bool hasToggle = false;
    for (const ChatHitTarget& target : shown.targets(3))
        hasToggle |= target.kind == ChatHitTarget::Kind::DiffToggle;
    EXPECT_TRUE(hasToggle);

    // The thinking entry has no time label: it is the shortest row.
    for (int row = 0; row < 9; ++row)
        EXPECT_GT(shown.rowRect(row).height(), shown.rowRect(9).height()) << row;
    EXPECT_GT(lineHeight, 0);
}

TEST(SharedChatView, ATimeLabelAndTicksFollowThePrompt)
{
    for (const auto status : allMessageStatuses) {
        ShownTranscript shown({ userEntry(QStringLiteral("p"), QStringLiteral("hi"), status) }, QSize(600, 300));
        const QImage image = shown.grabViewport();
        const QRect row = shown.rowRect(0);
        // The ticks sit under the bubble on the right: blue only once delivered.
        const QRect under(row.right() - 80, row.bottom() - 6 - 10, 80, 10);
        const int blueTicks = countPixels(image, under, isBlue);
        if (status == MessageStatus::Delivered)
            EXPECT_GT(blueTicks, 3);
        else
            EXPECT_EQ(blueTicks, 0) << int(status);
    }
}

TEST(SharedChatView, TheDiffChevronExpandsAndCollapses)
{
    ShownTranscript shown({ toolEntry(QStringLiteral("small"), QStringLiteral("Edit"), true, true, diffOf(10)),
                            toolEntry(QStringLiteral("big"), QStringLiteral("Edit"), true, true, diffOf(11)) });
    const ChatStyle& style = shown.view->transcriptDelegate()->chatStyle();
    const int lineHeight = ChatDiffLineView::height(style);
    for (const ChatHitTarget& target : shown.targets(0))
        EXPECT_NE(target.kind, ChatHitTarget::Kind::DiffToggle) << "ten lines never collapse";

    const int collapsed = shown.rowRect(1).height();
    QRect toggle;
    for (const ChatHitTarget& target : shown.targets(1)) {
        if (target.kind == ChatHitTarget::Kind::DiffToggle)
            toggle = target.rect;
    }
    ASSERT_FALSE(toggle.isEmpty());
    QTest::mouseClick(shown.view->viewport(), Qt::LeftButton, {}, toggle.center());
    ASSERT_TRUE(waitFor([&] { return shown.rowRect(1).height() != collapsed; }));
    EXPECT_TRUE(shown.view->transcriptModel()->isDiffExpanded(QStringLiteral("big")));
    // Six more lines show, and the "more" row is gone.
    const int moreRow = DiffView::height(style, 11, false) - DiffView::height(style, 5, true);
    EXPECT_EQ(shown.rowRect(1).height() - collapsed, 6 * lineHeight - moreRow);

    for (const ChatHitTarget& target : shown.targets(1)) {
        if (target.kind == ChatHitTarget::Kind::DiffToggle)
            toggle = target.rect;
    }
    QTest::mouseClick(shown.view->viewport(), Qt::LeftButton, {}, toggle.center());
    ASSERT_TRUE(waitFor([&] { return shown.rowRect(1).height() == collapsed; }));
}

TEST(SharedChatView, LongDiffLinesScrollSidewaysUnderTheHeader)
{
    AgentDiffData diff { QStringLiteral("src/wide.cpp"), false, {} };
    diff.hunks = { AgentDiffHunk { 1, 2, 1, 2, { { AgentDiffLine::LineType::Addition, QString(400, u'w') + QStringLiteral("END") },
                                                 { AgentDiffLine::LineType::Context, QStringLiteral("b") } } } };
    ShownTranscript shown({ toolEntry(QStringLiteral("wide"), QStringLiteral("Edit"), true, true, diff),
                            toolEntry(QStringLiteral("narrow"), QStringLiteral("Edit"), true, true, diffOf(3)) },
                          QSize(600, 500));
    ChatTranscriptModel* model = shown.view->transcriptModel();
    const auto linesTarget = [&](int row) {
        for (const ChatHitTarget& target : shown.targets(row)) {
            if (target.kind == ChatHitTarget::Kind::DiffLines)
                return target;
        }
        return ChatHitTarget {};
    };
    EXPECT_EQ(linesTarget(1).scrollRange, 0) << "lines that fit do not scroll";
    const ChatHitTarget lines = linesTarget(0);
    ASSERT_FALSE(lines.rect.isEmpty());
    const int lineHeight = lines.rect.height() / 2;
    EXPECT_GT(lines.scrollRange, 400 * QFontMetrics(shown.view->transcriptDelegate()->chatStyle().mono11).horizontalAdvance(u'w') / 2);

    const auto wheel = [&](QPoint angle, Qt::KeyboardModifiers modifiers = {}) {
        const QPointF at = lines.rect.center();
        QWheelEvent event(at, shown.view->viewport()->mapToGlobal(at), QPoint(), angle, Qt::NoButton, modifiers,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(shown.view->viewport(), &event);
    };
    // The number of the short second line is drawn at the card's left edge until the lines
    // scroll away from it.
    const QRect secondNumber(lines.rect.left() + 6, lines.rect.top() + lineHeight, 28, lineHeight);
    const auto ink = [&] { return countPixels(shown.freshPixels(), secondNumber, [](QRgb c) { return qGray(c) < 160; }); };
    const QRect header(lines.rect.left(), shown.rowRect(0).top(), lines.rect.width(), lines.rect.top() - shown.rowRect(0).top());
    const QImage before = shown.freshPixels();
    EXPECT_GT(ink(), 0);

    wheel(QPoint(0, -120)); // a plain wheel scrolls the transcript, not the lines
    EXPECT_EQ(model->diffScrollOffset(QStringLiteral("wide")), 0);
    wheel(QPoint(-120, 0));
    EXPECT_EQ(model->diffScrollOffset(QStringLiteral("wide")), 20);
    wheel(QPoint(0, -120), Qt::ShiftModifier);
    EXPECT_EQ(model->diffScrollOffset(QStringLiteral("wide")), 40);
    for (int i = 0; i < 400; ++i)
        wheel(QPoint(-120, 0));
    EXPECT_EQ(model->diffScrollOffset(QStringLiteral("wide")), lines.scrollRange) << "stops at the end of the longest line";
    EXPECT_EQ(ink(), 0) << "the number column went with the lines";
    const QImage after = shown.freshPixels();
    EXPECT_EQ(before.copy(header), after.copy(header)) << "the header stays";
    wheel(QPoint(120 * 1000, 0));
    EXPECT_EQ(model->diffScrollOffset(QStringLiteral("wide")), 0);
    EXPECT_GT(ink(), 0);
}

TEST(SharedChatView, ACompletingToolCallKeepsItsTextWhileTheSpinnerBecomesTheSymbol)
{
    ShownTranscript shown({ toolEntry(QStringLiteral("t"), QStringLiteral("Bash"), false) }, QSize(600, 300));
    ChatTranscriptModel* model = shown.view->transcriptModel();
    const auto textInk = [&] {
        const QRect row = shown.rowRect(0);
        // Right of the pill's 12-point icon and its margins: the entry's text.
        const QRect text(row.left() + 12 + 10 + 12 + 6, row.top(), 200, row.height());
        return countPixels(shown.freshPixels(), text, [](QRgb c) { return qGray(c) < 200; });
    };
    const auto iconGreen = [&] {
        const QRect row = shown.rowRect(0);
        return countPixels(shown.freshPixels(), QRect(row.left(), row.top(), 12 + 10 + 12 + 4, row.height()), isGreen);
    };
    const int running = textInk();
    ASSERT_GT(running, 0);
    EXPECT_EQ(iconGreen(), 0);

    shown.state.replaceMessage(QStringLiteral("t"), shown.session, toolEntry(QStringLiteral("t"), QStringLiteral("Bash"), true));
    QCoreApplication::processEvents();
    ASSERT_EQ(model->rowCount(), 1);
    // At the very start of the transition: the row and its text are all there; only the icon
    // changes.
    model->rowCache(0).completedAtMs = ChatTranscriptModel::nowMs();
    EXPECT_GE(textInk(), running * 9 / 10);
    EXPECT_EQ(iconGreen(), 0) << "the symbol grows from nothing";
    // Once over, the symbol is there in green.
    model->rowCache(0).completedAtMs = ChatTranscriptModel::nowMs() - ChatTranscriptModel::kCompletionTransitionMs;
    EXPECT_GE(textInk(), running * 9 / 10);
    EXPECT_GT(iconGreen(), 0);
}

TEST(SharedChatView, DiffLinesCarryNumbersAndUnnumberedLinesLineUp)
{
    // Lines with a number draw it in the number column; the "no newline" remark has none.
    AgentDiffData diff { QStringLiteral("a.txt"), false, {} };
    AgentDiffHunk hunk { 10, 2, 10, 2, { { AgentDiffLine::LineType::Context, QStringLiteral("a") },
                                         { AgentDiffLine::LineType::Deletion, QStringLiteral("b") } } };
    diff.hunks = { hunk };
    ChatStyle style = ChatStyle::fromPalette(QPalette());
    QList<ChatDiffHunk> hunks = ChatDiffHunk::hunks(diff.structuredPatch());
    hunks[0].lines.append(ChatDiffLine { QUuid::createUuid(), ChatDiffLine::LineType::Context,
                                         QStringLiteral("\\ No newline at end of file"), std::nullopt });
    const int width = 400;
    const int height = DiffView::height(style, 3, false);
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    ChatPaintContext context(style, &painter);
    EXPECT_EQ(DiffView::render(context, QRect(0, 0, width, 0), diff.filePath, hunks, false, false), height);
    painter.end();

    const int lineHeight = ChatDiffLineView::height(style);
    const int linesTop = height - 3 * lineHeight;
    const auto inkIn = [&](const QRect& area) {
        return countPixels(image, area, [](QRgb c) { return qGray(c) < 160; });
    };
    const QRect numberColumn(6, 0, 28, lineHeight);
    EXPECT_GT(inkIn(numberColumn.translated(0, linesTop)), 0);
    EXPECT_GT(inkIn(numberColumn.translated(0, linesTop + lineHeight)), 0);
    EXPECT_EQ(inkIn(numberColumn.translated(0, linesTop + 2 * lineHeight)), 0);
    // The remark's text starts where the other lines' content starts.
    const QRect contentStart(6 + 44, 0, 8, lineHeight);
    EXPECT_GT(inkIn(contentStart.translated(0, linesTop + 2 * lineHeight)), 0);
    EXPECT_EQ(inkIn(QRect(6 + 32, linesTop + 2 * lineHeight, 10, lineHeight)), 0);
}

TEST(SharedChatView, FollowsTheNewestEntryUntilTheUserScrollsUp)
{
    QList<ChatMessage> entries;
    for (int i = 0; i < 200; ++i)
        entries << assistantEntry(QStringLiteral("m%1").arg(i), QStringLiteral("reply number %1").arg(i));
    ShownTranscript shown(entries, QSize(600, 400));
    EXPECT_GT(shown.bar()->maximum(), 0);
    EXPECT_EQ(shown.bar()->value(), shown.bar()->maximum()) << "the view opens at the end";

    const auto atEnd = [&] { return shown.bar()->value() == shown.bar()->maximum(); };
    // A new entry: the view eases down to it rather than jumping.
    const int before = shown.bar()->value();
    shown.state.appendMessage(assistantEntry(QStringLiteral("new1"), QStringLiteral("one more")), shown.session);
    EXPECT_EQ(shown.bar()->value(), before) << "the easing starts where the view was";
    EXPECT_LT(shown.bar()->value(), shown.bar()->maximum());
    ASSERT_TRUE(waitFor(atEnd));
    EXPECT_TRUE(shown.view->viewport()->rect().intersects(shown.rowRect(200)));

    // A tool call that completes in place keeps the end in sight as its row grows.
    shown.state.appendMessage(toolEntry(QStringLiteral("t"), QStringLiteral("Edit"), false), shown.session);
    shown.state.replaceMessage(QStringLiteral("t"), shown.session,
                               toolEntry(QStringLiteral("t"), QStringLiteral("Edit"), true, true, diffOf(8)));
    ASSERT_TRUE(waitFor(atEnd));
    EXPECT_EQ(shown.rowRect(201).bottom() + 1, shown.view->viewport()->height())
        << "the newest row ends at the bottom, its padding below it";

    // Scrolling while it eases: the user's place wins and the view stops following.
    shown.state.appendMessage(assistantEntry(QStringLiteral("new1b"), QStringLiteral("easing")), shown.session);
    shown.bar()->setValue(120);
    EXPECT_FALSE(shown.view->isFollowingEnd());
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.bar()->value(), 120);

    // Scrolled up to read: new entries do not move the view.
    shown.bar()->setValue(100);
    EXPECT_FALSE(shown.view->isFollowingEnd());
    shown.state.appendMessage(assistantEntry(QStringLiteral("new2"), QStringLiteral("while reading")), shown.session);
    QCoreApplication::processEvents();
    EXPECT_EQ(shown.bar()->value(), 100);

    // Back at the end, it follows again.
    shown.bar()->setValue(shown.bar()->maximum());
    EXPECT_TRUE(shown.view->isFollowingEnd());
    shown.state.appendMessage(assistantEntry(QStringLiteral("new3"), QStringLiteral("after")), shown.session);
    EXPECT_TRUE(waitFor(atEnd));
}

TEST(SharedChatView, AShortTranscriptSitsAtTheBottom)
{
    ShownTranscript shown({ assistantEntry(QStringLiteral("only"), QStringLiteral("one reply")) }, QSize(600, 500));
    EXPECT_EQ(shown.bar()->maximum(), 0);
    const QRect row = shown.rowRect(0);
    EXPECT_GT(shown.view->viewport()->mapTo(shown.view, row.topLeft()).y(), 300);

    // In a pane of the base colour, as the chat pane is, the row sits on the colour of the
    // empty transcript above it and of the pane around it: no band of another colour.
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(0xee, 0xee, 0xee));
    palette.setColor(QPalette::Base, Qt::white);
    shown.window.setPalette(palette);
    shown.window.setAutoFillBackground(true);
    shown.window.setBackgroundRole(QPalette::Base);
    shown.window.repaint();
    const QImage pixels = shown.freshPixels();
    const QRgb pane = shown.window.grab().toImage().pixel(5, 5);
    EXPECT_EQ(pixels.pixel(5, 5), pane) << "above the row";
    EXPECT_EQ(pixels.pixel(row.left() + 2, row.top() + 1), pane) << "behind the row";

    ShownTranscript empty({}, QSize(600, 500));
    EXPECT_EQ(empty.view->transcriptModel()->rowCount(), 0);
    EXPECT_EQ(empty.bar()->maximum(), 0);
}

// Receives every URL the desktop would open: nothing in the transcript may reach it.
class OpenedUrls : public QObject {
    Q_OBJECT

public:
    OpenedUrls()
    {
        for (const char* scheme : { "http", "https", "mailto", "file" })
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    ~OpenedUrls() override
    {
        for (const char* scheme : { "http", "https", "mailto", "file" })
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    QList<QUrl> urls;

public slots:
    void open(const QUrl& url) { urls << url; }
};

TEST(SharedChatView, LinksInPromptsAndRepliesAreDrawnButNeverOpen)
{
    ShownTranscript shown({ assistantEntry(QStringLiteral("r"),
                                           QStringLiteral("[docs](https://example.com/docs) and [secret](file:///etc/passwd)")),
                            userEntry(QStringLiteral("u"), QStringLiteral("see <https://example.com/mine>")) },
                          QSize(700, 300));
    OpenedUrls opened;
    const QString linkWords[] = { QStringLiteral("docs"), QStringLiteral("example") };
    for (int row : { 0, 1 }) {
        ChatHitTarget text;
        for (const ChatHitTarget& target : shown.targets(row)) {
            if (target.kind == ChatHitTarget::Kind::Document)
                text = target;
        }
        ASSERT_TRUE(text.document) << row;
        const QString plain = text.document->toPlainText();
        const int at = int(plain.indexOf(linkWords[row]));
        ASSERT_GE(at, 0) << row;
        // Still styled as a link...
        const QTextBlock block = text.document->findBlock(at);
        QTextCursor cursor(text.document.get());
        cursor.setPosition(at + 1);
        EXPECT_TRUE(cursor.charFormat().isAnchor()) << row;
        // ...but a click on it does nothing.
        const QTextLine line = block.layout()->lineForTextPosition(at - block.position());
        const QPoint point = text.rect.topLeft()
            + QPoint(int(line.cursorToX(at - block.position()) + 2), int(line.y() + line.height() / 2));
        QTest::mouseClick(shown.view->viewport(), Qt::LeftButton, {}, point);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(opened.urls.isEmpty());
}

TEST(SharedChatView, AHostileTranscriptDrawsAsInertText)
{
    const QString html = QStringLiteral("<img src=\"file:///etc/passwd\"><script>alert(1)</script><a href=x>x</a>");
    const QString controls = QStringLiteral("\x1b]0;title\x07\u202Etxt.exe\u202C\r\n\x00end");
    const QString hugeLine = QString(300000, u'x');
    AgentDiffData diff { QStringLiteral("/a/\u202Eevil/") + html, false,
                         { { 1, 1, 1, 1, { { AgentDiffLine::LineType::Addition, hugeLine + controls } } } } };
    ToolDetailData detail { html, hugeLine, controls, html };
    ShownTranscript shown({ userEntry(QStringLiteral("u"), html + controls),
                            assistantEntry(QStringLiteral("a"), hugeLine),
                            toolEntry(QStringLiteral("t1"), html + controls + hugeLine, false),
                            toolEntry(QStringLiteral("t2"), QStringLiteral("Edit"), true, true, diff),
                            toolEntry(QStringLiteral("t3"), QStringLiteral("Read"), true, true, std::nullopt, detail),
                            lineEntry(QStringLiteral("s"), html + controls + hugeLine, MessageType::status()),
                            lineEntry(QStringLiteral("p"), controls, MessageType::permission()) },
                          QSize(700, 600));
    ASSERT_EQ(shown.view->transcriptModel()->rowCount(), 7);
    // Every row drawn and scrolled through without a crash or a hang.
    for (int value = 0; value <= shown.bar()->maximum(); value += std::max(1, shown.bar()->maximum() / 20)) {
        shown.bar()->setValue(value);
        (void)shown.grabViewport();
    }
    // The prompt's text is the literal markup; links in it are none.
    for (const ChatHitTarget& target : shown.targets(0)) {
        if (target.kind != ChatHitTarget::Kind::Document)
            continue;
        EXPECT_TRUE(target.document->toPlainText().contains(QStringLiteral("<script>alert(1)</script>")));
        EXPECT_FALSE(target.document->toPlainText().contains(QChar(0x202e)));
    }
    // Cut texts keep their whole text for a tooltip; what is shown stays a bounded size.
    bool hasToolTip = false;
    for (const ChatHitTarget& target : shown.targets(2))
        hasToolTip |= target.kind == ChatHitTarget::Kind::ToolTip && target.toolTip.startsWith(html);
    EXPECT_TRUE(hasToolTip);
    EXPECT_LT(shown.rowRect(2).height(), 600);
}

TEST(SharedChatView, RowsAreMeasuredWhenTheyComeOnScreenWithoutMovingWhatTheUserReads)
{
    QList<ChatMessage> entries;
    for (int i = 0; i < 300; ++i) {
        const QString text = QStringLiteral("**reply** %1 ").arg(i).repeated(1 + i % 9);
        entries << assistantEntry(QStringLiteral("m%1").arg(i), text);
    }
    ShownTranscript shown(entries, QSize(600, 400));
    ChatTranscriptModel* model = shown.view->transcriptModel();
    EXPECT_TRUE(model->rowCache(299).isExact) << "the rows on screen are laid out";
    EXPECT_FALSE(model->rowCache(0).isExact) << "rows far above are only estimated";

    // Scrolled up into estimated rows: they are laid out, and the row at the top stays where
    // the user sees it.
    shown.bar()->setValue(shown.bar()->maximum() / 2);
    const QModelIndex top = shown.view->indexAt(QPoint(300, 0));
    ASSERT_TRUE(top.isValid());
    const int topY = shown.view->visualRect(top).top();
    for (int step = 0; step < 5; ++step) {
        shown.bar()->setValue(shown.bar()->value() - 30);
        const QModelIndex first = shown.view->indexAt(QPoint(300, 0));
        EXPECT_TRUE(model->rowCache(first.row()).isExact);
    }
    shown.bar()->setValue(shown.bar()->value() + 150);
    EXPECT_EQ(shown.view->visualRect(top).top(), topY);
    EXPECT_FALSE(shown.view->isFollowingEnd());

    shown.bar()->setValue(0);
    EXPECT_TRUE(model->rowCache(0).isExact);
    EXPECT_EQ(shown.view->visualRect(model->index(0)).top(), 0);
}

TEST(SharedChatView, ScrollingAndNewEntriesLeaveOnScreenWhatAFreshDrawingShows)
{
    // Rows of many heights, estimated until they show: scrolling measures them and moves
    // rows below, appends scroll the end into sight; only the parts that changed are drawn
    // again, and what stays on screen must match a full redraw.
    QList<ChatMessage> entries;
    for (int i = 0; i < 120; ++i) {
        if (i % 5 == 2)
            entries << toolEntry(QStringLiteral("t%1").arg(i), QStringLiteral("Edit"), true, true, diffOf(4 + i % 9));
        else
            entries << assistantEntry(QStringLiteral("m%1").arg(i), QStringLiteral("**reply** %1 ").arg(i).repeated(1 + i % 13));
    }
    ShownTranscript shown(entries, QSize(600, 400));
    ASSERT_FALSE(shown.shownPixels().isNull()) << "the window paints into an image";
    for (int step = 0; step < 12; ++step) {
        shown.bar()->setValue(shown.bar()->value() - 97);
        const QImage scrolled = shown.shownPixels();
        EXPECT_EQ(scrolled, shown.freshPixels()) << "scrolled up, step " << step;
    }
    shown.bar()->setValue(shown.bar()->maximum());
    for (int i = 0; i < 4; ++i) {
        shown.state.appendMessage(userEntry(QStringLiteral("u%1").arg(i), QStringLiteral("and again ").repeated(i * 7 + 1)),
                                  shown.session);
        // Once the view has eased to the new entry.
        ASSERT_TRUE(waitFor([&] { return shown.bar()->value() == shown.bar()->maximum(); }));
        const QImage appended = shown.shownPixels();
        EXPECT_EQ(appended, shown.freshPixels()) << "append " << i;
    }
}

TEST(SharedChatView, ARowIsDrawnAgainWhenItsEntryOrTheThemeChanges)
{
    ShownTranscript shown({ userEntry(QStringLiteral("p"), QStringLiteral("hi"), MessageStatus::Sending),
                            toolEntry(QStringLiteral("t"), QStringLiteral("Bash"), false) },
                          QSize(600, 300));
    const auto ticks = [&] {
        const QRect row = shown.rowRect(0);
        return countPixels(shown.shownPixels(), QRect(row.right() - 80, row.bottom() - 6 - 10, 80, 10), isBlue);
    };
    EXPECT_EQ(ticks(), 0);
    shown.state.updateMessageStatus(QStringLiteral("p"), shown.session, MessageStatus::Delivered);
    EXPECT_GT(ticks(), 3) << "the delivered ticks replace the drawn clock";


    // A failed command turns its row red once its card has faded in.
    shown.state.replaceMessage(QStringLiteral("t"), shown.session, toolEntry(QStringLiteral("t"), QStringLiteral("Bash"), true, false));
    EXPECT_TRUE(waitFor([&] { return countPixels(shown.shownPixels(), shown.rowRect(1), isRed) > 5; }));

    // A dark theme draws the rows on the dark window.
    const QRect row = shown.rowRect(1);
    const auto lightness = [&] { return qGray(shown.shownPixels().pixel(row.left() + 2, row.top() + 1)); };
    EXPECT_GT(lightness(), 128);
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(20, 20, 20));
    shown.window.setPalette(dark);
    EXPECT_TRUE(waitFor([&] { return lightness() < 128; }));
    EXPECT_EQ(shown.shownPixels(), shown.freshPixels());
}

#include "shared_chat_view_test.moc"
