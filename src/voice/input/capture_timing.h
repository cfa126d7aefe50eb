#pragma once

namespace zelvio {

// Waits and limits of the capture's engine side, in seconds; tests shorten nothing here, they
// move the clock.
struct CaptureTiming {
    double watchdogInterval = 5.0;        // how often the tap is checked
    double staleTapThreshold = 5.0;       // a tap silent for longer is restarted
    double restartDelay = 0.5;            // from the teardown to the first attempt
    int maxRestartRetries = 3;            // retry n waits n seconds
    double deviceChangeQuietPeriod = 2.0; // changes right after a start are the start's own
    double finalizeLimit = 5.0;           // longest wait for an utterance's final text
    // An utterance still going after this long (babble, a television) ends there: the
    // detector's own longest speech, after which it may start again at once.
    double maxUtteranceSeconds = 14.0;
};

} // namespace zelvio
