/*
 * Moves samples through a circular buffer using two running totals: their difference is the number
 * queued, and their remainder by the size is the place in the buffer.
 */
#include "platform/audio/sample_ring.h"

#include <algorithm>

namespace zelvio::audio {

SampleRing::SampleRing(std::size_t capacity)
    : m_samples(capacity)
{
}

bool SampleRing::write(const float* samples, std::size_t count)
{
    const std::size_t head = m_head.load(std::memory_order_relaxed);
    const std::size_t tail = m_tail.load(std::memory_order_acquire);
    // With size 8, head 10 and tail 6, four are queued and four fit.
    if (m_samples.size() - (head - tail) < count)
        return false;
    const std::size_t start = head % m_samples.size();
    // Splits a block at the buffer's end: size 8, start 6 and count 4 put two samples there and
    // two at the front.
    const std::size_t first = std::min(count, m_samples.size() - start);
    std::copy(samples, samples + first, m_samples.begin() + std::ptrdiff_t(start));
    std::copy(samples + first, samples + count, m_samples.begin());
    // Published after the copy, so the reader never sees unwritten samples.
    m_head.store(head + count, std::memory_order_release);
    return true;
}

bool SampleRing::read(float* into, std::size_t count)
{
    const std::size_t tail = m_tail.load(std::memory_order_relaxed);
    const std::size_t head = m_head.load(std::memory_order_acquire);
    if (head - tail < count)
        return false;
    const std::size_t start = tail % m_samples.size();
    const std::size_t first = std::min(count, m_samples.size() - start);
    std::copy(m_samples.begin() + std::ptrdiff_t(start), m_samples.begin() + std::ptrdiff_t(start + first), into);
    std::copy(m_samples.begin(), m_samples.begin() + std::ptrdiff_t(count - first), into + first);
    // Frees the room only once the samples are copied out.
    m_tail.store(tail + count, std::memory_order_release);
    return true;
}

std::size_t SampleRing::available() const
{
    return m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_acquire);
}

} // namespace zelvio::audio
