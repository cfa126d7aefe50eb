#include "core/process_shutdown.h"

#include <mutex>
#include <utility>
#include <vector>

namespace zelvio {

namespace {

struct ShutdownList {
    std::mutex mutex;
    std::vector<std::function<void()>> shutdowns;
};

// Never destroyed: an engine may register from any thread, at any time before exit.
ShutdownList& shutdownList()
{
    static auto* list = new ShutdownList;
    return *list;
}

} // namespace

void registerProcessEngineShutdown(std::function<void()> shutdown)
{
    ShutdownList& list = shutdownList();
    std::lock_guard lock(list.mutex);
    list.shutdowns.push_back(std::move(shutdown));
}

void shutdownProcessEngines()
{
    std::vector<std::function<void()>> shutdowns;
    {
        ShutdownList& list = shutdownList();
        std::lock_guard lock(list.mutex);
        shutdowns.swap(list.shutdowns);
    }
    // Outside the lock: an engine's last callbacks may create or look up another engine.
    for (auto it = shutdowns.rbegin(); it != shutdowns.rend(); ++it)
        (*it)();
}

} // namespace zelvio
