/*
 * Keeps scheduled tasks in an unsorted list and runs them on the caller's thread inside advance(),
 * which steps the time from one due task to the next.
 */
#include "doubles/manual_voice_clock.h"

#include <algorithm>

namespace zelvio {

std::shared_ptr<VoiceTimer> ManualVoiceClock::schedule(Duration delay, QObject* context, std::function<void()> task)
{
    auto timer = std::make_shared<VoiceTimer>();
    // A negative delay counts as zero. hasContext records whether a context was given, since a
    // destroyed one also reads as null later.
    m_entries.push_back(Entry { m_now + std::max(delay, Duration::zero()), m_order++, context, context != nullptr, timer, std::move(task) });
    return timer;
}

void ManualVoiceClock::advance(Duration by)
{
    const TimePoint end = m_now + by;
    for (;;) {
        // Tasks may schedule further tasks: pick the earliest due one afresh every time.
        auto next = std::min_element(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == m_entries.end() || next->due > end)
            break;
        // Taken out before it runs, because the task may schedule more and reallocate the list.
        Entry entry = std::move(*next);
        m_entries.erase(next);
        m_now = std::max(m_now, entry.due);
        if (entry.timer->isCancelled() || (entry.hasContext && !entry.context))
            continue;
        entry.task();
    }
    m_now = end;
}

int ManualVoiceClock::pendingCount() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const Entry& entry) {
        return !entry.timer->isCancelled() && (!entry.hasContext || entry.context);
    }));
}

} // namespace zelvio
