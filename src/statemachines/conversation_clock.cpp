/*
 * Supplies real time and timers to the voice conversation. SystemClock measures elapsed time and
 * wraps each scheduled or repeated job in a TimerWork, the handle that controls the QTimer behind
 * it. The timers fire through the event loop, so the thread that schedules work must be running
 * one.
 */
#include "statemachines/conversation_clock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

namespace zelvio {

namespace {

class TimerWork final : public ScheduledWork {
public:
    TimerWork(std::chrono::milliseconds delay, bool repeating, QObject* context, std::function<void()> work)
        : m_timer(new QTimer)
    {
        m_timer->setSingleShot(!repeating);
        m_timer->setInterval(delay);
        // The context bounds the connection: once it is destroyed, Qt drops the connection and the
        // work no longer runs, even if the handle is still held.
        QObject::connect(m_timer, &QTimer::timeout, context, std::move(work));
        m_timer->start();
    }
    ~TimerWork() override { cancel(); }

    // Clearing the pointer makes a second call, or the destructor after an explicit cancel, return
    // at once.
    void cancel() override
    {
        if (!m_timer)
            return;
        // Deferred: the handle may be dropped from inside the timer's own timeout.
        m_timer->stop();
        m_timer->deleteLater();
        m_timer.clear();
    }

private:
    QPointer<QTimer> m_timer;
};

class SystemClock final : public ConversationClock {
public:
    SystemClock() { m_elapsed.start(); }

    // Counts from the clock's creation at the first system() call, so only the difference between
    // two readings is meaningful.
    std::chrono::milliseconds now() const override { return std::chrono::milliseconds(m_elapsed.elapsed()); }

    std::unique_ptr<ScheduledWork> schedule(std::chrono::milliseconds delay, QObject* context,
                                            std::function<void()> work) override
    {
        return std::make_unique<TimerWork>(delay, false, context, std::move(work));
    }

    std::unique_ptr<ScheduledWork> repeat(std::chrono::milliseconds interval, QObject* context,
                                          std::function<void()> work) override
    {
        return std::make_unique<TimerWork>(interval, true, context, std::move(work));
    }

private:
    QElapsedTimer m_elapsed;
};

} // namespace

ConversationClock& ConversationClock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace zelvio
