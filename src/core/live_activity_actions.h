#pragma once

#include <functional>

namespace zelvio {

// Process-wide hooks for the skip, microphone, cancel and permission actions, empty until
// someone sets them. They stand for the AppAction requests of the same names.
class LiveActivityActions {
public:
    LiveActivityActions() = delete;

    static std::function<void()> onSkipTTS;
    static std::function<void()> onToggleMicrophone;
    static std::function<void()> onCancelExecution;
    static std::function<void(bool granted, bool always)> onRespondPermission;
};

} // namespace zelvio
