#include "core/own_thread.h"

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>

namespace zelvio {

namespace {

struct OwnThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> hasEnded = std::make_shared<std::atomic<bool>>(false);
};

// Main thread only. Ended threads are joined at the next start, so the list stays short.
// Never destroyed: a program that ends without joinOwnThreads() leaves its threads to the
// process's exit rather than ending it from a destructor.
std::vector<OwnThread>& ownThreads()
{
    static auto* threads = new std::vector<OwnThread>;
    return *threads;
}

} // namespace

void runOnOwnThread(const QString& name, std::function<void()> work)
{
    auto& threads = ownThreads();
    std::erase_if(threads, [](OwnThread& own) {
        if (!own.hasEnded->load())
            return false;
        own.thread.join();
        return true;
    });
    OwnThread own;
    own.thread = std::thread([work = std::move(work), hasEnded = own.hasEnded] {
        work();
        *hasEnded = true;
    });
    // Named from here, so the name is there by the time anyone can look.
    pthread_setname_np(own.thread.native_handle(), name.left(15).toUtf8().constData());
    threads.push_back(std::move(own));
}

void joinOwnThreads()
{
    for (OwnThread& own : std::exchange(ownThreads(), {}))
        own.thread.join();
}

} // namespace zelvio
