// What an idle timer costs: how often its thread wakes while nothing is due,
// and how long stop() takes to end the wait.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "qel/timer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned long kIntervalMs = 3000;
constexpr std::chrono::milliseconds kIdleSpan(2000);
// Lets the new thread reach its first wait, so only idle wake-ups count.
constexpr std::chrono::milliseconds kSettle(100);

class IdleTimer : public qel::Timer {
public:
    ~IdleTimer() override { stop(); }
    void onTimer(qel::Timer&) override {}
};

std::set<std::string> threadIds()
{
    std::set<std::string> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] != '.')
                ids.insert(entry->d_name);
        }
        closedir(tasks);
    }
    return ids;
}

// Each voluntary switch is one sleep of the thread, so one wake-up; -1 when
// the thread is gone.
long voluntarySwitches(const std::string& tid)
{
    std::ifstream status("/proc/self/task/" + tid + "/status");
    const std::string key = "voluntary_ctxt_switches:";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + key.size(), nullptr, 10);
    }
    return -1;
}

// The one thread that exists now and did not in before.
std::string newThreadId(const std::set<std::string>& before)
{
    std::string found;
    for (const std::string& id : threadIds()) {
        if (!before.count(id)) {
            if (!found.empty())
                return {};
            found = id;
        }
    }
    return found;
}

void BM_IdleTimerWakeups(benchmark::State& state)
{
    for (auto _ : state) {
        IdleTimer timer;
        const std::set<std::string> before = threadIds();
        timer.start(kIntervalMs);
        const std::string tid = newThreadId(before);
        if (tid.empty()) {
            state.SkipWithError("cannot tell the timer's thread");
            break;
        }
        std::this_thread::sleep_for(kSettle);
        const long first = voluntarySwitches(tid);
        std::this_thread::sleep_for(kIdleSpan);
        const long last = voluntarySwitches(tid);
        const Clock::time_point stopping = Clock::now();
        timer.stop();
        const double stopMs = std::chrono::duration<double, std::milli>(Clock::now() - stopping).count();
        if (first < 0 || last < 0) {
            state.SkipWithError("cannot read the timer thread's status");
            break;
        }
        const double seconds = std::chrono::duration<double>(kIdleSpan).count();
        state.counters["wakeups/s"] = static_cast<double>(last - first) / seconds;
        state.counters["stop_ms"] = stopMs;
    }
}

BENCHMARK(BM_IdleTimerWakeups)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
