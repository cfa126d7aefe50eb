/*
 * Checks how a text is split into pieces to be spoken. One test compares exact pieces for a table
 * of short texts, each with its own limit. The other builds long texts, splits them with the
 * default limit and checks rules that hold for whatever pieces come out.
 */
#include "platform/speech/synthesizer/speech_chunks.h"

#include <gtest/gtest.h>

using namespace zelvio;

namespace {

struct ChunkCase {
    const char* name;
    QString text;
    // Inclusive: in the 32 row, "Four five six." (14) plus a space plus "Seven eight nine." (17)
    // is exactly 32 and stays one piece.
    qsizetype maxLength;
    QStringList chunks;
};

TEST(SpeechChunks, CutsAtSentenceEndsWithTheFirstSentenceAlone)
{
    const QString sentence = QStringLiteral("The parser skips empty lines.");
    // Expected lists are exact, so they also fix which cut wins. In the 40 row a space after
    // "sixth" would still fit at 38 characters, yet the cut comes at the comma after 26.
    const ChunkCase cases[] = {
        {"one sentence", sentence, 300, {sentence}},
        {"first alone, the rest gathered",
         QStringLiteral("Done. The parser skips empty lines! Are the tests green? Yes."), 300,
         {QStringLiteral("Done."), QStringLiteral("The parser skips empty lines! Are the tests green? Yes.")}},
        {"gathered up to the limit",
         QStringLiteral("One two three. Four five six. Seven eight nine. Ten eleven twelve."), 32,
         {QStringLiteral("One two three."), QStringLiteral("Four five six. Seven eight nine."),
          QStringLiteral("Ten eleven twelve.")}},
        {"closing quotes stay with their sentence", QStringLiteral("He said \"stop.\" Then he left."), 300,
         {QStringLiteral("He said \"stop.\""), QStringLiteral("Then he left.")}},
        {"no cut inside numbers, names or paths",
         QStringLiteral("Version 3.5 of main.cpp is in ./src/app. It builds."), 300,
         {QStringLiteral("Version 3.5 of main.cpp is in ./src/app."), QStringLiteral("It builds.")}},
        {"line breaks end a sentence", QStringLiteral("Changes:\n- parser\n- tests\n\nAll green"), 300,
         {QStringLiteral("Changes:"), QStringLiteral("- parser - tests All green")}},
        {"marks without a word go with their neighbour", QStringLiteral("Wait... ... Done."), 300,
         {QStringLiteral("Wait... ..."), QStringLiteral("Done.")}},
        {"a long sentence is cut after a clause mark",
         QStringLiteral("first second third fourth, fifth sixth seventh eighth ninth"), 40,
         {QStringLiteral("first second third fourth,"), QStringLiteral("fifth sixth seventh eighth ninth")}},
        {"else at a space",
         QStringLiteral("aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii jjjj"), 20,
         {QStringLiteral("aaaa bbbb cccc dddd"), QStringLiteral("eeee ffff gggg hhhh"), QStringLiteral("iiii jjjj")}},
        {"blank", QStringLiteral(" \n\t "), 300, {}},
    };
    for (const ChunkCase& row : cases)
        EXPECT_EQ(SpeechChunks::split(row.text, row.maxLength), row.chunks) << row.name;
}

// Whatever the text, the pieces say all of it, in order, and none is longer than allowed.
TEST(SpeechChunks, PiecesSayTheWholeTextWithinTheLimit)
{
    // With no space or mark to cut at, the splitter has to cut inside the word.
    const QString noSpaces(700, QLatin1Char('a'));
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // a surrogate pair
    QString emojis;
    for (int i = 0; i < 200; ++i)
        emojis += emoji;
    QString longReply;
    for (int i = 0; i < 200; ++i)
        longReply += QStringLiteral("Sentence number %1 has, as you see, a clause or two; and it ends here. ").arg(i);
    // The limit is left out here, so the default one is tested.
    for (const QString& text : {longReply, noSpaces, emojis}) {
        const QStringList chunks = SpeechChunks::split(text);
        ASSERT_FALSE(chunks.isEmpty());
        QString joined;
        for (const QString& chunk : chunks) {
            EXPECT_LE(chunk.size(), SpeechChunks::kMaxLength);
            EXPECT_FALSE(chunk.trimmed().isEmpty());
            // A pair cut in two would leave its second half at the front of the next piece.
            EXPECT_FALSE(chunk.front().isLowSurrogate()) << "a surrogate pair was cut";
            joined += chunk;
        }
        // Spaces at the cuts are dropped from the pieces, so both sides are compared without any
        // spaces; a lost, doubled or reordered character still shows.
        joined.remove(QLatin1Char(' '));
        EXPECT_EQ(joined, QString(text).remove(QLatin1Char(' ')));
    }
}

} // namespace
