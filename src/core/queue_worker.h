#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zelvio {

// A named thread that runs posted tasks one at a time: the process's one idiom for a serial
// worker. Urgent tasks go before every normal task; within a lane, tasks run in the order
// they were posted. The owner stops it (stop() or the destructor), which lets the task in
// progress end, then runs or drops what is still queued, as the owner chose at construction,
// and joins the thread.
//
// A long task can let urgent work in part-way (runUrgentTasks()) and can look at
// isStopping() between its slices, so that neither a waiting caller nor the quit waits for it.
class QueueWorker {
public:
    enum class Lane { Urgent, Normal };
    enum class Leftovers {
        Run,  // a stop runs every queued task first
        Drop, // a stop hands every queued task to its drop action instead
    };
    using Task = std::function<void()>;

    // `name`: the thread's name as the system shows it (at most 15 characters are kept).
    explicit QueueWorker(std::string name, Leftovers leftovers = Leftovers::Run);
    ~QueueWorker(); // stop()
    QueueWorker(const QueueWorker&) = delete;
    QueueWorker& operator=(const QueueWorker&) = delete;

    // Queues `run`. Once the worker has stopped, nothing is queued: `drop` (when set) runs at
    // once on the caller's thread and the answer is false. With Leftovers::Drop, `drop` also
    // runs, on the worker, for a task still queued when the worker stops.
    bool post(Task run, Lane lane = Lane::Normal, Task drop = {});
    // Runs `task` on the worker and waits for it; called on the worker itself, runs it at once.
    // False when the worker had stopped and `task` did not run.
    bool runAndWait(const Task& task);

    // From a task on the worker: runs the urgent tasks queued now, then returns to the caller.
    void runUrgentTasks();
    // Blocks until every task posted so far has run or been dropped.
    void waitUntilIdle();

    // Idempotent; `last` runs on the worker after the queue has been handled, before the thread
    // ends (only on the first call, and not at all when the call comes from the worker itself,
    // which cannot join itself: the owner must stop it from another thread).
    void stop(Task last = {});

    bool isStopping() const;
    bool isCurrentThread() const { return std::this_thread::get_id() == m_thread.get_id(); }
    const std::string& name() const { return m_name; }

private:
    struct Item {
        Task run;
        Task drop;
    };

    void loop();
    bool takeLocked(Item& item, bool urgentOnly);
    void runItem(Item& item);

    const std::string m_name;
    const Leftovers m_leftovers;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::deque<Item> m_urgent;
    std::deque<Item> m_normal;
    int m_running = 0; // tasks taken off the queues and not finished
    bool m_isStopping = false;
    bool m_hasStopped = false; // the thread has handled its leftovers: posts are refused
    Task m_last;
    std::thread m_thread;
};

} // namespace zelvio
