/*
 * Feeds byte strings to parseHookHttpRequest and checks what it makes of them. The parser gets the
 * bytes received so far, the size limits and a flag saying whether the input has ended, and
 * answers with a state, an error status and, once complete, the parsed request. A table test
 * covers unfinished, complete and refused input; a second test checks the contents of one complete
 * request.
 */
#include <gtest/gtest.h>

#include "agents/hooks/hook_request_parser.h"

using namespace zelvio;
using State = HookRequestParse::State;

namespace {

struct FramingCase {
    const char* name;
    QByteArray bytes;
    // This flag decides between waiting and failing for the same bytes: "ab" under a
    // Content-Length of 5 gives needMoreBody while more may come, and a 400 once the input has
    // ended.
    bool inputEnded;
    State state;
    // Rows that expect no failure leave this out, so they also require a zero status from
    // unfinished and complete requests.
    int errorStatus = 0;
};

} // namespace

TEST(HookRequestParser, FramesByHeadThenExactlyContentLength)
{
    HookRequestLimits limits;
    // Low limits let short rows cross them. The 305 bytes of "GET /" plus 300 letters pass 256
    // without any line end and give 431; a declared length of 11 passes 10 and gives 413 before a
    // single body byte has arrived.
    limits.maxHeadBytes = 256;
    limits.maxBodyBytes = 10;
    const FramingCase cases[] = {
        { "nothing yet", "", false, State::needMoreHead },
        { "partial head", "POST /x HTTP/1.1\r\nContent-Le", false, State::needMoreHead },
        { "head, short body", "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", false, State::needMoreBody },
        { "complete", "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nabcde", false, State::complete },
        { "extra bytes ignored", "POST /x HTTP/1.1\r\nContent-Length: 2\r\n\r\nabcde", false, State::complete },
        { "no length, no body", "GET /voice-mode HTTP/1.1\r\nHost: x\r\n\r\n", false, State::complete },
        { "short body at end of input", "POST /x HTTP/1.1\r\nContent-Length: 5\r\n\r\nab", true, State::failed, 400 },
        { "head never ended", "POST /x HTTP/1.1\r\nHost: x\r\n", true, State::failed, 400 },
        { "request line alone", "GET /voice-mode HTTP/1.1", true, State::failed, 400 },
        { "empty at end of input", "", true, State::failed, 400 },
        { "body over the limit", "POST /x HTTP/1.1\r\nContent-Length: 11\r\n\r\n", false, State::failed, 413 },
        { "head over the limit", "GET /" + QByteArray(300, 'a'), false, State::failed, 431 },
        { "negative length", "POST /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", false, State::failed, 400 },
        { "length with sign", "POST /x HTTP/1.1\r\nContent-Length: +5\r\n\r\nabcde", false, State::failed, 400 },
        { "huge length", "POST /x HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", false, State::failed, 400 },
        { "conflicting lengths", "POST /x HTTP/1.1\r\nContent-Length: 1\r\ncontent-length: 2\r\n\r\nab", false, State::failed, 400 },
        { "same length twice", "POST /x HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\nab", false, State::complete },
        { "chunked", "POST /x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", false, State::failed, 501 },
        { "folded header", "POST /x HTTP/1.1\r\nA: b\r\n c\r\n\r\n", false, State::failed, 400 },
        { "space before colon", "POST /x HTTP/1.1\r\nContent-Length : 5\r\n\r\nabcde", false, State::failed, 400 },
        { "no version", "GET /x\r\n\r\n", false, State::failed, 400 },
        { "wrong protocol", "GET /x SPDY/3\r\n\r\n", false, State::failed, 400 },
    };
    for (const FramingCase& c : cases) {
        const HookRequestParse parse = parseHookHttpRequest(c.bytes, limits, c.inputEnded);
        EXPECT_EQ(parse.state, c.state) << c.name;
        EXPECT_EQ(parse.errorStatus, c.errorStatus) << c.name;
    }
}

TEST(HookRequestParser, CompleteRequestCarriesItsPartsExactly)
{
    // The body is 14 bytes long, holds a two-byte character and ends with the same bytes that end
    // a head. Counting characters, or cutting at a blank line, would return a different body.
    const QByteArray body = "{\"a\":\"\xc3\xb1\"}\r\n\r\n";
    const QByteArray bytes = "POST /claude-event?x=1 HTTP/1.1\r\nx-zelvio-token:  abc  \r\nContent-Type: application/json\r\nContent-Length: "
        + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    const HookRequestParse parse = parseHookHttpRequest(bytes, {}, false);
    ASSERT_EQ(parse.state, State::complete);
    EXPECT_EQ(parse.request.method, "POST");
    EXPECT_EQ(parse.request.target, "/claude-event?x=1");
    // The name was sent in lower case and the value with two spaces on either side, so this needs
    // a lookup that ignores case and a value trimmed at both ends.
    EXPECT_EQ(parse.request.header("X-Zelvio-Token"), "abc");
    EXPECT_EQ(parse.request.body, body);
    EXPECT_FALSE(parse.request.hasHeader("Origin"));
}
