/*
 * Turns response bytes, cut at arbitrary points, into a status, headers and a body. feed() appends
 * to m_buffer and parse() steps m_phase forward, removing what it has used and leaving an
 * unfinished piece for the next call. The head decides through startBody() how the body is
 * delimited, and body bytes go through appendBody(), which enforces the size limit. finish() must
 * be called when the connection closes, since a body without a length can complete in no other
 * way. Once Complete or Malformed, the state no longer changes.
 */
#include "http_response_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zelvio::bridge {

namespace {

std::string lowered(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// Takes one line ending in CRLF (a bare LF is tolerated) off the front of the buffer.
std::optional<std::string> takeLine(std::string& buffer)
{
    const auto end = buffer.find('\n');
    if (end == std::string::npos)
        return std::nullopt;
    std::string line = buffer.substr(0, end);
    buffer.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

// The digit check refuses signs, spaces and lists such as "5, 5"; from_chars then reports a number
// too large for size_t as an error instead of wrapping it.
bool parseDecimal(std::string_view text, std::size_t& value)
{
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); }))
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

} // namespace

HttpResponseParser::HttpResponseParser(std::size_t maxBodyBytes)
    : m_maxBodyBytes(maxBodyBytes)
{
}

std::optional<std::string> HttpResponseParser::header(std::string_view name) const
{
    const std::string wanted = lowered(name);
    for (const auto& [key, value] : m_headers) {
        if (key == wanted)
            return value;
    }
    return std::nullopt;
}

HttpResponseParser::State HttpResponseParser::feed(std::string_view bytes)
{
    if (m_state != State::Incomplete)
        return m_state;
    m_buffer.append(bytes);
    return parse();
}

HttpResponseParser::State HttpResponseParser::finish()
{
    if (m_state != State::Incomplete)
        return m_state;
    // The body bytes were already moved to m_body as they came in, so only the state is left to
    // settle.
    if (m_phase == Phase::UntilClose) {
        m_phase = Phase::Done;
        m_state = State::Complete;
        return m_state;
    }
    // A non-zero m_status means some head was already read, perhaps just an interim one, so only a
    // connection that delivered nothing at all is reported as having no reply.
    return fail(m_phase == Phase::Head && m_buffer.empty() && m_status == 0
                    ? "the connection closed without a reply"
                    : "the connection closed before the reply was complete");
}

HttpResponseParser::State HttpResponseParser::fail(std::string reason)
{
    m_error = std::move(reason);
    m_state = State::Malformed;
    return m_state;
}

HttpResponseParser::State HttpResponseParser::parse()
{
    // Each round handles one phase, and a `break` goes straight on to the next, so a whole
    // response in one feed() completes in one call. Returning m_state from inside a phase means
    // either that more bytes are needed (Incomplete) or that a helper has called fail()
    // (Malformed).
    for (;;) {
        switch (m_phase) {
        case Phase::Head: {
            const auto end = m_buffer.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (m_buffer.size() > defaultMaxHeaderBytes)
                    return fail("the reply headers are too large");
                return m_state;
            }
            if (end > defaultMaxHeaderBytes)
                return fail("the reply headers are too large");
            const std::string head = m_buffer.substr(0, end);
            // What follows the blank line stays buffered as the start of the body, or of the next
            // head after an interim answer.
            m_buffer.erase(0, end + 4);
            if (!parseHead(head))
                return m_state;
            // An interim answer (100 Continue and the like) precedes the real one.
            if (m_status >= 100 && m_status < 200 && m_status != 101) {
                // The phase is still Head, so the next round reads another head; without the
                // clearing, its headers would be mixed with the interim ones. 101 is excluded and
                // taken as the final answer.
                m_headers.clear();
                continue;
            }
            if (!startBody())
                return m_state;
            break;
        }
        case Phase::LengthBody:
            if (!takeCountedBytes())
                return m_state;
            m_phase = Phase::Done;
            break;
        case Phase::ChunkSize: {
            if (m_buffer.size() > defaultMaxHeaderBytes && m_buffer.find('\n') == std::string::npos)
                return fail("a chunk size line is too long");
            auto line = takeLine(m_buffer);
            if (!line)
                return m_state;
            // Anything after a semicolon is a chunk extension and is dropped: "1A;name=x" leaves
            // "1A", which is 26 bytes in base 16.
            std::string_view size = trimmed(std::string_view(*line).substr(0, line->find(';')));
            std::size_t value = 0;
            const auto [end, error] = std::from_chars(size.data(), size.data() + size.size(), value, 16);
            if (size.empty() || error != std::errc() || end != size.data() + size.size())
                return fail("a chunk size is not a hexadecimal number");
            // This bounds one chunk only; the sum over the chunks is checked in appendBody() as
            // their data arrives.
            if (value > m_maxBodyBytes)
                return fail("the reply body is too large");
            m_remaining = value;
            m_phase = value == 0 ? Phase::Trailers : Phase::ChunkData;
            break;
        }
        case Phase::ChunkData:
            if (!takeCountedBytes())
                return m_state;
            m_phase = Phase::ChunkDataEnd;
            break;
        case Phase::ChunkDataEnd: {
            // Each chunk's data ends with CRLF (a bare LF is tolerated).
            if (m_buffer.empty())
                return m_state;
            if (m_buffer[0] == '\n') {
                m_buffer.erase(0, 1);
            } else if (m_buffer[0] == '\r') {
                // The CR may be the last byte received so far, so it stays buffered until the next
                // byte shows whether an LF follows.
                if (m_buffer.size() < 2)
                    return m_state;
                if (m_buffer[1] != '\n')
                    return fail("a chunk does not end with a line break");
                m_buffer.erase(0, 2);
            } else {
                return fail("a chunk does not end with a line break");
            }
            m_phase = Phase::ChunkSize;
            break;
        }
        case Phase::Trailers: {
            if (m_buffer.size() > defaultMaxHeaderBytes)
                return fail("the reply trailers are too large");
            auto line = takeLine(m_buffer);
            if (!line)
                return m_state;
            // Trailer lines are read and discarded up to the empty one. In "0\r\n\r\n" the size
            // line takes the first line break and the second is the empty line that ends the
            // response.
            if (line->empty())
                m_phase = Phase::Done;
            break;
        }
        case Phase::UntilClose:
            // The state stays Incomplete after the bytes are stored, as only finish() can tell
            // that this body is over.
            if (!appendBody(m_buffer))
                return m_state;
            m_buffer.clear();
            return m_state;
        case Phase::Done:
            m_buffer.clear();
            m_state = State::Complete;
            return m_state;
        }
    }
}

bool HttpResponseParser::parseHead(std::string_view head)
{
    const auto lineEnd = head.find("\r\n");
    const std::string_view statusLine = head.substr(0, lineEnd);
    // "HTTP/1.1 200 OK": the version, a space, three digits, then an optional reason.
    if (statusLine.size() < 12 || statusLine.substr(0, 7) != "HTTP/1." || statusLine[8] != ' '
        || !std::isdigit(static_cast<unsigned char>(statusLine[9]))
        || !std::isdigit(static_cast<unsigned char>(statusLine[10]))
        || !std::isdigit(static_cast<unsigned char>(statusLine[11]))
        || (statusLine.size() > 12 && statusLine[12] != ' ')) {
        fail("the reply does not start with an HTTP status line");
        return false;
    }
    m_status = (statusLine[9] - '0') * 100 + (statusLine[10] - '0') * 10 + (statusLine[11] - '0');

    // A head with a status line alone has no line break left in it, since the closing blank line
    // was cut off, and so has no headers to read.
    std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    while (!rest.empty()) {
        const auto end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        const auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            fail("a reply header has no name");
            return false;
        }
        // Names are stored in lower case, which header() and startBody() rely on when they
        // compare. Only the first colon separates, so a value may contain more of them.
        m_headers.emplace_back(lowered(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
    }
    return true;
}

bool HttpResponseParser::startBody()
{
    // Transfer-Encoding wins over any Content-Length. Only the last coding frames the body: "gzip,
    // chunked" is read as chunks, and the body stays gzip data, as nothing here decompresses it.
    // If the last one is not chunked, the body runs to the close.
    if (const auto coding = header("transfer-encoding")) {
        const std::string codings = lowered(*coding);
        const auto last = codings.rfind(',');
        if (trimmed(last == std::string::npos ? std::string_view(codings) : std::string_view(codings).substr(last + 1))
            == "chunked") {
            m_phase = Phase::ChunkSize;
            return true;
        }
        m_phase = Phase::UntilClose;
        return true;
    }

    std::optional<std::size_t> length;
    for (const auto& [key, value] : m_headers) {
        if (key != "content-length")
            continue;
        // Repeated Content-Length headers pass only when they agree; two different values would
        // leave the end of the body ambiguous.
        std::size_t parsed = 0;
        if (!parseDecimal(value, parsed) || (length && *length != parsed)) {
            fail("the reply has an invalid Content-Length");
            return false;
        }
        length = parsed;
    }
    // These two statuses never carry a body, so a Content-Length sent with them must not make the
    // parser wait for bytes.
    if (m_status == 204 || m_status == 304) {
        m_phase = Phase::Done;
        return true;
    }
    if (!length) {
        m_phase = Phase::UntilClose;
        return true;
    }
    // Checked before reserve(), so that a huge announced length cannot trigger a huge allocation.
    if (*length > m_maxBodyBytes) {
        fail("the reply body is too large");
        return false;
    }
    m_remaining = *length;
    m_body.reserve(*length);
    m_phase = m_remaining == 0 ? Phase::Done : Phase::LengthBody;
    return true;
}

bool HttpResponseParser::appendBody(std::string_view bytes)
{
    if (m_body.size() + bytes.size() > m_maxBodyBytes) {
        fail("the reply body is too large");
        return false;
    }
    m_body.append(bytes);
    return true;
}

bool HttpResponseParser::takeCountedBytes()
{
    // With 10 bytes due and 4 buffered, 4 are moved, 6 remain due and the result is false. Bytes
    // beyond the count stay in m_buffer for the next phase, such as the line break after a chunk.
    const std::size_t take = std::min(m_remaining, m_buffer.size());
    if (!appendBody(std::string_view(m_buffer).substr(0, take)))
        return false;
    m_buffer.erase(0, take);
    m_remaining -= take;
    return m_remaining == 0;
}

} // namespace zelvio::bridge
