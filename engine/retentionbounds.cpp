/*
 * SteppedBound steps once for the bound and again REUSE_MS later to check that the bound moves
 * with the clock; while it does, later calls shift the told bound instead of stepping.
 * RetentionBounds keeps one SteppedBound for each history table.
 */
#include "engine/retentionbounds.h"

#include "qel/appguard.h"

namespace tarvello {

namespace {

std::optional<int64_t> usable(int64_t until)
{
    if (until <= 0)
        return std::nullopt;
    return until;
}

}  // namespace

std::optional<int64_t> SteppedBound::at(int64_t now, int64_t count)
{
    // Told at from 1000 with bound 500, a call at 61000 with the same count answers 60500 without
    // a step.
    if (fTold && fTold->count == count && now >= fTold->from && now - fTold->from < REUSE_MS)
        return usable(fTold->bound + (now - fTold->from));
    fTold.reset();
    int64_t bound = 0;
    try {
        bound = fStep(now, -count);
    } catch (...) {
        return std::nullopt;  // nothing is pruned from that table this time
    }
    try {
        if (fStep(now + REUSE_MS, -count) - bound == REUSE_MS)
            fTold = Told{now, count, bound};
    } catch (...) {
        // Told afresh at the next cycle.
    }
    return usable(bound);
}

RetentionBounds::Bounds RetentionBounds::at(int64_t now, const TelvaLogConfig& retention)
{
    return {fHour.at(now, retention.histHours), fDay.at(now, retention.histDays),
            fMonth.at(now, retention.histMonths), fEvent.at(now, retention.eventMonths)};
}

}  // namespace tarvello
