#pragma once

#include <functional>

namespace zelvio {

// Runs `work` on a QThread of its own, for blocking work that would tie up a pool thread for
// long (a reader blocked in poll, a waitpid). The thread object deletes itself once `work`
// has returned, through the event loop of the calling thread: call from the main thread. A
// thread still running when the program ends is left to the process's exit.
void runOnOwnThread(std::function<void()> work);

} // namespace zelvio
