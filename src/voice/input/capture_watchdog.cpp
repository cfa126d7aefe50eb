/*
 * Re-arms a timer on the capture's clock and, at each tick, compares the last sign of life with
 * now, handing silence beyond the threshold to onStale. Each run has its own token, so start() or
 * stop() turns ticks left over from an earlier run into no-ops.
 */
#include "voice/input/capture_watchdog.h"

#include "core/log_categories.h"
#include "voice/input/capture_timing.h"

namespace zelvio {

CaptureWatchdog::CaptureWatchdog(std::shared_ptr<VoiceClock> clock, QObject* context, const CaptureTiming& timing)
    : m_clock(std::move(clock))
    , m_context(context)
    , m_timing(timing)
    , m_lastAlive(m_clock->now())
{
}

CaptureWatchdog::~CaptureWatchdog()
{
    stop();
}

void CaptureWatchdog::start()
{
    if (m_token)
        m_token->cancel();
    m_lastAlive = m_clock->now();
    // One timer token for the whole repeating watchdog: cancelling it ends every later tick.
    auto token = std::make_shared<VoiceTimer>();
    m_token = token;
    // The tick knows itself only weakly and the scheduled closure holds the strong reference; a
    // strong self-capture would never be freed.
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [this, token, weakTick = std::weak_ptr<std::function<void()>>(tick)] {
        if (token->isCancelled())
            return;
        check();
        auto next = weakTick.lock();
        // Looked at again because onStale may have stopped or restarted the watchdog inside
        // check().
        if (next && !token->isCancelled())
            m_clock->schedule(voiceSeconds(m_timing.watchdogInterval), m_context, [token, next] {
                if (!token->isCancelled())
                    (*next)();
            });
    };
    m_clock->schedule(voiceSeconds(m_timing.watchdogInterval), m_context, [token, tick] {
        if (!token->isCancelled())
            (*tick)();
    });
    qCDebug(lcAudioCapture, "Audio watchdog started");
}

void CaptureWatchdog::stop()
{
    if (m_token)
        m_token->cancel();
    m_token.reset();
}

void CaptureWatchdog::noteAlive()
{
    m_lastAlive = m_clock->now();
}

void CaptureWatchdog::check()
{
    const double elapsed = secondsBetween(m_lastAlive, m_clock->now());
    // Exactly 5 s is not stale yet. If the last buffer came 1 s after a tick, the next tick sees 4
    // s and the one after it reports 9 s.
    if (elapsed <= m_timing.staleTapThreshold)
        return;
    if (onStale)
        onStale(elapsed);
}

} // namespace zelvio
