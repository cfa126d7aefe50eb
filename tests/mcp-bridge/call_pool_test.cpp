#include "call_pool.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <future>
#include <string>
#include <system_error>
#include <thread>

namespace zelvio::bridge {
namespace {

// However many calls arrive at once, only a few threads run them; every call still ends.
TEST(CallPool, RunsAFloodOfCallsOnAFewThreads)
{
    std::atomic<int> threadsStarted{0};
    const auto pool = CallPool::create(3, [&](std::function<void()> loop) {
        ++threadsStarted;
        std::thread(std::move(loop)).detach();
    });
    std::promise<void> release;
    const std::shared_future<void> gate = release.get_future().share();
    std::atomic<int> finished{0};
    for (int i = 0; i < 200; ++i)
        pool->submit([&, gate] {
            gate.wait();
            ++finished;
        });

    EXPECT_LE(threadsStarted.load(), 3);
    release.set_value();
    pool->waitUntilIdle();
    EXPECT_EQ(finished.load(), 200);
}

// Without any thread to spare the call runs on the caller's thread and is answered.
TEST(CallPool, RunsCallsInLineWhenNoThreadCanStart)
{
    const auto pool = CallPool::create(4, [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    const auto caller = std::this_thread::get_id();
    std::vector<std::thread::id> ranOn;
    for (int i = 0; i < 3; ++i)
        pool->submit([&] { ranOn.push_back(std::this_thread::get_id()); });
    pool->waitUntilIdle();
    EXPECT_EQ(ranOn, (std::vector<std::thread::id>(3, caller)));
}

// The workers the bridge starts carry a name of their own, for whoever lists its threads.
TEST(CallPool, WorkersAreNamed)
{
    const auto pool = CallPool::create();
    std::promise<std::string> name;
    pool->submit([&] {
        char buffer[16] = {};
        pthread_getname_np(pthread_self(), buffer, sizeof buffer);
        name.set_value(buffer);
    });
    EXPECT_EQ(name.get_future().get(), "zelvio-mcp-call");
    pool->waitUntilIdle();
}

} // namespace
} // namespace zelvio::bridge
