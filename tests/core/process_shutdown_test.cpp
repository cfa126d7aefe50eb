#include "core/process_shutdown.h"

#include <gtest/gtest.h>

#include <string>

using namespace zelvio;

TEST(ProcessShutdown, EnginesStopLastRegisteredFirstAndOnlyOnce)
{
    std::string order;
    registerProcessEngineShutdown([&] { order += "a"; });
    registerProcessEngineShutdown([&] { order += "b"; });
    // An engine whose last work brings up another: that one is stopped by the next call.
    registerProcessEngineShutdown([&] {
        order += "c";
        registerProcessEngineShutdown([&] { order += "d"; });
    });
    shutdownProcessEngines();
    EXPECT_EQ(order, "cba");
    shutdownProcessEngines();
    EXPECT_EQ(order, "cbad");
    shutdownProcessEngines();
    EXPECT_EQ(order, "cbad");
}
