#pragma once

#include <cstdint>
#include <optional>

namespace tarvello {

// Finds the steps of the wall clock (a time set by hand, NTP at boot) between
// two readings, as the difference between how far the wall clock and a
// monotonic clock advanced. Countdowns run on the wall clock, so the engine
// moves their starts by each step: a clock set ahead during an outage must not
// end a countdown at once, nor one set back stall it.
class ClockStepDetector {
public:
    // Drifts below this are the clocks' own and NTP's slewing, not steps.
    static constexpr int64_t MIN_STEP_MS = 1000;

    // The step since the last reading, in ms (negative: set back); 0 for none
    // and for the first reading.
    int64_t step(int64_t wallMs, int64_t monotonicMs);

private:
    struct Reading {
        int64_t wallMs;
        int64_t monotonicMs;
    };
    std::optional<Reading> fLast;
};

}  // namespace tarvello
