/*
 * Mixes the queued mono buffers of several players into one interleaved stream. schedule()
 * converts and queues a buffer, render() adds its samples to the output, and a stop or an
 * interrupt discards it. Either way its completion moves to m_ended, where takeEnded() collects it
 * for runCompletions(). One mutex guards the queues, volumes and ended list.
 */
#include "platform/audio/output_mixer.h"

#include "platform/audio/resampler.h"

#include <algorithm>

namespace zelvio::audio {

OutputMixer::OutputMixer(AudioFormat device)
    : m_format(device)
{
}

Result<Ok, AudioError> OutputMixer::schedule(OutputPlayer player, std::span<const float> mono, double sampleRate, float volume,
                                              bool interrupt, Completion completion)
{
    // Converting before the lock is taken keeps render() from waiting on it, and a failure leaves
    // the player's queue as it was, even with `interrupt`.
    auto converted = Resampler::convertMono(mono, sampleRate, m_format.sampleRate);
    if (!converted)
        return Failure { converted.error() };
    std::lock_guard lock(m_mutex);
    Player& target = m_players[std::size_t(player)];
    if (interrupt)
        discardLocked(target);
    target.volume = volume;
    target.queue.push_back(Scheduled { std::move(converted).value(), 0, std::move(completion) });
    return Ok {};
}

void OutputMixer::stop(OutputPlayer player)
{
    std::lock_guard lock(m_mutex);
    discardLocked(m_players[std::size_t(player)]);
}

void OutputMixer::stopAll()
{
    std::lock_guard lock(m_mutex);
    for (Player& player : m_players)
        discardLocked(player);
}

// The caller holds m_mutex. Completions are only moved to m_ended, not run, so none is called
// under the lock.
void OutputMixer::discardLocked(Player& player)
{
    for (Scheduled& scheduled : player.queue)
        m_ended.push_back(Ended { std::move(scheduled.completion), false });
    player.queue.clear();
}

bool OutputMixer::render(float* out, std::size_t frames)
{
    const std::size_t channels = std::size_t(m_format.channels);
    // Players add onto the output, so it must start as silence, which is also what remains where a
    // queue runs dry.
    std::fill(out, out + frames * channels, 0.0f);
    std::lock_guard lock(m_mutex);
    // m_ended may still hold buffers not yet taken, so only growth beyond this size counts as
    // ended in this call.
    const std::size_t endedBefore = m_ended.size();
    for (Player& player : m_players) {
        std::size_t frame = 0;
        // One call can span buffers: with 100 frames wanted and 30 left in the front one, 30 come
        // from it and up to 70 from the next.
        while (frame < frames && !player.queue.empty()) {
            Scheduled& front = player.queue.front();
            const std::size_t count = std::min(frames - frame, front.samples.size() - front.position);
            for (std::size_t i = 0; i < count; ++i) {
                const float sample = front.samples[front.position + i] * player.volume;
                float* target = out + (frame + i) * channels;
                for (std::size_t c = 0; c < channels; ++c)
                    target[c] += sample;
            }
            frame += count;
            front.position += count;
            if (front.position >= front.samples.size()) {
                m_ended.push_back(Ended { std::move(front.completion), true });
                player.queue.pop_front();
            }
        }
    }
    // Two players at 0.8 add up to 1.6, which is held to 1.0.
    for (std::size_t i = 0; i < frames * channels; ++i)
        out[i] = std::clamp(out[i], -1.0f, 1.0f);
    return m_ended.size() > endedBefore;
}

std::vector<OutputMixer::Ended> OutputMixer::takeEnded()
{
    std::lock_guard lock(m_mutex);
    std::vector<Ended> ended;
    // Swapping leaves the list empty, so a buffer is handed out once.
    ended.swap(m_ended);
    return ended;
}

void OutputMixer::runCompletions(const std::vector<Ended>& ended)
{
    // No lock is held here, so a completion may itself schedule more audio.
    for (const Ended& item : ended) {
        if (item.completion)
            item.completion(item.playedToEnd);
    }
}

bool OutputMixer::hasQueuedAudio() const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_players.begin(), m_players.end(), [](const Player& player) { return !player.queue.empty(); });
}

} // namespace zelvio::audio
