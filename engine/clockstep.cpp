/*
 * Compares wall-clock and monotonic advances between successive readings to report wall-clock
 * jumps.
 */
#include "engine/clockstep.h"

#include "qel/appguard.h"

namespace tarvello {

int64_t ClockStepDetector::step(int64_t wallMs, int64_t monotonicMs)
{
    int64_t found = 0;
    if (fLast) {
        // Readings of (10000, 5000) and then (73000, 6000) give 63000 - 1000 = 62000.
        const int64_t drift = (wallMs - fLast->wallMs) - (monotonicMs - fLast->monotonicMs);
        if (drift >= MIN_STEP_MS || drift <= -MIN_STEP_MS)
            found = drift;
    }
    fLast = Reading{wallMs, monotonicMs};
    return found;
}

}  // namespace tarvello
