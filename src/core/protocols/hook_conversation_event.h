#pragma once

#include <QString>

namespace zelvio {

// What a hook event means for the voice conversation, beyond its transcript entry: a tool
// is about to run, the agent finished its turn, or nothing.
struct HookConversationEvent {
    enum class Kind { None, PreToolUse, ProcessingFinished };

    Kind kind = Kind::None;
    // The tool's name for PreToolUse; empty otherwise.
    QString tool {};

    static HookConversationEvent none() { return {}; }
    static HookConversationEvent preToolUse(const QString& tool) { return { Kind::PreToolUse, tool }; }
    static HookConversationEvent processingFinished() { return { Kind::ProcessingFinished, {} }; }

    bool operator==(const HookConversationEvent&) const = default;
};

} // namespace zelvio
