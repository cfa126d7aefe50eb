#pragma once

#include "voice/input/voice_clock.h"

#include <vector>

namespace zelvio {

// A clock that moves only when told to; advance() runs every task that falls due, in time
// order, with now() at each task's own time. For tests of the voice services.
class ManualVoiceClock final : public VoiceClock {
public:
    TimePoint now() const override { return m_now; }
    std::shared_ptr<VoiceTimer> schedule(Duration delay, QObject* context, std::function<void()> task) override;

    void advance(Duration by);
    void advanceSeconds(double seconds) { advance(voiceSeconds(seconds)); }
    // Tasks scheduled and neither run nor cancelled.
    int pendingCount() const;

private:
    struct Entry {
        TimePoint due;
        std::uint64_t order;
        QPointer<QObject> context;
        bool hasContext;
        std::shared_ptr<VoiceTimer> timer;
        std::function<void()> task;
    };
    TimePoint m_now {};
    std::uint64_t m_order = 0;
    std::vector<Entry> m_entries;
};

} // namespace zelvio
