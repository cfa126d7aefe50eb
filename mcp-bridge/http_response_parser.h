#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zelvio::bridge {

// Reads one HTTP/1.x response from bytes as they arrive: the status line and headers, then a
// body delimited by Content-Length, by the chunked transfer coding or by the end of the
// connection. Pure over bytes, so every framing case is testable without a socket.
class HttpResponseParser {
public:
    enum class State { Incomplete, Complete, Malformed };

    static constexpr std::size_t defaultMaxHeaderBytes = 64 * 1024;
    static constexpr std::size_t defaultMaxBodyBytes = 32 * 1024 * 1024;

    explicit HttpResponseParser(std::size_t maxBodyBytes = defaultMaxBodyBytes);

    // Takes the next bytes from the peer. Bytes after a complete response are ignored.
    State feed(std::string_view bytes);
    // The peer closed the connection: completes a body that runs to the end of the
    // connection; any other unfinished response is truncated, hence malformed.
    State finish();

    State state() const { return m_state; }
    int status() const { return m_status; }
    const std::string& body() const { return m_body; }
    std::optional<std::string> header(std::string_view name) const;
    // Why the response is malformed, for the error the caller reports.
    const std::string& error() const { return m_error; }

private:
    enum class Phase { Head, LengthBody, ChunkSize, ChunkData, ChunkDataEnd, Trailers, UntilClose, Done };

    State parse();
    bool parseHead(std::string_view head);
    bool startBody();
    bool appendBody(std::string_view bytes);
    // Moves up to m_remaining buffered bytes into the body (a Content-Length body or one
    // chunk's data); true once all of them have arrived, false while more are due or after
    // a failure.
    bool takeCountedBytes();
    State fail(std::string reason);

    std::size_t m_maxBodyBytes;
    std::string m_buffer;
    Phase m_phase = Phase::Head;
    State m_state = State::Incomplete;
    int m_status = 0;
    std::vector<std::pair<std::string, std::string>> m_headers;
    std::size_t m_remaining = 0;
    std::string m_body;
    std::string m_error;
};

} // namespace zelvio::bridge
