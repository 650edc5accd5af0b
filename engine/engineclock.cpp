#include "engine/engineclock.h"

#include <time.h>

#include "qel/appguard.h"
#include "qel/datetime.h"

namespace tarvello {

EngineClock::~EngineClock() = default;

int64_t EngineClock::now() const
{
    return qel::DateTime::now();
}

int64_t EngineClock::monotonic() const
{
    // The boot clock goes on while the computer sleeps, as the UPS's battery
    // and the wall clock do.
    timespec since{};
    clock_gettime(CLOCK_BOOTTIME, &since);
    return static_cast<int64_t>(since.tv_sec) * 1000 + since.tv_nsec / 1000000;
}

}  // namespace tarvello
