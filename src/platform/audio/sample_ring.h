#pragma once

#include <atomic>
#include <cstddef>
#include <vector>

namespace zelvio::audio {

// A fixed-size queue of float samples between one writer (the device's real-time callback)
// and one reader, without locks or allocation on either side.
class SampleRing {
public:
    explicit SampleRing(std::size_t capacity);

    // Appends all of `count` samples, or nothing when they do not fit.
    bool write(const float* samples, std::size_t count);
    // Takes exactly `count` samples, or nothing when fewer are queued.
    bool read(float* into, std::size_t count);
    std::size_t available() const;

private:
    std::vector<float> m_samples;
    std::atomic<std::size_t> m_head { 0 }; // total written
    std::atomic<std::size_t> m_tail { 0 }; // total read
};

} // namespace zelvio::audio
