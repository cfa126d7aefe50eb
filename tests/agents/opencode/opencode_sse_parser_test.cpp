/*
 * Checks how the parser cuts a byte stream into events, whatever the chunk borders. feed() returns
 * the events completed by a chunk and keeps the unfinished rest for the next call, while
 * parseBlock() decodes a single block that is already cut out. The split tests take the events of
 * one undivided feed as the reference and compare the other splits with it. The last test covers
 * the size limit, beyond which a block is dropped up to its separator.
 */
#include "agents/opencode/opencode_sse_parser.h"

#include "test_support.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace zelvio;

namespace {

// Type and properties of each event, for comparing runs.
QStringList summary(const QList<OpenCodeSSEEvent>& events)
{
    QStringList lines;
    for (const OpenCodeSSEEvent& event : events)
        lines << event.type + QLatin1Char(' ') + QString::fromUtf8(QJsonDocument(event.properties).toJson(QJsonDocument::Compact));
    return lines;
}

// Takes the parser by reference because its buffer must carry over from one chunk to the next, and
// the caller may want to inspect it afterwards.
QList<OpenCodeSSEEvent> feedAll(OpenCodeSSEParser& parser, const QList<QByteArrayView>& chunks)
{
    QList<OpenCodeSSEEvent> events;
    for (QByteArrayView chunk : chunks)
        events += parser.feed(chunk);
    return events;
}

// A text with two-, three- and four-byte UTF-8 characters, so that splits fall inside them.
const QByteArray smallStream =
    "event: message\n"
    "data: {\"type\":\"message.part.updated\",\"properties\":{\"part\":{\"text\":\"h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80\"}}}\n\n"
    ": keep-alive comment\n\n"
    "data: {\"type\":\"session.idle\",\"properties\":{\"sessionID\":\"ses_\xc3\xa9\"}}\n\n";

} // namespace

TEST(OpenCodeSSEParser, EverySplitOfARealStreamGivesTheSameEvents)
{
    const QByteArray stream = test::readFixture("opencode/prompt_without_model.sse");
    ASSERT_FALSE(stream.isEmpty()) << "missing fixture opencode/prompt_without_model.sse";
    OpenCodeSSEParser whole;
    const QStringList expected = summary(whole.feed(stream));
    ASSERT_EQ(expected.size(), 12);
    EXPECT_TRUE(expected.last().startsWith("session.error"));

    // Both parts are non-empty for each cut. A new parser per cut keeps a leftover of one run from
    // hiding or causing an error in the next.
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        OpenCodeSSEParser parser;
        const QByteArrayView view(stream);
        const auto events = feedAll(parser, { view.first(cut), view.sliced(cut) });
        ASSERT_EQ(summary(events), expected) << "split at byte " << cut;
        // The fixture ends with a separator, so nothing may stay behind.
        EXPECT_EQ(parser.bufferedBytes(), 0);
    }
}

TEST(OpenCodeSSEParser, EveryThreeWaySplitKeepsMultiByteCharacters)
{
    OpenCodeSSEParser whole;
    const QStringList expected = summary(whole.feed(smallStream));
    // The stream has three blocks, but the one holding only a comment yields no event.
    ASSERT_EQ(expected.size(), 2);
    EXPECT_TRUE(expected.first().contains(QString::fromUtf8("h\xc3\xa9llo \xe2\x9c\x93 \xf0\x9f\x98\x80")));

    const QByteArrayView view(smallStream);
    for (qsizetype first = 1; first < view.size(); ++first) {
        // Starting at `first` makes the middle chunk empty once per round, so feeding nothing must
        // change nothing. A stream of n bytes takes n(n-1)/2 runs, which is why the small one is
        // used.
        for (qsizetype second = first; second < view.size(); ++second) {
            OpenCodeSSEParser parser;
            const auto events = feedAll(parser, { view.first(first), view.sliced(first, second - first), view.sliced(second) });
            ASSERT_EQ(summary(events), expected) << "split at " << first << " and " << second;
        }
    }
}

TEST(OpenCodeSSEParser, EventArrivesOnlyWithItsSeparator)
{
    OpenCodeSSEParser parser;
    EXPECT_TRUE(parser.feed("da").isEmpty());
    EXPECT_TRUE(parser.feed("ta: {\"type\":\"a\",\"properties\":{}}\n").isEmpty());
    // The second line feed completes the separator, though its first half came with the previous
    // chunk.
    const auto events = parser.feed("\n");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().type, "a");

    const auto two = parser.feed("data: {\"type\":\"b\",\"properties\":{}}\n\n"
                                 "data: {\"type\":\"c\",\"properties\":{}}\n\n"
                                 "data: {\"type\":\"d\",");
    ASSERT_EQ(two.size(), 2);
    EXPECT_EQ(two[0].type, "b");
    EXPECT_EQ(two[1].type, "c");
    // The start of "d" has no separator yet and waits in the buffer for the next feed.
    EXPECT_GT(parser.bufferedBytes(), 0);
    const auto last = parser.feed("\"properties\":{}}\n\n");
    ASSERT_EQ(last.size(), 1);
    EXPECT_EQ(last.first().type, "d");
}

TEST(OpenCodeSSEParser, BlockRules)
{
    struct Case {
        const char* block;
        const char* expectedType;   // nullptr: no event
    };
    // The rules these show: "data:" needs a space after it, each data line is decoded by itself
    // and not joined with the next, the first line that decodes wins, and other fields and a
    // trailing carriage return do no harm.
    const Case cases[] = {
        { "event: x\ndata: {\"type\":\"named\",\"properties\":{}}", "named" },
        { "id: 7\nretry: 100\ndata: {\"type\":\"with-id\",\"properties\":{}}", "with-id" },
        { "data:{\"type\":\"no-space\",\"properties\":{}}", nullptr },
        { "data: {broken\ndata: {\"type\":\"second\",\"properties\":{}}", "second" },
        { "data: {\"type\":\"first\",\"properties\":{}}\ndata: {\"type\":\"ignored\",\"properties\":{}}", "first" },
        { "data: {\"type\":\"a\",\ndata: \"properties\":{}}", nullptr },
        { ": comment only", nullptr },
        { "", nullptr },
        { "data: {\"type\":\"crlf\",\"properties\":{}}\r", "crlf" },
    };
    for (const Case& c : cases) {
        const auto event = OpenCodeSSEParser::parseBlock(QByteArray(c.block));
        if (!c.expectedType) {
            EXPECT_FALSE(event) << c.block;
            continue;
        }
        ASSERT_TRUE(event) << c.block;
        EXPECT_EQ(event->type, QString::fromLatin1(c.expectedType));
    }

    // Blocks separated by CR LF pairs have no "\n\n" separator and are never cut.
    OpenCodeSSEParser parser;
    // The "crlf" case above differs: parseBlock() is handed a block that is already cut out.
    EXPECT_TRUE(parser.feed("data: {\"type\":\"a\",\"properties\":{}}\r\n\r\n").isEmpty());
}

TEST(OpenCodeSSEParser, OversizedBlockIsDroppedAndTheStreamGoesOn)
{
    OpenCodeSSEParser parser(1024);
    const QByteArray filler(700, 'x');
    // An endless block, fed in pieces: memory stays bounded while it lasts.
    EXPECT_TRUE(parser.feed("data: {\"type\":\"huge\",\"properties\":{\"x\":\"" + filler).isEmpty());
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(parser.feed(filler).isEmpty());
        // The bound allows one chunk on top of the limit, 1724 bytes here, while 35,000 bytes pass
        // through the loop.
        EXPECT_LE(parser.bufferedBytes(), 1024 + filler.size());
    }
    EXPECT_TRUE(parser.isDiscarding());
    // The separator of the oversized block arrives split over two chunks.
    EXPECT_TRUE(parser.feed(filler + "\"}}\n").isEmpty());
    // Even while discarding, the parser has to remember that the previous chunk ended in a line
    // feed, or it would miss this separator and drop "after" as well.
    const auto events = parser.feed("\ndata: {\"type\":\"after\",\"properties\":{}}\n\n");
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events.first().type, "after");
    EXPECT_FALSE(parser.isDiscarding());

    // A block just under the limit still goes through.
    const QByteArray fits = "data: {\"type\":\"fits\",\"properties\":{\"x\":\"" + QByteArray(900, 'y') + "\"}}\n\n";
    ASSERT_LT(fits.size(), 1024);
    const auto fitting = parser.feed(fits);
    ASSERT_EQ(fitting.size(), 1);
    EXPECT_EQ(fitting.first().type, "fits");
}
