/*
 * Checks qel::Timer, which calls onTimer again after each interval, and qel::OneShotTimer, which
 * calls it once. Recording derives from either one and stamps the start and end of every onTimer
 * call under a mutex, running the test's work in between. The tests measure the gaps between calls
 * from those stamps, with waitUntil waiting for the calls to arrive. They also check that stop and
 * setInterval act on a wait already under way, that the timer sleeps instead of polling, that it
 * can restart, and how exceptions, a zero interval, the owner's lock and destruction are handled.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qel/timer.h"
#include "support/expect_failure.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Records when each call began and ended; `work` runs inside the call.
template <class Base>
class Recording : public Base {
public:
    // Stops before the stamp vectors are destroyed, because onTimer runs on the timer thread and
    // writes to them.
    ~Recording() override { this->stop(); }

    void onTimer(qel::Timer&) override
    {
        // The start stamp is stored before work runs, so a call whose work throws is still
        // counted; such a call gets no end stamp.
        const auto begin = Clock::now();
        {
            std::lock_guard<std::mutex> guard(fMutex);
            fBegins.push_back(begin);
        }
        if (work) {
            work();
        }
        std::lock_guard<std::mutex> guard(fMutex);
        fEnds.push_back(Clock::now());
    }

    // Counts start stamps, so calls whose work threw are included.
    size_t calls() const
    {
        std::lock_guard<std::mutex> guard(fMutex);
        return fBegins.size();
    }
    Clock::time_point begin(size_t i) const
    {
        std::lock_guard<std::mutex> guard(fMutex);
        // at() makes a read of a call that has not happened yet throw, instead of reading past the
        // end.
        return fBegins.at(i);
    }
    Clock::time_point end(size_t i) const
    {
        std::lock_guard<std::mutex> guard(fMutex);
        return fEnds.at(i);
    }

    // Read on the timer thread without the mutex, so it must be set before start.
    std::function<void()> work;

private:
    mutable std::mutex fMutex;
    std::vector<Clock::time_point> fBegins;
    std::vector<Clock::time_point> fEnds;
};

using Periodic = Recording<qel::Timer>;
using OneShot = Recording<qel::OneShotTimer>;

TEST(Timer, EachCallIsDueOneIntervalAfterThePreviousReturned)
{
    Periodic timer;
    // The 15 ms of work makes the gaps show whether the interval is counted from the start or from
    // the end of a call.
    timer.work = [] { std::this_thread::sleep_for(15ms); };
    const auto start = Clock::now();
    timer.start(30);
    EXPECT_EQ(timer.interval(), 30u);
    ASSERT_TRUE(waitUntil([&] { return timer.calls() >= 4; }));
    timer.stop();

    // Never early; late only by what a busy machine adds, far from a wait
    // that never ends or counts in seconds.
    EXPECT_GE(timer.begin(0) - start, 30ms);
    for (size_t i = 1; i < 4; ++i) {
        // Measured from the end of the previous call: 15 ms of work plus a 30 ms interval puts
        // successive starts about 45 ms apart.
        const auto gap = timer.begin(i) - timer.end(i - 1);
        EXPECT_GE(gap, 30ms) << i;
        EXPECT_LT(gap, 5s) << i;
    }
}

TEST(Timer, StopRightAfterStartMakesNoCall)
{
    Periodic timer;
    // An interval far longer than a busy machine may hold this thread
    // between the start and the stop: the stop comes first whatever the load.
    for (int round = 0; round < 20; ++round) {
        timer.start(5000);
        timer.stop();
    }
    EXPECT_FALSE(timer.isRunning());
    // After a stop, isStopping stays true and the thread no longer runs.
    EXPECT_TRUE(timer.isStopping());
    // A call made after the stop would show up within this pause.
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(timer.calls(), 0u);
}

TEST(Timer, StopEndsALongWaitAtOnce)
{
    Periodic timer;
    // With a one-minute interval, a stop that returns quickly shows the wait was woken and not sat
    // out.
    timer.start(60000);
    ASSERT_TRUE(waitUntil([&] { return timer.isRunning(); }));
    const auto start = Clock::now();
    timer.stop();
    // A stop that waited out the interval would take a minute.
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_FALSE(timer.isRunning());
}

long voluntarySwitches()
{
    // RUSAGE_SELF counts the whole process, including the test thread's own sleep, so the bound
    // allows a few switches beyond the timer's.
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_nvcsw;
}

TEST(Timer, SleepsUntilTheCallIsDue)
{
    Periodic timer;
    timer.start(60000);
    ASSERT_TRUE(waitUntil([&] { return timer.isRunning(); }));
    const long before = voluntarySwitches();
    std::this_thread::sleep_for(200ms);
    // A loop polling every millisecond would wake about 200 times.
    EXPECT_LT(voluntarySwitches() - before, 20);
}

TEST(Timer, StartsAgainWithItsInterval)
{
    Periodic timer;
    timer.start(20);
    ASSERT_TRUE(waitUntil([&] { return timer.calls() >= 1; }));
    timer.stop();
    // No call arrives during the 50 ms after the stop, although the interval is 20 ms.
    const size_t calls = timer.calls();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(timer.calls(), calls);

    // Without an argument, start reuses the last interval (20) and clears the stopping state.
    timer.start();
    EXPECT_EQ(timer.interval(), 20u);
    EXPECT_FALSE(timer.isStopping());
    ASSERT_TRUE(waitUntil([&] { return timer.calls() >= calls + 2; }));
    expectFailure([&] { timer.start(); }, -305, "Thread already started");
}

TEST(Timer, NewIntervalAppliesToTheWaitInProgress)
{
    Periodic timer;
    timer.start(60000);
    ASSERT_TRUE(waitUntil([&] { return timer.isRunning(); }));
    const auto changed = Clock::now();
    // Wakes the wait that is under way with the new interval, so the first call comes well before
    // the old minute.
    timer.setInterval(20);
    // The old interval would make the first call wait a minute.
    ASSERT_TRUE(waitUntil([&] { return timer.calls() >= 1; }, 10s));
    EXPECT_LT(timer.begin(0) - changed, 5s);
}

TEST(Timer, ExceptionsFromOnTimerAreDropped)
{
    Periodic timer;
    // Every call throws, yet calls keep coming and the thread keeps running.
    timer.work = [] { throw std::runtime_error("dropped"); };
    timer.start(20);
    ASSERT_TRUE(waitUntil([&] { return timer.calls() >= 3; }));
    EXPECT_TRUE(timer.isRunning());
}

TEST(Timer, ZeroIntervalPausesBetweenCalls)
{
    Periodic timer;
    timer.start(0);
    ASSERT_TRUE(waitUntil([&] { return timer.calls() >= 5; }));
    timer.stop();
    // Four gaps spanning at least 4 ms show that even interval 0 waits between calls instead of
    // calling back to back.
    EXPECT_GE(timer.begin(4) - timer.begin(0), 4ms);
}

TEST(Timer, OneShotCallsOnceAndCanBeArmedAgain)
{
    OneShot timer;
    timer.start(20);
    // After its one call the thread ends by itself, and no call follows in the next 60 ms.
    ASSERT_TRUE(waitUntil([&] { return timer.calls() == 1 && !timer.isRunning(); }));
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(timer.calls(), 1u);

    // stop joins the ended thread before start can arm the timer again with its last interval.
    timer.stop();
    timer.start();
    ASSERT_TRUE(waitUntil([&] { return timer.calls() == 2 && !timer.isRunning(); }));
}

TEST(Timer, OwnersLockThroughTheTimerThread)
{
    Periodic timer;
    // Before the start, the lock refuses, as for any thread that is not running.
    EXPECT_FALSE(timer.thread().tryLock());
    std::atomic<bool> ownerHeldIt{false};
    timer.work = [&] {
        // Runs on the timer thread. It fails to take the lock only while the test thread holds it,
        // and that is recorded.
        if (timer.thread().tryLock()) {
            timer.thread().unlock();
        } else {
            ownerHeldIt = true;
        }
    };
    timer.start(20);
    ASSERT_TRUE(waitUntil([&] { return timer.isRunning(); }));
    ASSERT_TRUE(timer.thread().tryLock());
    ASSERT_TRUE(waitUntil([&] { return ownerHeldIt.load(); }));
    timer.thread().unlock();
    const auto& constTimer = timer;
    // The const overload returns the same Thread object.
    EXPECT_EQ(&constTimer.thread(), &timer.thread());
}

TEST(Timer, DestructionWaitsForTheCallInProgress)
{
    std::atomic<bool> finished{false};
    {
        Periodic timer;
        timer.work = [&] {
            std::this_thread::sleep_for(50ms);
            finished = true;
        };
        timer.start(10);
        ASSERT_TRUE(waitUntil([&] { return timer.calls() >= 1; }));
    }
    // Leaving the scope stops the timer and waits for the 50 ms call under way, so finished is
    // already set.
    EXPECT_TRUE(finished);
}

}  // namespace
