#pragma once

#include "platform/audio/audio_clock.h"

namespace zelvio::audio {

// A clock that moves only when told to: advance() by 10 s makes a file-backed device deliver
// 10 s of audio at once, without anybody sleeping.
class ManualAudioClock final : public AudioClock {
public:
    Duration now() const override;
    void waitUntil(Duration deadline) override;
    void wake() override;

    void advance(Duration by);

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    Duration m_now {};
    bool m_woken = false;
};

} // namespace zelvio::audio
