#pragma once

#include <cstdint>
#include <vector>

#include "model/device.h"
#include "model/logentry.h"

namespace tarvello {

// The event rows that one device's change from its previous reading to its
// current one calls for, in the order they are written. A bit rises when it
// is clear before and set now, and falls the other way round.
class EventDetector {
public:
    // The settle count of a device: the cycles it has stayed connected since
    // its connection came up, 0 to SETTLED.
    static constexpr int32_t SETTLED = 3;

    // Faults that rose, while the device is connected and not starting up.
    // A fan fault writes no row.
    static std::vector<LogEvent> failureEvents(const Device& previous, const Device& current);
    // Operation and status changes. Moves the device's settle count on,
    // which the engine keeps from cycle to cycle.
    static std::vector<LogEvent> statusEvents(const Device& previous, const Device& current, int32_t& settleCount);

    // The mains as a connected device tells of it: failed when the device
    // goes on battery, back when it leaves its battery. A device that drops
    // its connection tells nothing of the mains.
    enum class Mains { Unchanged, Failed, Returned };
    static Mains mainsChange(const Device& previous, const Device& current);
};

}  // namespace tarvello
