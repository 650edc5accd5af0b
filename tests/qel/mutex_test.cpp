/*
 * Tests qel::Mutex as a lock that tracks its holder and does not nest. Another thread's tryLock
 * fails while the mutex is held. unlock returns false and changes nothing unless the caller holds
 * the mutex. The holder's second lock or tryLock ends the process with a message.
 */
#include <gtest/gtest.h>

#include <future>

#include "qel/mutex.h"

namespace {

// Probes from a new std::async thread and releases at once on success, so the probe never leaves
// the mutex held; get() blocks until that thread answers.
bool tryLockElsewhere(qel::Mutex& mutex)
{
    return std::async(std::launch::async, [&] {
               const bool locked = mutex.tryLock();
               if (locked) {
                   mutex.unlock();
               }
               return locked;
           }).get();
}

TEST(Mutex, ExcludesOtherThreadsUntilItsHolderUnlocks)
{
    qel::Mutex mutex;
    EXPECT_FALSE(mutex.isHeldByCaller());
    mutex.lock();
    EXPECT_TRUE(mutex.isHeldByCaller());
    EXPECT_FALSE(tryLockElsewhere(mutex));
    EXPECT_TRUE(mutex.unlock());
    EXPECT_FALSE(mutex.isHeldByCaller());
    EXPECT_TRUE(tryLockElsewhere(mutex));
    ASSERT_TRUE(mutex.tryLock());
    EXPECT_TRUE(mutex.unlock());
}

TEST(Mutex, UnlockByAThreadThatDoesNotHoldItChangesNothing)
{
    qel::Mutex mutex;
    EXPECT_FALSE(mutex.unlock());  // never locked
    mutex.lock();
    // The unlock runs on a new thread that never locked, so it has to return false while the main
    // thread still holds the mutex.
    EXPECT_FALSE(std::async(std::launch::async, [&] { return mutex.unlock(); }).get());
    EXPECT_FALSE(tryLockElsewhere(mutex)) << "another thread's unlock released the hold";
    EXPECT_TRUE(mutex.unlock());
    EXPECT_FALSE(mutex.unlock());  // a second unlock of one hold
    EXPECT_TRUE(tryLockElsewhere(mutex));
}

// The holder locking again would lose mutual exclusion (error-checking mutex)
// or hang (plain mutex): it ends the process, saying why.
TEST(MutexDeathTest, LockingWhatTheCallerHoldsEndsTheProcess)
{
    // The "threadsafe" style re-executes the test binary for each death check instead of forking a
    // process that may already have std::async threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            qel::Mutex mutex;
            mutex.lock();
            mutex.lock();
        },
        "qel::Mutex::lock\\(\\): the calling thread holds this mutex already; locks do not nest");
    EXPECT_DEATH(
        {
            qel::Mutex mutex;
            mutex.lock();
            mutex.tryLock();
        },
        "qel::Mutex::tryLock\\(\\): the calling thread holds this mutex already");
}

}  // namespace
