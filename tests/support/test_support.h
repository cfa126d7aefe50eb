#pragma once

#include <QFuture>
#include <QString>
#include <functional>

#include <gtest/gtest.h>

namespace zelvio::test {

// The private folder that stands in for HOME during this test run; XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR point below it.
QString testHome();

// A fresh, empty folder under the test home, removed when the run ends.
QString makeTempDir(const QString& prefix = QStringLiteral("t"));

// Spins the Qt event loop until `done` holds or `timeoutMs` passes; returns the last result.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000);

// Spins the Qt event loop until `future` has finished, failing the test when that takes over
// `timeoutMs`, and returns its result.
template<typename T>
T waitForResult(QFuture<T> future, int timeoutMs = 5000)
{
    EXPECT_TRUE(waitFor([&] { return future.isFinished(); }, timeoutMs));
    return future.result();
}

// Reads a file under tests/fixtures.
QByteArray readFixture(const QString& relativePath);
QString fixturePath(const QString& relativePath);

} // namespace zelvio::test
