#pragma once

#include <cstdint>

namespace tarvello {

// The engine's clocks. The wall clock gives the time of each reading, the
// stamps of history and event rows, the bounds of the history retention and
// the ticks of the shutdown countdowns; the monotonic one tells when the wall
// clock was set. Tests put clocks of their own in their place to run days of
// cycles in seconds.
class EngineClock {
public:
    virtual ~EngineClock();
    // Milliseconds since the epoch.
    virtual int64_t now() const;
    // Milliseconds since boot, suspended time included; never set.
    virtual int64_t monotonic() const;
};

}  // namespace tarvello
