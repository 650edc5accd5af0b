/*
 * Wraps one std::thread per Thread object: start() launches body(), which flags the object running
 * around a call to the virtual run() and drops its exceptions, while join() raises the stop
 * request and waits. The destructor joins, and detaches a thread it could not join.
 */
#include "qel/thread.h"

#include <sched.h>

#include <system_error>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/system.h"

namespace qel {

Runnable::~Runnable() = default;

Thread::Thread() = default;

Thread::~Thread()
{
    // stop() joins; only when that join threw is the native thread still held and joinable, and it
    // is detached because destroying a joinable std::thread calls std::terminate.
    stop();
    // Still held after a failed wait: let it go rather than end the process.
    if (fThread && fThread->joinable()) {
        fThread->detach();
    }
}

void Thread::start()
{
    if (fThread) {
        throw SystemException("Thread already started");
    }
    fStopRequest = false;
    try {
        fThread = std::make_unique<std::thread>(&Thread::body, this);
    } catch (const std::system_error&) {
        fThread.reset();
        throw SystemException("Error creating thread");
    }
}

void Thread::body()
{
    // Set on the new thread, so isRunning() can still be false just after start() returns.
    fRunning = true;
    try {
        run(*this);
    } catch (...) {
    }
    fRunning = false;
}

void Thread::stop()
{
    join();
}

void Thread::stopRequest()
{
    if (fThread) {
        fStopRequest = true;
    }
}

void Thread::join()
{
    if (!fThread) {
        return;
    }
    stopRequest();
    if (!fThread->joinable()) {
        return;
    }
    try {
        fThread->join();
        fThread.reset();
    } catch (const std::system_error&) {
    }
}

void Thread::detach()
{
    if (fThread && fThread->joinable()) {
        try {
            fThread->detach();
        } catch (const std::system_error&) {
        }
    }
}

bool Thread::tryLock()
{
    // Returns false without touching the mutex while the thread is not running.
    return isRunning() && fMutex.tryLock();
}

void Thread::lock()
{
    if (isRunning()) {
        fMutex.lock();
    }
}

void Thread::unlock()
{
    fMutex.unlock();
}

bool Thread::isRunning() const
{
    return fRunning;
}

bool Thread::isStopping() const
{
    return fStopRequest;
}

unsigned long Thread::id() const
{
    return isRunning() && fThread ? static_cast<unsigned long>(fThread->native_handle()) : 0;
}

unsigned long Thread::handle() const
{
    return id();
}

void Thread::sleep(unsigned long ms)
{
    System::delay(ms);
}

void Thread::uSleep(unsigned long long us)
{
    System::usDelay(us);
}

int Thread::yield()
{
    return sched_yield();
}

}  // namespace qel
