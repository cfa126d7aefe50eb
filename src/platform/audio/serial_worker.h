#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zelvio::audio {

// One thread that runs posted tasks one after another, in the order they were posted. The
// destructor runs what is still queued, then joins.
class SerialWorker {
public:
    explicit SerialWorker(std::string name);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> task);
    // Runs `task` on the worker and waits for it; called on the worker itself, runs it at once.
    void runAndWait(const std::function<void()>& task);
    bool isCurrentThread() const { return std::this_thread::get_id() == m_thread.get_id(); }

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_tasks;
    bool m_stopping = false;
    std::string m_name;
    std::thread m_thread;
};

} // namespace zelvio::audio
