#pragma once

#include <cstdint>

namespace tarvello {

// The engine's wall clock: the time of each reading, the stamps of history
// and event rows, and the bounds of the history retention. Tests put a clock
// of their own in its place to run days of cycles in seconds.
class EngineClock {
public:
    virtual ~EngineClock();
    // Milliseconds since the epoch.
    virtual int64_t now() const;
};

}  // namespace tarvello
