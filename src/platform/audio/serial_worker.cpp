/*
 * Runs posted tasks one at a time, in the order posted, on a thread of its own.
 */
#include "platform/audio/serial_worker.h"

#include <future>

#include <pthread.h>

namespace zelvio::audio {

SerialWorker::SerialWorker(std::string name)
    : m_name(std::move(name))
    , m_thread([this] { loop(); })
{
}

// Tasks still queued are run first, as the loop returns only when the queue is empty.
SerialWorker::~SerialWorker()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void SerialWorker::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
    }
    m_changed.notify_one();
}

void SerialWorker::runAndWait(const std::function<void()>& task)
{
    // Waiting here for a task queued behind the current one would never end.
    if (isCurrentThread()) {
        task();
        return;
    }
    std::promise<void> done;
    post([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

void SerialWorker::loop()
{
    // Linux refuses thread names over 15 characters.
    pthread_setname_np(pthread_self(), m_name.substr(0, 15).c_str());
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty())
                return;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Run without the lock, so a task may post others.
        task();
    }
}

} // namespace zelvio::audio
