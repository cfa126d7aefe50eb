// Untrusted text in the chat: inline markdown only, block syntax and line breaks kept as
// typed, no HTML, images or resources, control and direction characters made harmless, and
// only web and mail links allowed to leave.

#include "chat/views/chat_text.h"
#include "chat/views/shared_chat_bubble_view.h"
#include "test_support.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFragment>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// The caller owns the document. Font and colour are fixed, so what comes out depends on the text
// alone.
std::unique_ptr<InertTextDocument> layOut(const QString& text)
{
    return makeInlineMarkdownDocument(text, QFont(), Qt::blue);
}

// The text as drawn, with the no-break spaces that keep indentation and empty lines read
// as plain spaces, and a line of nothing but such a space as an empty line.
QString shownText(const QString& text)
{
    QStringList lines = layOut(text)->toPlainText().replace(QChar(0xa0), u' ').split(u'\n');
    for (QString& line : lines) {
        // Only a line of exactly one space is emptied; longer indentation survives. A test text
        // with a typed line of one space would therefore not come back as typed.
        if (line == u" ")
            line.clear();
    }
    return lines.join(u'\n');
}

// Links are collected per fragment, a run of text in one format, so a link whose text is partly
// bold would be listed more than once.
QStringList anchorsOf(const QTextDocument& document)
{
    QStringList anchors;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isAnchor())
                anchors << it.fragment().charFormat().anchorHref();
        }
    }
    return anchors;
}

// A document keeps an inline image as a fragment with an image format, so searching the plain text
// for its source would not find it.
bool hasImage(const QTextDocument& document)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().isImageFormat())
                return true;
        }
    }
    return false;
}

} // namespace

TEST(InlineMarkdown, StrongEmphasisIsBoldWithoutItsAsterisks)
{
    const auto document = layOut(QStringLiteral("make it **bold** now"));
    EXPECT_EQ(document->toPlainText(), QStringLiteral("make it bold now"));
    QTextCursor cursor(document.get());
    // charFormat() describes the character before the cursor: after "make it b" that is the b of
    // bold, at position 2 the a of make.
    cursor.setPosition(QStringLiteral("make it b").size());
    EXPECT_GE(cursor.charFormat().fontWeight(), QFont::Bold);
    cursor.setPosition(2);
    EXPECT_LT(cursor.charFormat().fontWeight(), QFont::Bold);
}

TEST(InlineMarkdown, BlockSyntaxAndWhitespaceStayAsTyped)
{
    // Block constructs that a full markdown reader would consume: "# Heading" would lose its mark,
    // "1. first" would become a list item and the "[ref]:" line would vanish altogether.
    const struct {
        const char* text;
    } cases[] = {
        { "# Heading\n- item" },
        { "1. first\n2) second" },
        { "> quoted" },
        { "    indented code\n  and two spaces" },
        { "```\nfenced\n```" },
        { "---" },
        { "***" },
        { "title\n===" },
        { "a\n\n\nb" },
        { "+ plus item\n* star item" },
        { "[ref]: https://example.com" },
        { "| a | b |\n|---|---|" },
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(shownText(text), text) << c.text;
        // The same with inline syntax after it, which takes the markdown reader's path.
        EXPECT_EQ(shownText(text + QStringLiteral("\n**b**")), text + QStringLiteral("\nb"))
            << c.text;
    }
}

TEST(InlineMarkdown, CodeSpansAndWebLinksAreStyled)
{
    const auto document = layOut(QStringLiteral("run `make` and see [the docs](https://example.com/docs)"));
    EXPECT_EQ(document->toPlainText(), QStringLiteral("run make and see the docs"));
    EXPECT_EQ(anchorsOf(*document), QStringList { QStringLiteral("https://example.com/docs") });
}

TEST(InlineMarkdown, HostileTextRendersAsInertText)
{
    const QString hostile = QStringLiteral("<img src=file:///etc/passwd> <script>alert(1)</script> "
                                           "<b>bold?</b> ![x](file:///etc/passwd) ![y](qrc:/chat-symbols/check.svg)");
    const auto document = layOut(hostile);
    EXPECT_FALSE(hasImage(*document));
    const QString shown = document->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("<img src=file:///etc/passwd>")));
    EXPECT_TRUE(shown.contains(QStringLiteral("<script>alert(1)</script>")));
    EXPECT_TRUE(shown.contains(QStringLiteral("<b>bold?</b>")));
    EXPECT_TRUE(shown.contains(QStringLiteral("![x](file:///etc/passwd)")));
    EXPECT_TRUE(anchorsOf(*document).isEmpty());
    // Nothing the text names can be loaded into the document.
    EXPECT_FALSE(document->resource(QTextDocument::ImageResource, QUrl(QStringLiteral("qrc:/chat-symbols/check.svg"))).isValid());
}

TEST(InlineMarkdown, ControlAndDirectionCharactersAreMadeVisible)
{
    const QString text = QStringLiteral("a\x1b[31mred\x07 \u202Eevil\u202C \u2066x\u2069 end");
    const QString safe = displaySafeText(text);
    EXPECT_FALSE(safe.contains(QChar(0x1b)));
    EXPECT_FALSE(safe.contains(QChar(0x202e)));
    EXPECT_FALSE(safe.contains(QChar(0x2066)));
    EXPECT_TRUE(safe.contains(QChar(0x241b))); // the picture of ESC
    // Replacement is one for one, so positions in the original text still fit the shown one. ESC,
    // 0x1b, becomes 0x2400 + 0x1b = 0x241b.
    EXPECT_EQ(safe.size(), text.size());
    // Tab and line break are control characters too, but they carry layout and are let through.
    EXPECT_EQ(displaySafeText(QStringLiteral("tab\tand\nline")), QStringLiteral("tab\tand\nline"));
    EXPECT_FALSE(layOut(text)->toPlainText().contains(QChar(0x202e)));
}

TEST(InlineMarkdown, HugeTextsAreCutAndShownPlain)
{
    // Asterisks mean something in markdown, so their surviving up to the limit shows that a text
    // this long isn't read as such. The extra character in the expected size is the ellipsis,
    // 0x2026, added after the cut.
    const QString huge = QString(kMaxBubbleTextLength * 2, u'*');
    const auto document = layOut(huge);
    EXPECT_EQ(document->toPlainText().size(), kMaxBubbleTextLength + 1);
    EXPECT_TRUE(document->toPlainText().endsWith(QChar(0x2026)));
}

// Too long to read as markdown within a frame: plain at first, markdown once a worker has
// laid it out at the row's width, on the thread that draws it.
TEST(ChatDocuments, ALongReplyBecomesMarkdownOnceAWorkerHasLaidItOut)
{
    QString text;
    // Stops with the first line that takes the text more than 5000 characters past the limit.
    for (int line = 0; text.size() <= kMaxMarkdownLength + 5000; ++line)
        text += QStringLiteral("Paragraph %1 has **bold** words and `code`.\n").arg(line);
    const ChatMessage reply(QStringLiteral("r1"), text, MessageType::assistant(), QDateTime::currentDateTimeUtc(), true,
                            std::nullopt, std::nullopt, MessageStatus::Delivered);
    ChatDocumentCache documents;
    QStringList replaced;
    documents.onDocumentReplaced = [&](const QString& id) { replaced << id; };

    EXPECT_TRUE(documents.document(reply, QFont(), Qt::blue, 480)->toPlainText().contains(QLatin1String("**bold**")));
    ASSERT_TRUE(test::waitFor([&] { return !replaced.isEmpty(); })) << "the markdown never came";
    EXPECT_EQ(replaced, QStringList { QStringLiteral("r1") });

    const std::shared_ptr<QTextDocument> shown = documents.document(reply, QFont(), Qt::blue, 480);
    EXPECT_FALSE(shown->toPlainText().contains(QLatin1String("**")));
    EXPECT_TRUE(shown->toPlainText().contains(QLatin1String("Paragraph 1 has bold words")));
    // A QTextDocument is a QObject and belongs to the thread that made it, so a worker's result
    // has to be moved to this thread before it is used here.
    EXPECT_EQ(shown->thread(), QThread::currentThread());
    EXPECT_EQ(shown->textWidth(), 480);
    // Missing asterisks would also be true of text that had them merely stripped, so at least one
    // fragment must really be bold.
    bool bold = false;
    for (QTextBlock block = shown->begin(); block.isValid() && !bold; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            bold = bold || it.fragment().charFormat().fontWeight() >= QFont::Bold;
    }
    EXPECT_TRUE(bold);
}

TEST(ChatText, CutNeverSplitsASurrogatePair)
{
    // The emoji takes two UTF-16 units, at positions 2 and 3 of 6. A cut at 3 would fall between
    // them and steps back to "ab"; a cut at 4 keeps the pair; 10 is past the end, so nothing is
    // cut and no ellipsis is added.
    const QString text = QStringLiteral("ab\U0001F600cd");
    EXPECT_EQ(cutText(text, 3), QStringLiteral("ab\u2026"));
    EXPECT_EQ(cutText(text, 4), QStringLiteral("ab\U0001F600\u2026"));
    EXPECT_EQ(cutText(text, 10), text);
}

TEST(ChatText, ToolTipsAreEscaped)
{
    const QString tip = plainToolTip(QStringLiteral("<img src=x onerror=alert(1)> & more"));
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;img src=x onerror=alert(1)&gt; &amp; more")));
    // An empty tip stays empty, without any markup around it, so Qt shows none.
    EXPECT_TRUE(plainToolTip(QString()).isEmpty());
}


TEST(ChatText, LongRunsGetInvisibleBreakOpportunities)
{
    const QChar zwsp(0x200b);
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two UTF-16 units
    // A break goes in after 24 characters of a run but not at its end: 24 gives 0, 25 gives 1, 48
    // gives 1 and not 2. A space starts the count again, so two runs of 30 get one each. Emoji
    // count as characters: 30 of them get 1 break, where their 60 units would give 2.
    const struct {
        QString text;
        qsizetype breaks;
    } cases[] = {
        { QStringLiteral("short words stay as they are"), 0 },
        { QString(24, u'a'), 0 },
        { QString(25, u'a'), 1 },
        { QString(30, u'a') + QStringLiteral(" ") + QString(30, u'b'), 2 },
        { QString(48, u'a'), 1 },
        { emoji.repeated(30), 1 },
    };
    for (const auto& c : cases) {
        const QString shown = breakableText(c.text);
        EXPECT_EQ(shown.count(zwsp), c.breaks) << c.text.toStdString();
        EXPECT_EQ(QString(shown).remove(zwsp), c.text);
        for (qsizetype i = 1; i < shown.size(); ++i)
            EXPECT_FALSE(shown[i] == zwsp && shown[i - 1].isHighSurrogate()) << "a pair is never split";
    }
}
