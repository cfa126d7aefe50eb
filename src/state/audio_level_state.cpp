#include "state/audio_level_state.h"

#include <QCoreApplication>

namespace zelvio {

AudioLevelState::AudioLevelState(QObject* parent) : QObject(parent)
{
    m_throttle.setSingleShot(true);
    m_throttle.setInterval(m_throttleInterval);
    connect(&m_throttle, &QTimer::timeout, this, &AudioLevelState::deliverPending);
}

AudioLevelState& AudioLevelState::shared()
{
    // Parented to the application so that it goes with it, before Qt's globals.
    static AudioLevelState* instance = new AudioLevelState(QCoreApplication::instance());
    return *instance;
}

void AudioLevelState::setLevel(float level)
{
    if (m_level == level)
        return;
    m_level = level;
    emit levelChanged();
}

void AudioLevelState::offerLevel(float level)
{
    if (m_throttle.isActive()) {
        m_pending = level;
        return;
    }
    // Quiet for a whole interval: this one goes out at once and opens a new interval.
    setLevel(level);
    m_throttle.start();
}

void AudioLevelState::deliverPending()
{
    if (!m_pending)
        return;
    const float level = *m_pending;
    m_pending.reset();
    setLevel(level);
    m_throttle.start();
}

void AudioLevelState::setThrottleInterval(std::chrono::milliseconds interval)
{
    m_throttleInterval = interval;
    m_throttle.setInterval(interval);
}

} // namespace zelvio
