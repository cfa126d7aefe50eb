#pragma once

#include <functional>

namespace zelvio {

// Process-wide engines that run threads of their own (speech synthesis, speech recognition)
// register here how to stop them. The application's quit and the end of every test program
// call shutdownProcessEngines() while the Qt application object still exists: each engine
// answers or cancels its work and joins its threads then, so no engine thread is still
// running, or calls into something already destroyed, when static destruction begins.
void registerProcessEngineShutdown(std::function<void()> shutdown);

// Runs the registered shutdowns, the last registered first, and forgets them. Main thread;
// calling it again runs only what registered since.
void shutdownProcessEngines();

} // namespace zelvio
