/*
 * Counts requests that found no privileged port free, and decides from their times when a shortage
 * begins and ends.
 */
#include "platform/client/portshortage.h"

namespace tarvello::clientlib {

bool PortShortage::missed(Clock::time_point now)
{
    fLastMiss = now;
    // Tests the count before this miss, so only the first miss of a shortage returns true.
    if (fMissed++ > 0)
        return false;
    fFirstMiss = now;
    return true;
}

std::optional<PortShortage::Ended> PortShortage::served(Clock::time_point now)
{
    if (fMissed == 0 || now - fLastMiss < fQuiet)
        return std::nullopt;
    const Ended ended{fMissed, fLastMiss - fFirstMiss};
    fMissed = 0;
    return ended;
}

}  // namespace tarvello::clientlib
