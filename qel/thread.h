#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "qel/mutex.h"
#include "qel/object.h"

namespace qel {

class Thread;

// The body of a thread.
class Runnable : public Object {
public:
    ~Runnable() override;
    // Called on the new thread with the thread object itself.
    virtual void run(Thread& thread) = 0;
};

// One native thread running the object's own run(), with a stop request the
// body polls and a mutex that serves the owner as a data lock while the
// thread runs. A subclass stops the thread in its own destructor, before the
// members its body uses go away.
class Thread : public Runnable {
public:
    Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
    ~Thread() override;

    // Clears the stop request and starts run() on a new thread. Refused with
    // SystemException while a native thread is held (stop() first).
    virtual void start();
    // The same as join().
    virtual void stop();
    // Asks the body to end; nothing when no native thread is held.
    virtual void stopRequest();
    // Raises the stop request and waits for the body to return; a detached
    // thread only gets the request.
    virtual void join();
    virtual void detach();
    // The lock is in force only while the thread runs; unlock() releases the
    // mutex whenever the caller holds it, also after the thread ended, and
    // never a hold of another thread. Locks do not nest: lock() or tryLock()
    // by the holder ends the process (see Mutex).
    virtual bool tryLock();
    virtual void lock();
    virtual void unlock();
    virtual bool isRunning() const;
    virtual bool isStopping() const;
    // The native handle while the thread runs, 0 otherwise.
    virtual unsigned long id() const;
    virtual unsigned long handle() const;

    static void sleep(unsigned long ms);
    static void uSleep(unsigned long long us);
    static int yield();

private:
    void body();

    std::unique_ptr<std::thread> fThread;
    Mutex fMutex;
    std::atomic<bool> fStopRequest{false};
    std::atomic<bool> fRunning{false};
};

}  // namespace qel
