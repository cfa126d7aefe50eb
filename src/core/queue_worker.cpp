/*
 * Runs posted tasks one at a time on a thread of its own. Callers put items on one of two queues
 * under a single mutex and wake the loop, which takes an item, runs it with the mutex released and
 * then reports it finished to those waiting for idleness. A stop first raises a flag; with
 * Leftovers::Drop posts are refused from then on, with Leftovers::Run only once the loop has found
 * both queues empty.
 */
#include "core/queue_worker.h"

#include <future>

#include <pthread.h>

namespace zelvio {

QueueWorker::QueueWorker(std::string name, Leftovers leftovers)
    : m_name(std::move(name))
    , m_leftovers(leftovers)
{
    m_thread = std::thread([this] { loop(); });
    // Named from here, so the name is there by the time anyone can look.
    pthread_setname_np(m_thread.native_handle(), m_name.substr(0, 15).c_str());
}

QueueWorker::~QueueWorker()
{
    stop();
}

bool QueueWorker::post(Task run, Lane lane, Task drop)
{
    {
        std::lock_guard lock(m_mutex);
        // While stopping with Leftovers::Run, a task may still post follow-up work: it runs.
        if (!m_hasStopped && !(m_isStopping && m_leftovers == Leftovers::Drop)) {
            (lane == Lane::Urgent ? m_urgent : m_normal).push_back({std::move(run), std::move(drop)});
            m_wake.notify_all();
            return true;
        }
    }
    // Called with the mutex released, so a drop action may use the worker again without locking
    // itself out.
    if (drop)
        drop();
    return false;
}

bool QueueWorker::runAndWait(const Task& task)
{
    // Waiting from the worker's own thread would block the only thread able to run the task.
    if (isCurrentThread()) {
        task();
        return true;
    }
    std::promise<bool> done;
    std::future<bool> ran = done.get_future();
    // One of the two lambdas answers the wait: true after the task ran, false when it is dropped,
    // be it at once in post() or later in loop().
    post([&] { task(); done.set_value(true); }, Lane::Normal, [&] { done.set_value(false); });
    return ran.get();
}

void QueueWorker::runUrgentTasks()
{
    for (;;) {
        Item item;
        {
            std::lock_guard lock(m_mutex);
            if (!takeLocked(item, true))
                return;
        }
        runItem(item);
    }
}

void QueueWorker::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    m_idle.wait(lock, [this] { return m_hasStopped || (m_urgent.empty() && m_normal.empty() && m_running == 0); });
}

void QueueWorker::stop(Task last)
{
    {
        std::lock_guard lock(m_mutex);
        // A later stop, such as the destructor's after an explicit one, must not replace the first
        // call's task with an empty one.
        if (!m_isStopping)
            m_last = std::move(last);
        m_isStopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable() && !isCurrentThread())
        m_thread.join();
}

bool QueueWorker::isStopping() const
{
    std::lock_guard lock(m_mutex);
    return m_isStopping;
}

bool QueueWorker::takeLocked(Item& item, bool urgentOnly)
{
    // With urgentOnly an empty urgent queue is still the one chosen, so the caller gets false
    // instead of a normal task.
    std::deque<Item>& queue = !m_urgent.empty() || urgentOnly ? m_urgent : m_normal;
    if (queue.empty())
        return false;
    item = std::move(queue.front());
    queue.pop_front();
    // Counted under the same lock as the removal, so waitUntilIdle() cannot take empty queues for
    // idleness while this item still has to run. Inside runUrgentTasks() the count reaches 2: the
    // outer task and the urgent one.
    ++m_running;
    return true;
}

void QueueWorker::runItem(Item& item)
{
    item.run();
    item = {}; // what the task holds is released before anyone hears it is done
    std::lock_guard lock(m_mutex);
    --m_running;
    m_idle.notify_all();
}

void QueueWorker::loop()
{
    std::deque<Item> left;
    Task last;
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_isStopping || !m_urgent.empty() || !m_normal.empty(); });
            // With Leftovers::Run and two tasks queued at the stop, two more rounds run them and
            // the third ends the loop.
            const bool isDone = m_isStopping && (m_leftovers == Leftovers::Drop || (m_urgent.empty() && m_normal.empty()));
            if (isDone) {
                // From here on posts are refused, so nothing can slip in behind the leftovers.
                m_hasStopped = true;
                for (std::deque<Item>* queue : {&m_urgent, &m_normal}) {
                    for (Item& queued : *queue)
                        left.push_back(std::move(queued));
                    queue->clear();
                }
                last = std::move(m_last);
                break;
            }
            takeLocked(item, false);
        }
        runItem(item);
    }
    for (Item& item : left) {
        if (item.drop)
            item.drop();
    }
    // Frees what the dropped tasks hold before the last task runs.
    left.clear();
    if (last)
        last();
    std::lock_guard lock(m_mutex);
    m_idle.notify_all();
}

} // namespace zelvio
