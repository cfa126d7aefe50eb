/*
 * Keeps scheduled work in a map by key and runs it when a test moves the time forward, so timing
 * tests need no real waiting. Single and repeating work share one entry type, told apart by the
 * interval, and each returned handle removes its entry by key. The clock must outlive its handles,
 * because they reach it through a plain pointer.
 */
#pragma once

#include "statemachines/conversation_clock.h"

#include <QObject>
#include <QPointer>
#include <chrono>
#include <map>
#include <memory>

namespace zelvio::test {

// A clock that moves only when the test advances it; due work runs in time order inside
// advance(), on the calling (main) thread.
class ManualClock final : public ConversationClock {
public:
    std::chrono::milliseconds now() const override { return m_now; }

    std::unique_ptr<ScheduledWork> schedule(std::chrono::milliseconds delay, QObject* context,
                                            std::function<void()> work) override
    {
        return add(delay, std::chrono::milliseconds(0), context, std::move(work));
    }

    std::unique_ptr<ScheduledWork> repeat(std::chrono::milliseconds interval, QObject* context,
                                          std::function<void()> work) override
    {
        return add(interval, interval, context, std::move(work));
    }

    void advance(std::chrono::milliseconds by)
    {
        const std::chrono::milliseconds end = m_now + by;
        while (true) {
            // Searched afresh on each pass, since work may add or cancel entries. With equal due
            // times the strict comparison keeps the lowest key, so the entry scheduled first runs
            // first.
            auto next = m_entries.end();
            for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
                if (it->second->due <= end && (next == m_entries.end() || it->second->due < next->second->due))
                    next = it;
            }
            if (next == m_entries.end())
                break;
            // This shared copy keeps the entry alive while it runs, even if the work cancels its
            // own handle.
            std::shared_ptr<Entry> entry = next->second;
            // Work sees its own due time as now: with a 30 ms repeat, advance(100) runs it at 30,
            // 60 and 90, then leaves the clock at 100.
            m_now = entry->due;
            if (entry->interval.count() > 0)
                entry->due += entry->interval;
            else
                m_entries.erase(next);
            // Work whose context has been destroyed is skipped.
            if (entry->context)
                entry->work();
        }
        m_now = end;
    }

    int pendingCount() const { return int(m_entries.size()); }

private:
    struct Entry {
        std::chrono::milliseconds due;
        std::chrono::milliseconds interval;
        QPointer<QObject> context;
        std::function<void()> work;
    };

    class Handle final : public ScheduledWork {
    public:
        Handle(ManualClock* clock, quint64 key) : m_clock(clock), m_key(key) { }
        ~Handle() override { cancel(); }
        // Erasing a key that is already gone does nothing, so cancelling after a single run, or
        // twice, is harmless.
        void cancel() override { m_clock->m_entries.erase(m_key); }

    private:
        ManualClock* m_clock;
        quint64 m_key;
    };

    std::unique_ptr<ScheduledWork> add(std::chrono::milliseconds delay, std::chrono::milliseconds interval,
                                       QObject* context, std::function<void()> work)
    {
        const quint64 key = ++m_nextKey;
        m_entries.emplace(key, std::make_shared<Entry>(Entry { m_now + delay, interval, context, std::move(work) }));
        return std::make_unique<Handle>(this, key);
    }

    std::chrono::milliseconds m_now { 0 };
    quint64 m_nextKey = 0;
    std::map<quint64, std::shared_ptr<Entry>> m_entries;
};

} // namespace zelvio::test
