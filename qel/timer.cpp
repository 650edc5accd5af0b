#include "qel/timer.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "qel/appguard.h"

namespace qel {

namespace {

using Clock = std::chrono::steady_clock;

// A zero interval still pauses between calls, so the loop never spins; an
// interval of centuries is capped so the deadline cannot overflow.
constexpr uint64_t kShortestWaitMs = 1;
constexpr uint64_t kLongestWaitMs = 100ULL * 366 * 24 * 3600 * 1000;

Clock::time_point dueAfter(Clock::time_point start, uint64_t ms)
{
    return start + std::chrono::milliseconds(std::clamp(ms, kShortestWaitMs, kLongestWaitMs));
}

// Sleeps until `due`, a post of `wake` or a signal, whichever comes first.
// steady_clock is CLOCK_MONOTONIC.
void waitUntil(sem_t& wake, Clock::time_point due)
{
    const auto sinceEpoch = due.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch);
    const timespec deadline{static_cast<time_t>(seconds.count()),
                            static_cast<long>(std::chrono::nanoseconds(sinceEpoch - seconds).count())};
    sem_clockwait(&wake, CLOCK_MONOTONIC, &deadline);
}

}  // namespace

Timer::TimerThread::TimerThread(Timer* timer) : fTimer(timer)
{
    sem_init(&fWake, 0, 0);
}

// The timer that holds this thread has stopped it in its own destructor.
Timer::TimerThread::~TimerThread()
{
    sem_destroy(&fWake);
}

void Timer::TimerThread::run(Thread&)
{
    Clock::time_point lastCall = Clock::now();
    for (;;) {
        while (!isStopping()) {
            const Clock::time_point due = dueAfter(lastCall, fTimer->interval());
            if (Clock::now() >= due) {
                break;
            }
            waitUntil(fWake, due);
        }
        if (isStopping()) {
            return;
        }
        try {
            fTimer->onTimer(*fTimer);
        } catch (...) {
        }
        if (fTimer->fOneShot) {
            return;
        }
        lastCall = Clock::now();
    }
}

void Timer::TimerThread::stopRequest()
{
    Thread::stopRequest();
    wake();
}

void Timer::TimerThread::wake()
{
    sem_post(&fWake);
}

Timer::Timer() : Timer(false) {}

Timer::Timer(bool oneShot) : fThread(this), fOneShot(oneShot) {}

Timer::~Timer()
{
    stop();
}

void Timer::start(unsigned long ms)
{
    setInterval(ms);
    start();
}

void Timer::start()
{
    fThread.start();
}

void Timer::stop()
{
    fThread.stop();
}

void Timer::setInterval(unsigned long ms)
{
    fInterval = ms;
    fThread.wake();
}

bool Timer::isRunning() const
{
    return fThread.isRunning();
}

bool Timer::isStopping() const
{
    return fThread.isStopping();
}

uint64_t Timer::interval() const
{
    return fInterval;
}

const Thread& Timer::thread() const
{
    return fThread;
}

Thread& Timer::thread()
{
    return fThread;
}

OneShotTimer::OneShotTimer() : Timer(true) {}

}  // namespace qel
