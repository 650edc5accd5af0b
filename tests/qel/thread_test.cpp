/*
 * Checks qel::Thread through Worker, whose body counts its runs and loops in 1 ms sleeps until a
 * stop is requested or release is set, and can throw when it ends. The tests cover a thread that
 * never started, start and stop cycles with restarts, and the lock that only acts while the thread
 * runs. That lock's ownership rules are checked from other threads through std::async, and a death
 * test shows that nesting it ends the process. Because start returns before the body runs, the
 * tests wait with waitUntil instead of checking at once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <stdexcept>

#include "qel/thread.h"
#include "support/expect_failure.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

// Runs until asked to stop, or until released when it should end by itself.
class Worker : public qel::Thread {
public:
    // Stopping here keeps the body from running on while the members it reads are destroyed, even
    // when a test returns early.
    ~Worker() override { stop(); }

    // The stop request is read from the thread object passed in, not from a flag of Worker's own.
    void run(Thread& thread) override
    {
        ++runs;
        // Thread::sleep counts milliseconds (see SleepHelpers), so a stop is seen within about 1
        // ms.
        while (!thread.isStopping() && !release) {
            sleep(1);
        }
        if (failAtEnd) {
            throw std::runtime_error("dropped");
        }
    }

    // Atomic because the body increments it while the test thread reads it.
    std::atomic<int> runs{0};
    std::atomic<bool> release{false};
    // Plain bool: tests change it only while no body is running.
    bool failAtEnd = false;
};

TEST(Thread, NeverStarted)
{
    // Every control call on a thread that never started does nothing and does not block.
    Worker worker;
    worker.stop();
    worker.join();
    worker.detach();
    worker.stopRequest();
    EXPECT_FALSE(worker.isRunning());
    EXPECT_FALSE(worker.isStopping());
    // Both id and handle are 0 while no thread exists.
    EXPECT_EQ(worker.id(), 0u);
    EXPECT_EQ(worker.handle(), 0u);
    // The lock refuses while nothing runs; lock and unlock do nothing, so two locks in a row
    // cannot deadlock.
    EXPECT_FALSE(worker.tryLock());
    worker.lock();  // does nothing, so it cannot block
    worker.lock();
    worker.unlock();
    EXPECT_EQ(worker.runs, 0);
    EXPECT_EQ(qel::Thread::yield(), 0);
}

TEST(Thread, RunsStopsAndStartsAgain)
{
    Worker worker;
    // Two rounds show that a stopped thread can be started again on the same object.
    for (int round = 1; round <= 2; ++round) {
        worker.start();
        ASSERT_TRUE(waitUntil([&] { return worker.isRunning(); }));
        EXPECT_FALSE(worker.isStopping());
        EXPECT_NE(worker.id(), 0u);
        // While running, handle and id give the same value.
        EXPECT_EQ(worker.handle(), worker.id());
        expectFailure([&] { worker.start(); }, -305, "Thread already started");

        // stop joins the thread, so right afterwards it no longer runs and its id is 0. isStopping
        // stays true until the next start clears it, as round two shows.
        worker.stop();
        EXPECT_FALSE(worker.isRunning());
        EXPECT_TRUE(worker.isStopping());
        EXPECT_EQ(worker.id(), 0u);
        // The body ran once per start.
        EXPECT_EQ(worker.runs, round);
    }
}

TEST(Thread, LockActsWhileRunning)
{
    Worker worker;
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return worker.isRunning(); }));
    // std::async runs the lambda on another thread, so these calls see the lock from outside its
    // holder.
    ASSERT_TRUE(worker.tryLock());
    EXPECT_FALSE(std::async(std::launch::async, [&] { return worker.tryLock(); }).get());
    std::async(std::launch::async, [&] { worker.unlock(); }).get();  // not its mutex: refused
    EXPECT_FALSE(std::async(std::launch::async, [&] { return worker.tryLock(); }).get());
    worker.unlock();
    // After the holder unlocks, another thread can take the lock and release it again.
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool locked = worker.tryLock();
                    worker.unlock();
                    return locked;
                }).get());
    worker.stop();
}

// Before, a nested lock returned at once and the inner unlock released the
// outer hold, so another thread could enter while the holder went on.
TEST(ThreadDeathTest, NestedLockWhileRunningEndsTheProcess)
{
    // The threadsafe style runs the death statement in a fresh process, so starting a thread
    // inside it is not disturbed by the threads of the test runner.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Worker worker;
            worker.start();
            if (!waitUntil([&] { return worker.isRunning(); })) {
                std::exit(0);  // not the death expected: fails the test
            }
            worker.lock();
            worker.lock();
        },
        "locks do not nest");
}

TEST(Thread, UnlockAfterTheThreadEndedReleasesTheMutex)
{
    Worker worker;
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return worker.isRunning(); }));
    // Taken while running, then the body is released so it ends on its own while the lock is still
    // held.
    worker.lock();
    worker.release = true;
    ASSERT_TRUE(waitUntil([&] { return !worker.isRunning(); }));
    // Once the body has ended, tryLock refuses just as it does for a thread that never started.
    EXPECT_FALSE(worker.tryLock());
    // Releases the mutex even though the thread has ended; the restart below shows that another
    // thread can lock it again.
    worker.unlock();

    // The thread ended by itself but was not joined, so stop is needed before start can succeed.
    worker.stop();
    worker.release = false;
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return worker.isRunning(); }));
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool locked = worker.tryLock();
                    worker.unlock();
                    return locked;
                }).get());
}

TEST(Thread, BodyEndingOnItsOwnOrThrowing)
{
    Worker worker;
    worker.failAtEnd = true;
    worker.release = true;
    worker.start();
    // The exception thrown at the end is dropped: the run is counted and the thread ends.
    ASSERT_TRUE(waitUntil([&] { return worker.runs == 1 && !worker.isRunning(); }));
    // The body ended without any stop request, so isStopping stays false.
    EXPECT_FALSE(worker.isStopping());
    expectFailure([&] { worker.start(); }, -305, "Thread already started");  // ended, not yet joined
    // Joins the ended thread, which makes the next start possible.
    worker.stop();
    worker.failAtEnd = false;
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return worker.runs == 2; }));
}

TEST(Thread, DetachedThreadOnlyGetsTheStopRequest)
{
    Worker worker;
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return worker.isRunning(); }));
    // After a detach, stop can no longer join, but it still sets the request, and the body sees it
    // and ends.
    worker.detach();
    worker.stop();
    EXPECT_TRUE(worker.isStopping());
    EXPECT_TRUE(waitUntil([&] { return !worker.isRunning(); }));
}

TEST(Thread, SleepHelpers)
{
    const auto start = std::chrono::steady_clock::now();
    // sleep counts milliseconds and uSleep microseconds: 20 ms plus 10000 µs is at least 30 ms.
    qel::Thread::sleep(20);
    qel::Thread::uSleep(10000);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

}  // namespace
