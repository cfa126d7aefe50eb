#include "core/own_thread.h"

#include <QThread>

#include <memory>
#include <vector>

namespace zelvio {

namespace {

// Main thread only. Ended threads are let go at the next start, so the list stays short.
std::vector<std::unique_ptr<QThread>>& ownThreads()
{
    static std::vector<std::unique_ptr<QThread>> threads;
    return threads;
}

} // namespace

void runOnOwnThread(const QString& name, std::function<void()> work)
{
    auto& threads = ownThreads();
    std::erase_if(threads, [](const std::unique_ptr<QThread>& thread) { return thread->isFinished(); });
    std::unique_ptr<QThread> thread(QThread::create(std::move(work)));
    thread->setObjectName(name); // the system's name of the thread from its start
    thread->start();
    threads.push_back(std::move(thread));
}

void joinOwnThreads()
{
    for (const std::unique_ptr<QThread>& thread : std::exchange(ownThreads(), {}))
        thread->wait();
}

} // namespace zelvio
