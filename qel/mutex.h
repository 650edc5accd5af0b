#pragma once

#include <atomic>
#include <mutex>
#include <thread>

namespace qel {

// A plain, non-recursive mutex that knows which thread holds it, so that
// breaking a lock rule never passes silently:
// - lock() or tryLock() by the thread that holds it already ends the process
//   with a message on the standard error. A plain mutex would deadlock there,
//   and an error-checking one would return at once and let the inner unlock()
//   release the outer hold, losing mutual exclusion without a sign.
// - unlock() by a thread that does not hold it does nothing: a lock()
//   skipped on purpose (a thread's lock is in force only while it runs) is
//   followed by an unlock() that must not release another thread's hold.
class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Waits as long as needed.
    void lock();
    // True when acquired, false when another thread holds it.
    bool tryLock();
    // True when the caller held it and released it; false, with nothing
    // changed, otherwise.
    bool unlock();
    bool isHeldByCaller() const;

private:
    void refuseNesting(const char* operation) const;

    std::mutex fMutex;
    // Written only by the holder, so a thread that reads its own id holds it.
    std::atomic<std::thread::id> fHolder{};
};

}  // namespace qel
