/*
 * Exercises a task queue that runs on one worker thread with a normal and an urgent lane, then the
 * naming and joining of separately started threads. The tests turn races into fixed sequences:
 * promises, or a Hold that parks the worker inside a task, keep it busy while the test thread
 * fills the lanes. The tasks append to a string that the test reads after waitUntilIdle() or a
 * join, so the string needs no lock.
 */
#include "core/own_thread.h"
#include "core/queue_worker.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>

using namespace zelvio;

namespace {

// Holds the worker in a task until release(), so that what is posted meanwhile queues up.
class Hold {
public:
    // Returns once the worker is inside the task, so whatever is posted next has to queue. The
    // task keeps a pointer to this object, which must therefore outlive it.
    explicit Hold(QueueWorker& worker)
    {
        std::promise<void> holding;
        worker.post([this, &holding] {
            holding.set_value();
            m_released.wait();
        });
        holding.get_future().wait();
    }
    // Call it once: a second set_value() on the same promise throws. Until it is called the worker
    // stays blocked, and waiting for idle would not end.
    void release() { m_release.set_value(); }

private:
    std::promise<void> m_release;
    // Must stay declared after m_release, whose future it takes during initialization.
    std::shared_future<void> m_released = m_release.get_future().share();
};

TEST(QueueWorker, UrgentTasksGoFirstAndEachLaneKeepsItsOrder)
{
    QueueWorker worker("zelvio-test");
    std::string order; // worker thread only, read after waitUntilIdle()
    Hold hold(worker);
    worker.post([&] { order += "n1 "; });
    worker.post([&] { order += "u1 "; }, QueueWorker::Lane::Urgent);
    worker.post([&] { order += "n2 "; });
    worker.post([&] { order += "u2 "; }, QueueWorker::Lane::Urgent);
    hold.release();
    worker.waitUntilIdle();
    EXPECT_EQ(order, "u1 u2 n1 n2 ");
}

// A long task lets the urgent work in between its slices, and only that.
TEST(QueueWorker, ALongTaskLetsUrgentWorkInBetweenItsSlices)
{
    QueueWorker worker("zelvio-test");
    std::string order;
    std::promise<void> sliceOneDone;
    std::promise<void> posted;
    // Two promises fix the order: the test posts after slice one has run, and the task goes on
    // once both lanes hold something. runUrgentTasks() then finds one task in each lane and must
    // leave the normal one for later.
    worker.post([&] {
        order += "slice1 ";
        sliceOneDone.set_value();
        posted.get_future().wait();
        worker.runUrgentTasks();
        order += "slice2 ";
    });
    sliceOneDone.get_future().wait();
    worker.post([&] { order += "normal "; });
    worker.post([&] { order += "urgent "; }, QueueWorker::Lane::Urgent);
    posted.set_value();
    worker.waitUntilIdle();
    EXPECT_EQ(order, "slice1 urgent slice2 normal ");
}

TEST(QueueWorker, StoppingRunsOrDropsWhatIsQueuedAsTheOwnerChose)
{
    struct Case {
        QueueWorker::Leftovers leftovers;
        std::string expected;
    };
    for (const Case& row : {Case{QueueWorker::Leftovers::Run, "ran ran last "},
                            Case{QueueWorker::Leftovers::Drop, "dropped dropped last "}}) {
        // Declared before the worker, so the string and the thread id outlive the tasks that refer
        // to them.
        std::string order;
        std::thread::id lastThread;
        QueueWorker worker("zelvio-test", row.leftovers);
        Hold hold(worker);
        for (int i = 0; i < 2; ++i)
            worker.post([&] { order += "ran "; }, QueueWorker::Lane::Normal, [&] { order += "dropped "; });
        // Stopping happens on a second thread so that this one can watch for isStopping() and
        // release the hold afterwards. Released earlier, the worker could run both tasks before
        // the stop began, and the Drop row would see "ran ran" in place of "dropped dropped".
        std::thread stopper([&] {
            worker.stop([&] {
                order += "last ";
                lastThread = std::this_thread::get_id();
            });
        });
        while (!worker.isStopping())
            std::this_thread::yield();
        hold.release();
        stopper.join();
        EXPECT_EQ(order, row.expected);
        EXPECT_NE(lastThread, std::this_thread::get_id()) << "the last task ran off the worker";

        // After the stop nothing queues: the drop action answers at once, here.
        std::thread::id droppedOn;
        EXPECT_FALSE(worker.post([] {}, QueueWorker::Lane::Urgent, [&] { droppedOn = std::this_thread::get_id(); }));
        EXPECT_EQ(droppedOn, std::this_thread::get_id());
        worker.waitUntilIdle(); // returns at once
        worker.stop();          // again: harmless
    }
}

TEST(QueueWorker, RunAndWaitRunsOnTheWorkerAndAtOnceFromIt)
{
    // A call from outside must run on the worker's thread, a nested call must run in place, and a
    // call after stop() must report false.
    QueueWorker worker("zelvio-test");
    std::thread::id ranOn;
    bool nestedRan = false;
    EXPECT_TRUE(worker.runAndWait([&] {
        ranOn = std::this_thread::get_id();
        worker.runAndWait([&] { nestedRan = true; }); // would wait for itself if queued
    }));
    EXPECT_NE(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(nestedRan);
    worker.stop();
    EXPECT_FALSE(worker.runAndWait([] {}));
}

// The system shows each thread by the name its owner gave it.
TEST(ThreadNames, WorkersAndOwnThreadsCarryTheirNames)
{
    QueueWorker worker("zelvio-named");
    worker.waitUntilIdle();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> isRunning = false;
    std::atomic<bool> hasReturned = false;
    // The shared future is copied into the thread, while the flags are captured by reference and
    // so must live until the thread has been joined.
    runOnOwnThread(QStringLiteral("zelvio-own"), [&, released] {
        isRunning = true;
        released.wait();
        hasReturned = true;
    });
    ASSERT_TRUE(test::waitFor([&] { return isRunning.load(); }));
    const QStringList names = test::threadNames();
    EXPECT_TRUE(names.contains(QStringLiteral("zelvio-named"))) << names.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("zelvio-own"))) << names.join(QLatin1Char(',')).toStdString();

    // At quit the own threads are waited for: once joinOwnThreads() returns, their work is over.
    std::thread releaser([&] { release.set_value(); });
    // This thread is about to block here, so the release has to come from another one.
    joinOwnThreads();
    EXPECT_TRUE(hasReturned.load());
    releaser.join();
}

} // namespace
