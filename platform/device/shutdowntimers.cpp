/*
 * Keeps, for each device id, the moment its shutdown timer ends on an injected millisecond clock:
 * ordered sets that moment, forget drops it, and left works out the whole seconds remaining from
 * the clock at each call.
 */
#include "shutdowntimers.h"

#include <time.h>

#include <utility>

#include "qel/appguard.h"

namespace tarvello::simulator {

int64_t ShutdownTimers::bootClockMs()
{
    timespec since{};
    clock_gettime(CLOCK_BOOTTIME, &since);
    return static_cast<int64_t>(since.tv_sec) * 1000 + since.tv_nsec / 1000000;
}

ShutdownTimers::ShutdownTimers(Clock clock) : fClock(std::move(clock)) {}

void ShutdownTimers::ordered(const std::string& id, int delaySeconds)
{
    fEnds[id] = fClock() + static_cast<int64_t>(delaySeconds) * 1000;
}

void ShutdownTimers::forget(const std::string& id)
{
    fEnds.erase(id);
}

std::optional<int> ShutdownTimers::left(const std::string& id) const
{
    const auto end = fEnds.find(id);
    if (end == fEnds.end())
        return std::nullopt;
    const int64_t leftMs = end->second - fClock();
    // Rounded up: 1500 ms left gives 2 and 1 ms gives 1, while an end reached or passed gives 0
    // instead of a negative count.
    return leftMs <= 0 ? 0 : static_cast<int>((leftMs + 999) / 1000);
}

std::vector<std::string> ShutdownTimers::devices() const
{
    std::vector<std::string> ids;
    for (const auto& entry : fEnds)
        ids.push_back(entry.first);
    return ids;
}

}  // namespace tarvello::simulator
