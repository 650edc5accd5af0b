#include "qel/mutex.h"

#include <cstdio>
#include <cstdlib>

#include "qel/appguard.h"

namespace qel {

void Mutex::lock()
{
    refuseNesting("lock");
    fMutex.lock();
    fHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

bool Mutex::tryLock()
{
    refuseNesting("tryLock");
    if (!fMutex.try_lock()) {
        return false;
    }
    fHolder.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

bool Mutex::unlock()
{
    if (!isHeldByCaller()) {
        return false;
    }
    fHolder.store(std::thread::id(), std::memory_order_relaxed);
    fMutex.unlock();
    return true;
}

bool Mutex::isHeldByCaller() const
{
    return fHolder.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void Mutex::refuseNesting(const char* operation) const
{
    if (!isHeldByCaller()) {
        return;
    }
    // A programming error that would otherwise deadlock or break mutual
    // exclusion: stop here, where the stack still shows the culprit.
    std::fprintf(stderr, "qel::Mutex::%s(): the calling thread holds this mutex already; locks do not nest\n",
                 operation);
    std::fflush(stderr);
    std::abort();
}

}  // namespace qel
