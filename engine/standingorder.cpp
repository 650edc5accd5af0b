#include "engine/standingorder.h"

#include "qel/appguard.h"

namespace tarvello {

void StandingOrder::given(uint32_t delaySeconds, int64_t monotonicMs)
{
    fOrder = Order{monotonicMs, static_cast<int64_t>(delaySeconds) * 1000, false};
}

void StandingOrder::reading(const Device& device, int64_t monotonicMs)
{
    if (!fOrder || !device.flags.connected)
        return;
    if (device.flags.shutdownTimerActive)
        fOrder->timerSeen = true;
    else if (fOrder->timerSeen || !stands(monotonicMs))
        fOrder.reset();
}

bool StandingOrder::stands(int64_t monotonicMs) const
{
    if (!fOrder)
        return false;
    // Once seen, the UPS's own timer tells: its delay may be in a unit of
    // the driver's other than seconds.
    return fOrder->timerSeen || monotonicMs - fOrder->givenAt < fOrder->delayMs;
}

}  // namespace tarvello
