#pragma once

#include <QString>
#include <optional>

namespace zelvio {

// Claude Code tells of a failed model request it is about to send again only on its own
// screen, on the line of its working indicator: "✻ API error · retrying in 3s · attempt 5/10".
// Its transcript and its hooks say nothing until it gives up.
class ClaudeRetryNotice {
public:
    ClaudeRetryNotice() = delete;

    // That line of the visible screen, without the indicator's glyph; nothing when no request
    // is being retried. Pure.
    static std::optional<QString> read(const QString& screen);
};

} // namespace zelvio
