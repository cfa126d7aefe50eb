/*
 * Turns the bytes received so far into a complete HTTP/1.x request, a call for more bytes, or a
 * failure with a status and a reason. parseHookHttpRequest keeps nothing between calls: it starts
 * again at the first byte, finds the blank line, lets parseHead split the request line and
 * headers, then measures the body against Content-Length. That header alone frames the body, so a
 * bad or conflicting length ends the parse.
 */
#include "agents/hooks/hook_request_parser.h"

#include <limits>

namespace zelvio {

namespace {

using State = HookRequestParse::State;

// Builds a fresh result, so assigning it over a half-filled one also discards the request parsed
// up to then.
HookRequestParse failure(int status, const char* reason)
{
    HookRequestParse parse;
    parse.state = State::failed;
    parse.errorStatus = status;
    parse.errorReason = reason;
    return parse;
}

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (char c : text) {
        if (!isTokenChar(c))
            return false;
    }
    return true;
}

// Strict decimal: digits only, no sign, no overflow.
std::optional<qint64> parseLength(QByteArrayView text)
{
    // Eighteen digits stay below the qint64 maximum of about 9.2e18, so the loop cannot overflow.
    // "42" goes 4, then 4 * 10 + 2 = 42; "+5" and an empty value give nothing.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    qint64 value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool parseHead(QByteArrayView head, HookHttpRequest& request, qint64& contentLength, HookRequestParse& error)
{
    // The head arrives without its closing blank line, so the last line has no CRLF of its own; a
    // negative lineEnd here and below means "runs to the end".
    qsizetype lineEnd = head.indexOf("\r\n");
    const QByteArrayView requestLine = lineEnd < 0 ? head : head.first(lineEnd);
    const qsizetype firstSpace = requestLine.indexOf(' ');
    const qsizetype lastSpace = requestLine.lastIndexOf(' ');
    // For "GET / HTTP/1.1" the spaces are at 3 and 5, which leaves "/" as the target. A single
    // space, or one at the very start, cannot separate three parts.
    if (firstSpace <= 0 || lastSpace == firstSpace) {
        error = failure(400, "malformed request line");
        return false;
    }
    request.method = requestLine.first(firstSpace).toByteArray();
    request.target = requestLine.sliced(firstSpace + 1, lastSpace - firstSpace - 1).toByteArray();
    const QByteArrayView version = requestLine.sliced(lastSpace + 1);
    if (!isToken(request.method) || request.target.isEmpty() || request.target.contains(' ')
        || !version.startsWith("HTTP/1.")) {
        error = failure(400, "malformed request line");
        return false;
    }

    std::optional<qint64> length;
    qsizetype position = lineEnd < 0 ? head.size() : lineEnd + 2;
    while (position < head.size()) {
        lineEnd = head.indexOf("\r\n", position);
        const qsizetype end = lineEnd < 0 ? head.size() : lineEnd;
        const QByteArrayView line = head.sliced(position, end - position);
        // Moves on before the line is judged, so that the continue below cannot loop on the same
        // line.
        position = lineEnd < 0 ? head.size() : lineEnd + 2;
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        // A folded continuation line or a name with spaces is how request smuggling starts.
        if (colon <= 0 || !isToken(line.first(colon))) {
            error = failure(400, "malformed header");
            return false;
        }
        const QByteArray name = line.first(colon).toByteArray();
        const QByteArray value = line.sliced(colon + 1).toByteArray().trimmed();
        if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
            error = failure(501, "transfer encodings are not supported");
            return false;
        }
        if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
            const auto parsed = parseLength(value);
            // Repeated lengths must agree: 5 and 5 pass, 5 and 6 fail, and "5, 5" fails because of
            // the comma.
            if (!parsed || (length && *length != *parsed)) {
                error = failure(400, "bad Content-Length");
                return false;
            }
            length = parsed;
        }
        request.headers.append({ name, value });
    }
    contentLength = length.value_or(0);
    return true;
}

} // namespace

// An absent header and one with an empty value both give an empty array; hasHeader tells them
// apart.
QByteArray HookHttpRequest::header(QByteArrayView name) const
{
    for (const auto& [key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool HookHttpRequest::hasHeader(QByteArrayView name) const
{
    for (const auto& entry : headers) {
        if (QByteArrayView(entry.first).compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

HookRequestParse parseHookHttpRequest(QByteArrayView bytes, const HookRequestLimits& limits, bool inputEnded)
{
    // Only the first maxHeadBytes can hold the blank line; never scan a large body for it.
    const QByteArrayView searchable = bytes.first(std::min(bytes.size(), limits.maxHeadBytes + 4));
    // The window is four bytes longer than the limit, so headEnd can be at most maxHeadBytes.
    const qsizetype headEnd = searchable.indexOf("\r\n\r\n");

    HookRequestParse parse;
    if (headEnd < 0) {
        if (bytes.size() > limits.maxHeadBytes)
            return failure(431, "request head too large");
        if (!inputEnded)
            return parse;
        if (bytes.isEmpty())
            return failure(400, "empty request");
        // A head cut off by the end of input is a request nobody finished: acting on it
        // ("GET /voice-mode" clears the voice flag) would act on a guess.
        return failure(400, "request head not ended");
    }

    // On failure parseHead overwrites this same parse through its error parameter, so it already
    // carries the status to return.
    if (!parseHead(bytes.first(headEnd), parse.request, parse.contentLength, parse))
        return parse;
    // Judged on the declared length, so a body that is too large is refused before it has arrived.
    if (parse.contentLength > limits.maxBodyBytes)
        return failure(413, "body too large");

    const qsizetype bodyStart = headEnd + 4;
    // With headEnd at 50 the body starts at 54; 60 bytes hold only 6 of a declared 10, so more are
    // needed. Bytes beyond the declared length are left out of the body.
    if (bytes.size() - bodyStart < parse.contentLength) {
        if (inputEnded)
            return failure(400, "body shorter than Content-Length");
        parse.state = State::needMoreBody;
        return parse;
    }
    parse.request.body = bytes.sliced(bodyStart, parse.contentLength).toByteArray();
    parse.state = State::complete;
    return parse;
}

} // namespace zelvio
