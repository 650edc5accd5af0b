#include "qel/thread.h"

#include <sched.h>

#include <system_error>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/system.h"

namespace qel {

Runnable::~Runnable() = default;

Thread::Thread()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&fMutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
}

Thread::~Thread()
{
    stop();
    // Still held after a failed wait: let it go rather than end the process.
    if (fThread && fThread->joinable()) {
        fThread->detach();
    }
    pthread_mutex_destroy(&fMutex);
}

void Thread::start()
{
    if (fThread) {
        throw IllegalStateException("Thread already started");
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
    return isRunning() && pthread_mutex_trylock(&fMutex) == 0;
}

void Thread::lock()
{
    if (isRunning()) {
        pthread_mutex_lock(&fMutex);
    }
}

void Thread::unlock()
{
    // Refused (EPERM) unless the caller holds the mutex.
    pthread_mutex_unlock(&fMutex);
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
