#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <optional>

namespace zelvio {

// The microphone level for the level meter. The capture measures it far more often than
// a meter can draw, so levels offered through offerLevel reach `level` at most once per
// throttle interval: the first at once, then the latest of each interval.
class AudioLevelState : public QObject {
    Q_OBJECT
    Q_PROPERTY(float level READ level WRITE setLevel NOTIFY levelChanged)

public:
    static constexpr std::chrono::milliseconds defaultThrottleInterval { 100 };

    explicit AudioLevelState(QObject* parent = nullptr);

    // The process's one instance (main thread), made on first use.
    static AudioLevelState& shared();

    float level() const { return m_level; }
    // Stores at once; signals only when the value differs.
    void setLevel(float level);

    // A freshly measured level, throttled as above.
    void offerLevel(float level);

    std::chrono::milliseconds throttleInterval() const { return m_throttleInterval; }
    // Whether an interval is running: a level offered now waits for its end.
    bool isThrottling() const { return m_throttle.isActive(); }
    void setThrottleInterval(std::chrono::milliseconds interval);

signals:
    void levelChanged();

private:
    void deliverPending();

    float m_level = 0.0f;
    std::optional<float> m_pending;
    std::chrono::milliseconds m_throttleInterval = defaultThrottleInterval;
    QTimer m_throttle;
};

} // namespace zelvio
