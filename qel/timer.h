#pragma once

#include <semaphore.h>

#include <atomic>
#include <cstdint>

#include "qel/object.h"
#include "qel/thread.h"

namespace qel {

// Calls onTimer() periodically on a thread of its own: the first call one
// interval after start(), each further one an interval after the previous
// call returned. Time is measured on a monotonic clock, so setting the wall
// clock never stalls or hurries a timer. An exception from onTimer() is
// dropped and the timer goes on. A subclass calls stop() in its destructor,
// so that no call reaches it while it is being destroyed.
class Timer : public Object {
public:
    // Runs the tick loop; sleeps until the next call is due, a stop is
    // requested or the interval changes.
    class TimerThread : public Thread {
    public:
        explicit TimerThread(Timer* timer);
        ~TimerThread() override;
        void run(Thread& thread) override;
        void stopRequest() override;
        // Makes the loop look at the interval again.
        void wake();

    private:
        Timer* const fTimer;
        // Posted by wake(); a post the loop has not waited for yet ends its
        // next wait at once, so none is lost. A semaphore rather than a
        // condition variable: its wait that times out returns without a
        // further system call, where a condition variable takes its mutex
        // back marked as contended, and its release then calls the kernel,
        // once for every tick of every timer.
        sem_t fWake;
    };

    Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer() override;

    virtual void onTimer(Timer& timer) = 0;
    virtual void start(unsigned long ms);
    virtual void start();
    // Ends the loop at once, or after the call in progress returns.
    virtual void stop();
    // Applies to the wait in progress too.
    virtual void setInterval(unsigned long ms);
    virtual bool isRunning() const;
    virtual bool isStopping() const;
    virtual uint64_t interval() const;
    virtual const Thread& thread() const;
    virtual Thread& thread();

protected:
    explicit Timer(bool oneShot);

private:
    std::atomic<uint64_t> fInterval{0};
    TimerThread fThread;
    const bool fOneShot;
};

// Calls onTimer() once, one interval after start(); stop() and start() arm it
// again.
class OneShotTimer : public Timer {
public:
    OneShotTimer();
};

}  // namespace qel
