/*
 * Feeds raw bytes to HttpResponseParser and checks the state it ends in, without any socket.
 * feed() takes the next bytes, finish() tells the parser that the peer has closed, and state()
 * then says Incomplete, Complete or Malformed. One table holds well-formed replies with the
 * expected status and body, the other broken ones that must end as Malformed with an error text.
 */
#include "http_response_parser.h"

#include <gtest/gtest.h>

namespace zelvio::bridge {
namespace {

using State = HttpResponseParser::State;

// name also becomes part of the test's name, so it must be unique in its table and without spaces
// or dashes.
struct FramingCase {
    const char* name;
    std::string bytes;
    bool closeAfter;        // the peer closes after the bytes
    int status;
    std::string body;
};

class HttpResponseFraming : public testing::TestWithParam<FramingCase> {};

// Every framing must give the same answer however the bytes are split, including one byte at
// a time (headers, chunk sizes and CRLFs cut anywhere).
TEST_P(HttpResponseFraming, ReadsTheWholeBodyWhateverTheSplit)
{
    const FramingCase& c = GetParam();
    // Piece sizes are the whole reply, one byte and seven bytes. Each size gets a new parser, and
    // substr() shortens the last piece when fewer bytes remain.
    for (std::size_t piece : {c.bytes.size(), std::size_t(1), std::size_t(7)}) {
        SCOPED_TRACE(piece);
        HttpResponseParser parser;
        for (std::size_t at = 0; at < c.bytes.size(); at += piece)
            parser.feed(std::string_view(c.bytes).substr(at, piece));
        if (c.closeAfter) {
            // Without a stated length the parser cannot know that the body is over, so it has to
            // wait for finish() even when every byte has arrived.
            EXPECT_EQ(parser.state(), State::Incomplete);
            parser.finish();
        }
        ASSERT_EQ(parser.state(), State::Complete) << parser.error();
        EXPECT_EQ(parser.status(), c.status);
        EXPECT_EQ(parser.body(), c.body);
    }
}

// In the chunked case the sizes are hexadecimal: 5 bytes {"a":, then 3 bytes 12} with the
// extension ignored, then A, which is 10 digits. The trailer after the zero chunk does not reach
// the body. In the case with both framings, the length of 99 is ignored and the 2-byte chunk
// decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpResponseFraming,
    testing::Values(
        FramingCase{"ContentLength",
                    "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 16\r\n"
                    "Connection: close\r\n\r\n{\"success\":true}",
                    false, 200, "{\"success\":true}"},
        FramingCase{"HeaderNamesInAnyCase", "HTTP/1.1 400 Error\r\ncontent-LENGTH:   2\r\n\r\n{}", false, 400, "{}"},
        FramingCase{"EmptyBody", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, 200, ""},
        FramingCase{"Chunked",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "5\r\n{\"a\":\r\n3;ext=1\r\n12}\r\nA\r\n0123456789\r\n0\r\nX-Trailer: y\r\n\r\n",
                    false, 200, "{\"a\":12}0123456789"},
        FramingCase{"ChunkedWinsOverContentLength",
                    "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
                    false, 200, "{}"},
        FramingCase{"UntilClose", "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n{\"tasks\":[]}", true,
                    200, "{\"tasks\":[]}"},
        FramingCase{"InterimContinueFirst",
                    "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}", false, 201,
                    "{}"},
        FramingCase{"NoContentHasNoBody", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, ""}),
    [](const testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

TEST(HttpResponseParser, IgnoresBytesAfterTheResponse)
{
    HttpResponseParser parser;
    // The two announced bytes complete the reply, and "garbage" neither joins the body nor spoils
    // the state.
    EXPECT_EQ(parser.feed("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}garbage"), State::Complete);
    EXPECT_EQ(parser.body(), "{}");
}

struct BrokenCase {
    const char* name;
    std::string bytes;
    bool closeAfter;
};

class HttpResponseBroken : public testing::TestWithParam<BrokenCase> {};

TEST_P(HttpResponseBroken, IsMalformedNeverComplete)
{
    const BrokenCase& c = GetParam();
    // The small limit serves the case that announces 5000 body bytes: it is refused on the header
    // alone, before a byte of the body arrives.
    HttpResponseParser parser(1024);
    parser.feed(c.bytes);
    // Rows without closeAfter must be refused by feed() alone; the others are only cut short,
    // which becomes an error once the peer has closed.
    if (c.closeAfter)
        parser.finish();
    EXPECT_EQ(parser.state(), State::Malformed);
    EXPECT_FALSE(parser.error().empty());
}

// Two different lengths are refused even though the body {} would fit the first. In the chunk
// without a line break, X stands where the CRLF after the 2 bytes is due. The last row closes
// after 3 of 9 chunk bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpResponseBroken,
    testing::Values(
        BrokenCase{"NotHttp", "SSH-2.0-OpenSSH\r\n\r\n", false},
        BrokenCase{"StatusNotNumeric", "HTTP/1.1 2x0 OK\r\n\r\n", false},
        BrokenCase{"ContentLengthNotNumeric", "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n", false},
        BrokenCase{"ContentLengthNegative", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false},
        BrokenCase{"ContentLengthsDisagree", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
                   false},
        BrokenCase{"ChunkSizeNotHex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false},
        BrokenCase{"ChunkWithoutLineBreak", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}X", false},
        BrokenCase{"BodyOverTheLimit", "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n", false},
        BrokenCase{"ClosedWithoutReply", "", true},
        BrokenCase{"ClosedInTheHeaders", "HTTP/1.1 200 OK\r\nContent-Le", true},
        BrokenCase{"ClosedBeforeContentLengthBytes", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{\"a\"", true},
        BrokenCase{"ClosedInsideAChunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n{\"a", true}),
    [](const testing::TestParamInfo<BrokenCase>& info) { return info.param.name; });

TEST(HttpResponseParser, RefusesEndlessHeaders)
{
    HttpResponseParser parser;
    parser.feed("HTTP/1.1 200 OK\r\n");
    const std::string header = "X-Filler: " + std::string(1000, 'a') + "\r\n";
    // Each header line is 10 + 1000 + 2 = 1012 bytes, so at most 101200 bytes are fed. The bound
    // ends the loop even if the parser never refuses, and the state check below then fails.
    for (int i = 0; i < 100 && parser.state() == State::Incomplete; ++i)
        parser.feed(header);
    EXPECT_EQ(parser.state(), State::Malformed);
}

} // namespace
} // namespace zelvio::bridge
