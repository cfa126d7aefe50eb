#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace zelvio::bridge {

// Runs tool calls on a few worker threads, so that a slow application never holds up other
// requests while a flood of calls cannot start a thread each. Calls beyond the workers wait
// in order. When no thread can be started at all, a call runs on the caller's thread: it is
// answered late rather than never. Workers end when there is nothing left to do.
class CallPool : public std::enable_shared_from_this<CallPool> {
public:
    using Work = std::function<void()>;
    // Starts `loop` on a new thread; throws std::system_error when it cannot.
    using ThreadStarter = std::function<void(std::function<void()> loop)>;

    static constexpr std::size_t defaultMaxWorkers = 4;

    static std::shared_ptr<CallPool> create(std::size_t maxWorkers = defaultMaxWorkers,
                                            ThreadStarter startThread = detachedThread());

    void submit(Work work);
    // Returns once every submitted call has finished.
    void waitUntilIdle();

    static ThreadStarter detachedThread();

private:
    CallPool(std::size_t maxWorkers, ThreadStarter startThread);
    void workLoop();
    // Runs queued calls until none is left; with the lock held on entry and exit.
    void drain(std::unique_lock<std::mutex>& lock);

    const std::size_t m_maxWorkers;
    const ThreadStarter m_startThread;
    std::mutex m_mutex;
    std::condition_variable m_idle;
    std::deque<Work> m_queue;
    std::size_t m_workers = 0;
    std::size_t m_running = 0;   // calls taken from the queue and not yet finished
};

} // namespace zelvio::bridge
