#include "call_pool.h"

#include <pthread.h>
#include <system_error>
#include <thread>

namespace zelvio::bridge {

CallPool::CallPool(std::size_t maxWorkers, ThreadStarter startThread)
    : m_maxWorkers(maxWorkers == 0 ? 1 : maxWorkers)
    , m_startThread(std::move(startThread))
{
}

std::shared_ptr<CallPool> CallPool::create(std::size_t maxWorkers, ThreadStarter startThread)
{
    return std::shared_ptr<CallPool>(new CallPool(maxWorkers, std::move(startThread)));
}

CallPool::ThreadStarter CallPool::detachedThread()
{
    return [](std::function<void()> loop) {
        std::thread([loop = std::move(loop)] {
            // Named by itself, before the first call it runs.
            pthread_setname_np(pthread_self(), "zelvio-mcp-call");
            loop();
        }).detach();
    };
}

void CallPool::submit(Work work)
{
    std::unique_lock lock(m_mutex);
    m_queue.push_back(std::move(work));
    if (m_workers >= m_maxWorkers || m_workers >= m_queue.size() + m_running)
        return;   // a worker is free or will be: it takes the call from the queue
    ++m_workers;
    lock.unlock();
    try {
        // The loop holds the pool, so a worker never outlives what it reads.
        m_startThread([self = shared_from_this()] { self->workLoop(); });
        return;
    } catch (const std::system_error&) {
    }
    lock.lock();
    --m_workers;
    // The call is still queued, untouched: with no worker at all to take it, run it here.
    if (m_workers == 0)
        drain(lock);
}

void CallPool::workLoop()
{
    std::unique_lock lock(m_mutex);
    drain(lock);
    --m_workers;
}

void CallPool::drain(std::unique_lock<std::mutex>& lock)
{
    while (!m_queue.empty()) {
        Work work = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_running;
        lock.unlock();
        work();
        // Let go of the call's state before reporting it done: once idle, the program may exit.
        work = nullptr;
        lock.lock();
        --m_running;
    }
    if (m_running == 0)
        m_idle.notify_all();
}

void CallPool::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_queue.empty() && m_running == 0; });
}

} // namespace zelvio::bridge
