#pragma once

#include <chrono>
#include <memory>

namespace zelvio {
class VoiceConversationAdapter;
}

namespace zelvio::test {

// The voice conversation's clock for a test, moved by hand. It lives in a file of its own:
// the conversation's clock type and the capture's share the name VoiceClock, so no file may
// see both.
class ConversationTestClock {
public:
    ConversationTestClock();
    ~ConversationTestClock(); // after the adapter it serves
    // Becomes `adapter`'s clock.
    void attachTo(VoiceConversationAdapter& adapter);
    void advance(std::chrono::milliseconds step);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zelvio::test
