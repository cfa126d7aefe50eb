/*
 * Keeps a ManualClock behind the private Impl; attachTo lends the adapter its address, and advance
 * moves that same clock.
 */
#include "conversation_test_clock.h"

#include "../statemachines/manual_clock.h"
#include "statemachines/voice_conversation_adapter.h"

namespace zelvio::test {

struct ConversationTestClock::Impl {
    ManualClock clock;
};

ConversationTestClock::ConversationTestClock()
    : m_impl(std::make_unique<Impl>())
{
}

void ConversationTestClock::attachTo(VoiceConversationAdapter& adapter)
{
    adapter.setClock(&m_impl->clock);
}

// Defined here, where Impl is complete, because unique_ptr needs that to delete it.
ConversationTestClock::~ConversationTestClock() = default;

void ConversationTestClock::advance(std::chrono::milliseconds step)
{
    m_impl->clock.advance(step);
}

} // namespace zelvio::test
