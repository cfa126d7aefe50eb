#pragma once

#include <QString>

#include <functional>

namespace zelvio {

// Runs `work` on a thread of its own named `name` (at most 15 characters are kept), for
// blocking work that would tie up a pool thread for long (a reader blocked in poll, a
// waitpid). Call from the main thread. The process keeps every such thread until it has
// ended; joinOwnThreads() waits for them at quit.
void runOnOwnThread(const QString& name, std::function<void()> work);

// Main thread, at quit, once the owners of the work have asked it to end (a terminal's
// program is stopped when its session goes): waits for every thread runOnOwnThread() started.
void joinOwnThreads();

} // namespace zelvio
