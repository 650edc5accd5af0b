#pragma once

#include <cstdint>
#include <optional>

#include "model/device.h"

namespace tarvello {

// The shutdown order the engine last gave one UPS at a zero, for as long as
// it can still switch the UPS off. A cancel then comes too late, also after
// the zero's hold: the UPS counts its delay down on its own.
//
// The order has acted or is gone once a reading taken after it showed the
// UPS's shutdown timer running and a later one shows it stopped. The readings
// of a cycle are taken before its orders, so the caller hands in each reading
// before the orders of its cycle: the timer that reading shows was set before
// the order, and does not count. A UPS whose readings never show the timer is
// given the order's delay on the monotonic clock instead.
class StandingOrder {
public:
    // The UPS took an order to shut down after `delaySeconds`, at
    // `monotonicMs` on the clock that is never set; it replaces any earlier.
    void given(uint32_t delaySeconds, int64_t monotonicMs);
    // A reading of the UPS, taken after the order; readings of a device that
    // is not connected tell nothing of its timer.
    void reading(const Device& device, int64_t monotonicMs);
    // Whether the order can still switch the UPS off at `monotonicMs`.
    bool stands(int64_t monotonicMs) const;

private:
    struct Order {
        int64_t givenAt;
        int64_t delayMs;
        bool timerSeen;
    };
    std::optional<Order> fOrder;
};

}  // namespace tarvello
