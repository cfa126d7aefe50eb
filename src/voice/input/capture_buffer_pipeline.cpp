#include "voice/input/capture_buffer_pipeline.h"

#include "core/log_categories.h"
#include "platform/audio/audio_buffer.h"
#include "platform/audio/played_audio.h"
#include "platform/audio/resampler.h"
#include "platform/audioprocessing/echo_canceller.h"
#include "platform/audioprocessing/speech_enhancer.h"
#include "platform/speech/recognizer/recognition_stream.h"
#include "platform/speech/vad/voice_activity_detector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zelvio {

CaptureBufferPipeline::CaptureBufferPipeline() = default;
CaptureBufferPipeline::~CaptureBufferPipeline() = default;

std::size_t CaptureBufferPipeline::ringSamples(std::size_t leadInSamples, std::size_t deviceBufferSamples)
{
    // A start is handled on the main thread well after the speech began:
    // - the detector confirms it only after the minimum speech, counted from the run's first
    //   window (the start position);
    // - it reports it when the whole chunk holding the confirming window has been judged, up
    //   to one chunk later;
    // - by then the audio thread has put the rest of the device buffer that completed that
    //   chunk into the ring, and more buffers while the chunk queued for the detector and its
    //   result queued for the main thread. On a loaded machine (a recognition or a build
    //   running beside it) the detector's answer has come well over a second after the speech
    //   began: two seconds are allowed.
    // The lead-in in front of the start must still be in the ring after all that. At 16 kHz
    // the whole ring is about 200 KB of floats.
    const vad::VadSegmentationConfig detector;
    const auto minimumSpeech = std::size_t(std::ceil(detector.minSpeechSeconds * kRate / 512.0)) * 512;
    const std::size_t lateness = 2 * kRate;
    return leadInSamples + minimumSpeech + kChunkSamples + deviceBufferSamples + lateness;
}

bool CaptureBufferPipeline::start(audio::AudioFormat hardware, Settings settings)
{
    std::unique_ptr<audio::Resampler> resampler;
    const bool needsConversion = !(hardware.sampleRate == kRate && hardware.channels == 1);
    if (needsConversion) {
        auto made = audio::Resampler::create(hardware, kRate);
        if (!made) {
            qCWarning(lcAudioCapture, "Could not create the 16 kHz converter: %s", qPrintable(made.error().message));
            return false;
        }
        resampler = std::move(made).value();
    }
    std::unique_ptr<audioprocessing::SpeechEnhancer> enhancer;
    if (settings.enhancesSpeech) {
        auto made = audioprocessing::SpeechEnhancer::create();
        // Without the enhancer the capture still works, only less well in noise.
        if (made)
            enhancer = std::move(made).value();
        else
            qCWarning(lcAudioCapture, "Speech enhancer unavailable: %s", qPrintable(made.error()));
    }
    std::unique_ptr<audioprocessing::EchoCanceller> canceller;
    if (settings.played) {
        auto made = audioprocessing::EchoCanceller::create();
        // Without the canceller the capture still holds off until the sound has died away.
        if (made)
            canceller = std::move(made).value();
        else
            qCWarning(lcAudioCapture, "Echo canceller unavailable: %s", qPrintable(made.error()));
    }
    const double deviceRate = hardware.sampleRate > 0 ? hardware.sampleRate : kRate;
    const auto deviceSamples = std::size_t(std::ceil(double(settings.deviceBufferFrames) * kRate / deviceRate));
    std::lock_guard lock(m_mutex);
    m_resampler = std::move(resampler);
    m_enhancer = std::move(enhancer);
    m_dither.reset();
    m_canceller = std::move(canceller);
    m_played = std::move(settings.played);
    m_echoDecaySeconds = settings.echoDecaySeconds;
    m_longestEchoDecaySeconds = settings.longestEchoDecaySeconds;
    m_roomLevel.reset();
    m_roomLevelSeconds = 0;
    m_quietSince.reset();
    m_echoLowest.reset();
    m_diedAwaySoundEnd.reset();
    m_playedCursor.reset();
    m_playedResampler.reset();
    m_playedRate = 0;
    m_playedQueue.clear();
    m_echoDelay.reset();
    m_needsConversion = needsConversion;
    m_leadInSamples = settings.leadInSamples;
    m_ringSamples = ringSamples(settings.leadInSamples, deviceSamples);
    m_preSpeech.clear();
    m_preSpeechHold.reset();
    m_chunkBuffer.clear();
    m_position = 0;
    m_heardPosition = 0;
    m_chunkPosition = 0;
    m_isRunning = true;
    return true;
}

void CaptureBufferPipeline::reset()
{
    std::shared_ptr<RecognitionStream> stream;
    {
        std::lock_guard lock(m_mutex);
        m_resampler.reset();
        m_enhancer.reset();
        m_canceller.reset();
        m_played.reset();
        m_playedResampler.reset();
        m_playedQueue.clear();
        m_isRunning = false;
        m_collectsPreSpeech = false;
        m_preSpeech.clear();
        m_preSpeechHold.reset();
        m_chunkBuffer.clear();
        ++m_generation;
        stream = std::move(m_stream);
    }
}

void CaptureBufferPipeline::setCollectsPreSpeech(bool collects)
{
    std::lock_guard lock(m_mutex);
    m_collectsPreSpeech = collects;
    if (collects)
        return;
    m_preSpeech.clear();
    m_preSpeechHold.reset();
}

std::size_t CaptureBufferPipeline::beginUtterance(std::shared_ptr<RecognitionStream> stream, std::optional<std::int64_t> speechStart)
{
    std::lock_guard lock(m_mutex);
    std::size_t flushed = 0;
    if (stream && !m_preSpeech.empty()) {
        const std::int64_t ringStart = m_heardPosition - std::int64_t(m_preSpeech.size());
        const std::int64_t from = std::clamp(speechStart.value_or(m_heardPosition) - std::int64_t(m_leadInSamples), ringStart, m_heardPosition);
        const std::vector<float> leadIn(m_preSpeech.begin() + std::ptrdiff_t(from - ringStart), m_preSpeech.end());
        if (!leadIn.empty())
            stream->feed(leadIn.data(), qsizetype(leadIn.size()));
        flushed = leadIn.size();
    }
    m_preSpeech.clear();
    m_preSpeechHold.reset();
    m_stream = std::move(stream);
    return flushed;
}

std::shared_ptr<RecognitionStream> CaptureBufferPipeline::endUtterance()
{
    std::lock_guard lock(m_mutex);
    m_collectsPreSpeech = false;
    m_preSpeech.clear();
    m_preSpeechHold.reset();
    return std::move(m_stream);
}

void CaptureBufferPipeline::clearPreSpeech()
{
    std::lock_guard lock(m_mutex);
    m_preSpeech.clear();
    m_preSpeechHold.reset();
}

void CaptureBufferPipeline::holdPreSpeech(std::optional<std::int64_t> speechStart)
{
    std::lock_guard lock(m_mutex);
    m_preSpeechHold = speechStart.value_or(m_heardPosition);
}

std::uint64_t CaptureBufferPipeline::clearChunks()
{
    std::lock_guard lock(m_mutex);
    m_chunkBuffer.clear();
    return ++m_generation;
}

std::uint64_t CaptureBufferPipeline::generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

std::int64_t CaptureBufferPipeline::position() const
{
    std::lock_guard lock(m_mutex);
    return m_position;
}

std::int64_t CaptureBufferPipeline::cutPosition() const
{
    std::lock_guard lock(m_mutex);
    return m_chunkPosition;
}

std::vector<float> CaptureBufferPipeline::convertLocked(const audio::AudioBuffer& buffer)
{
    if (!m_needsConversion)
        return buffer.samples;
    if (m_resampler && m_resampler->source() == buffer.format)
        return m_resampler->process(buffer.samples);
    return {};
}

std::vector<float> CaptureBufferPipeline::playedDuringLocked(const audio::AudioBuffer& buffer, std::size_t count)
{
    const std::optional<audio::PlayedAudio::Position> position =
        buffer.captureTime >= 0 ? m_played->positionAt(buffer.captureTime) : std::nullopt;
    if (position && position->sampleRate > 0 && buffer.format.sampleRate > 0) {
        if (position->sampleRate != m_playedRate) {
            m_playedResampler.reset();
            m_playedQueue.clear();
            m_playedRate = position->sampleRate;
            if (m_playedRate != kRate) {
                auto made = audio::Resampler::create(audio::AudioFormat { m_playedRate, 1 }, kRate);
                if (made)
                    m_playedResampler = std::move(made).value();
            }
        }
        // The two devices' clocks drift apart slowly and a new run starts afresh: read on
        // from where the last buffer ended while that stays close to where the clock says.
        if (!m_playedCursor || position->run != m_playedRun || std::abs(*m_playedCursor - position->frame) > 0.02 * m_playedRate) {
            m_playedRun = position->run;
            m_playedCursor = position->frame;
        }
        const double frames = double(buffer.frameCount()) * m_playedRate / buffer.format.sampleRate;
        const auto from = std::int64_t(std::floor(*m_playedCursor));
        const auto to = std::int64_t(std::floor(*m_playedCursor + frames));
        std::vector<float> played(std::size_t(std::max<std::int64_t>(0, to - from)));
        m_played->read(m_playedRun, from, played);
        *m_playedCursor += frames;
        if (m_playedRate == kRate)
            m_playedQueue.insert(m_playedQueue.end(), played.begin(), played.end());
        else if (m_playedResampler) {
            const std::vector<float> converted = m_playedResampler->process(played);
            m_playedQueue.insert(m_playedQueue.end(), converted.begin(), converted.end());
        }
    }
    // Sample for sample beside the microphone's; the converter's start-up is made up with
    // silence in front.
    std::vector<float> aligned(count, 0.0f);
    const std::size_t taken = std::min(count, m_playedQueue.size());
    std::copy_n(m_playedQueue.begin(), taken, aligned.begin() + std::ptrdiff_t(count - taken));
    m_playedQueue.erase(m_playedQueue.begin(), m_playedQueue.begin() + std::ptrdiff_t(taken));
    // A queue running ahead (the microphone's converter starting later) would hold the far
    // end back: keep it short.
    const std::size_t limit = kRate / 10;
    if (m_playedQueue.size() > limit)
        m_playedQueue.erase(m_playedQueue.begin(), m_playedQueue.begin() + std::ptrdiff_t(m_playedQueue.size() - limit));
    return aligned;
}

namespace {

constexpr std::size_t kLevelFrame = CaptureBufferPipeline::kRate / 50; // 20 ms

std::vector<float> frameLevelsOf(const std::vector<float>& samples)
{
    std::vector<float> levels;
    for (std::size_t at = 0; at + kLevelFrame <= samples.size(); at += kLevelFrame) {
        double energy = 0;
        for (std::size_t n = at; n < at + kLevelFrame; ++n)
            energy += double(samples[n]) * double(samples[n]);
        levels.push_back(float(std::sqrt(energy / double(kLevelFrame))));
    }
    return levels;
}

} // namespace

void CaptureBufferPipeline::noteRoomLevelLocked(const std::vector<float>& frameLevels)
{
    // The quietest the room has been lately, while the application's sound was not in it:
    // down at once, up by about 1 dB a second, so a user's speech hardly moves it and a
    // quieter room is followed at once.
    m_roomLevelSeconds += double(frameLevels.size() * kLevelFrame) / kRate;
    for (const float level : frameLevels) {
        const float floored = std::max(level, 1e-6f);
        if (!m_roomLevel || floored < *m_roomLevel)
            m_roomLevel = floored;
        else
            *m_roomLevel *= 1.0023f;
    }
}

bool CaptureBufferPipeline::isInEchoLocked(const audio::AudioBuffer& buffer, const std::vector<float>& microphone)
{
    const std::vector<float> levels = frameLevelsOf(microphone);
    m_isEchoFading = false;
    const std::optional<double> soundEnd = m_played && buffer.captureTime >= 0 ? m_played->lastSoundEnd() : std::nullopt;
    // Sound is stamped a device latency and a buffer ahead of the capture, a second or so at
    // most; much further ahead, the two devices' clocks do not agree (a host API with an
    // epoch of its own per stream), and a microphone deaf until then would be worse.
    constexpr double kLongestLead = 5.0;
    if (!soundEnd || *soundEnd - buffer.captureTime >= kLongestLead || m_diedAwaySoundEnd == soundEnd) {
        noteRoomLevelLocked(levels);
        return false;
    }
    // The echo of the last sound arrives the measured delay after it left the speaker; a room
    // keeps it sounding at least the decay, and then until the microphone's level is back at
    // the room's own for a moment (its reverberation has died away), however long the room.
    const double echoEnd = *soundEnd + m_echoDelay.value_or(0.0);
    const double earliest = echoEnd + m_echoDecaySeconds;
    const double latest = earliest + m_longestEchoDecaySeconds;
    constexpr double kQuietSeconds = 0.1;
    // Within 6 dB of the quiet room, or too faint for any speech (-70 dBFS). A room not yet
    // heard on its own (the first tone at the start) is taken as quiet after the decay.
    constexpr double kLearningSeconds = 0.5;
    const bool knowsRoom = m_roomLevel && m_roomLevelSeconds >= kLearningSeconds;
    const float quietLevel = knowsRoom ? std::max(2.0f * *m_roomLevel, 3e-4f) : std::numeric_limits<float>::max();
    // A decaying echo only ever gets fainter: a frame far louder than its faintest so far is a
    // new sound in the room (the user speaking into the echo's tail), which is heard.
    constexpr float kRise = 4.0f; // 12 dB
    bool diedAway = buffer.captureTime >= latest;
    bool rose = false;
    if (!diedAway && buffer.captureTime + double(microphone.size()) / kRate > earliest) {
        for (std::size_t frame = 0; frame < levels.size() && !diedAway && !rose; ++frame) {
            const double time = buffer.captureTime + double(frame * kLevelFrame) / kRate;
            if (time < earliest) {
                m_quietSince.reset();
                continue;
            }
            rose = m_echoLowest && levels[frame] > kRise * std::max(*m_echoLowest, 1e-5f);
            m_echoLowest = std::min(m_echoLowest.value_or(levels[frame]), levels[frame]);
            if (levels[frame] > quietLevel) {
                m_quietSince.reset();
                continue;
            }
            if (!m_quietSince)
                m_quietSince = time;
            diedAway = time + double(kLevelFrame) / kRate - *m_quietSince >= kQuietSeconds;
        }
    } else {
        m_quietSince.reset();
        m_echoLowest.reset();
    }
    if (!diedAway && !rose) {
        m_isEchoFading = buffer.captureTime + double(microphone.size()) / kRate > earliest;
        return true;
    }
    if (rose)
        qCDebug(lcAudioCapture, "Listening again %.2f s after the last sound: a new sound rose over its echo", buffer.captureTime - *soundEnd);
    else
        qCDebug(lcAudioCapture, "Listening again %.2f s after the last sound (its echo %.2f s late)", buffer.captureTime - *soundEnd,
                m_echoDelay.value_or(0.0));
    m_diedAwaySoundEnd = soundEnd;
    m_quietSince.reset();
    m_echoLowest.reset();
    return false;
}

CaptureBufferPipeline::Output CaptureBufferPipeline::process(const audio::AudioBuffer& buffer)
{
    Output output;
    std::lock_guard lock(m_mutex);
    output.generation = m_generation;
    if (!m_isRunning)
        return output;
    // While paused nothing is routed, but the echo canceller goes on hearing what plays
    // (the application speaks while detection is paused) so that it is ready for the echo
    // that follows.
    if (m_isPaused && !m_canceller)
        return output;
    std::vector<float> samples = convertLocked(buffer);
    if (samples.empty())
        return output;
    const bool echoing = isInEchoLocked(buffer, samples);
    if (m_canceller) {
        m_canceller->setKeepsCancelling(echoing);
        const std::vector<float> played = playedDuringLocked(buffer, samples.size());
        samples = m_canceller->process(samples, played);
        const std::optional<double> delay = m_canceller->echoDelaySeconds();
        if (delay != m_echoDelay) {
            m_echoDelay = delay;
            qCDebug(lcAudioCapture, "Echo heard %.2f s after it played", delay.value_or(-1));
        }
    }
    if (m_isPaused || samples.empty())
        return output;
    const std::int64_t first = m_position;
    m_position += std::int64_t(samples.size());
    // No new utterance can start from the application's own sound: until it has died away
    // the detector hears nothing, and nothing is kept for a lead-in but the fading echo's
    // faint tail, in front of which a user who speaks into it may begin.
    const bool inEcho = !m_stream && echoing;
    if (inEcho) {
        if (!m_isEchoFading)
            m_preSpeech.clear();
        m_chunkBuffer.clear();
    }

    // The recogniser hears the enhancer's output, the detector the microphone's audio with
    // only the echo removed (none is left once the application's sound has died away):
    // the detector's thresholds were chosen on natural speech, and behind the enhancer's
    // suppression and gain it misses more short, fast answers. The enhancer hands out whole
    // frames only, so its output ends a few samples before the microphone's; sample for
    // sample the two streams keep the same positions. Digital silence is dithered before
    // the enhancer and the recogniser see it (they both do worse on exact zeros).
    std::vector<float> heardInput = samples;
    m_dither.apply(heardInput);
    std::vector<float> cleaned;
    if (m_enhancer)
        cleaned = m_enhancer->process(heardInput);
    const std::vector<float>& heard = m_enhancer ? cleaned : heardInput;
    m_heardPosition += std::int64_t(heard.size());
    if (m_stream) {
        if (!heard.empty())
            m_stream->feed(heard.data(), qsizetype(heard.size()));
    } else if (m_collectsPreSpeech && (!inEcho || m_isEchoFading)) {
        m_preSpeech.insert(m_preSpeech.end(), heard.begin(), heard.end());
        std::size_t kept = m_ringSamples;
        if (m_preSpeechHold) {
            // Held speech is bounded too: the longest utterance and its lead-in.
            const std::int64_t held = m_heardPosition - (*m_preSpeechHold - std::int64_t(m_leadInSamples));
            kept = std::max(kept, std::min(std::size_t(std::max<std::int64_t>(held, 0)), kLongestHeldSamples));
        }
        if (m_preSpeech.size() > kept)
            m_preSpeech.erase(m_preSpeech.begin(), m_preSpeech.begin() + std::ptrdiff_t(m_preSpeech.size() - kept));
    }

    if (!m_feedsDetector || inEcho)
        return output;
    if (m_chunkBuffer.empty())
        m_chunkPosition = first;
    m_chunkBuffer.insert(m_chunkBuffer.end(), samples.begin(), samples.end());
    output.firstChunkPosition = m_chunkPosition;
    std::size_t taken = 0;
    while (m_chunkBuffer.size() - taken >= kChunkSamples) {
        output.chunks.emplace_back(m_chunkBuffer.begin() + std::ptrdiff_t(taken), m_chunkBuffer.begin() + std::ptrdiff_t(taken + kChunkSamples));
        taken += kChunkSamples;
    }
    m_chunkBuffer.erase(m_chunkBuffer.begin(), m_chunkBuffer.begin() + std::ptrdiff_t(taken));
    m_chunkPosition += std::int64_t(taken);
    return output;
}

} // namespace zelvio
