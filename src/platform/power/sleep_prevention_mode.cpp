/*
 * Converts sleep-prevention modes to their stored text and back.
 */
#include "platform/power/sleep_prevention_mode.h"

namespace zelvio {

QString toString(SleepPreventionMode mode)
{
    switch (mode) {
    case SleepPreventionMode::Never:
        return QStringLiteral("never");
    case SleepPreventionMode::IdleOnly:
        return QStringLiteral("idleOnly");
    case SleepPreventionMode::Always:
        return QStringLiteral("always");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return QStringLiteral("never");
}

std::optional<SleepPreventionMode> sleepPreventionModeFromString(const QString& text)
{
    // Searching through toString() keeps both directions in agreement; a new mode must also join
    // allSleepPreventionModes() to be found here.
    for (const SleepPreventionMode mode : allSleepPreventionModes()) {
        if (toString(mode) == text)
            return mode;
    }
    return std::nullopt;
}

QList<SleepPreventionMode> allSleepPreventionModes()
{
    return { SleepPreventionMode::Never, SleepPreventionMode::IdleOnly, SleepPreventionMode::Always };
}

} // namespace zelvio
