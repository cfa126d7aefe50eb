#pragma once

#include <QFuture>
#include <QString>
#include <QStringList>
#include <functional>

#include <gtest/gtest.h>

namespace zelvio::test {

// The private folder that stands in for HOME during this test run; XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR point below it.
QString testHome();

// A fresh, empty folder under the test home, removed when the run ends.
QString makeTempDir(const QString& prefix = QStringLiteral("t"));

// Bounds for waits on a positive sign. They only end a test that hangs, so they are set for
// a machine running the whole suite three times as wide as it has cores: a wait returns as
// soon as its sign arrives. Speech models and recognition need the CPU for a while.
constexpr int kWaitTimeoutMs = 30'000;
constexpr int kSlowWorkTimeoutMs = 120'000;

// Spins the Qt event loop until `done` holds or `timeoutMs` passes; returns the last result.
bool waitFor(const std::function<bool()>& done, int timeoutMs = kWaitTimeoutMs);

// Spins the Qt event loop until `future` has finished, failing the test when that takes over
// `timeoutMs`, and returns its result.
template<typename T>
T waitForResult(QFuture<T> future, int timeoutMs = kWaitTimeoutMs)
{
    EXPECT_TRUE(waitFor([&] { return future.isFinished(); }, timeoutMs));
    return future.result();
}

// The names of this process's threads as the system shows them (/proc/self/task/*/comm).
QStringList threadNames();

// Reads a file under tests/fixtures.
QByteArray readFixture(const QString& relativePath);
QString fixturePath(const QString& relativePath);

} // namespace zelvio::test
