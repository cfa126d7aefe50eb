#pragma once

#include "voice/input/voice_clock.h"

#include <functional>
#include <memory>

class QObject;

namespace zelvio {

struct CaptureTiming;

// Watches that the microphone keeps delivering: every `watchdogInterval` it looks at how long
// ago the last device buffer came, and reports a tap silent for longer than
// `staleTapThreshold`. Whether that calls for a restart is its owner's decision.
// Main thread; the checks run on `context` and end with it.
class CaptureWatchdog {
public:
    CaptureWatchdog(std::shared_ptr<VoiceClock> clock, QObject* context, const CaptureTiming& timing);
    ~CaptureWatchdog();

    // Seconds since the last buffer, each time a check finds the tap stale.
    std::function<void(double silentSeconds)> onStale;

    // (Re)starts the checks, counting from now.
    void start();
    void stop();
    // A device buffer came (or the capture just came back): the tap is fresh from now.
    void noteAlive();

private:
    void check();

    std::shared_ptr<VoiceClock> m_clock;
    QObject* m_context;
    const CaptureTiming& m_timing;
    VoiceClock::TimePoint m_lastAlive;
    std::shared_ptr<VoiceTimer> m_token;
};

} // namespace zelvio
