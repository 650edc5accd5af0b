#pragma once

#include <cstdint>
#include <vector>

#include "model/countdown.h"
#include "model/devicesettings.h"
#include "model/logentry.h"

namespace tarvello {

// One order to a UPS through the driver.
struct DriverOrder {
    enum class Kind { NightOff, WakeUp, Shutdown };

    Kind kind;
    // Night-off: its delay; wake-up: the seconds until it; shutdown: the
    // policy's delay, which the driver passes on to the UPS.
    long delay;
    // Wake-up: whether the input is missing; shutdown: set for a manual or
    // scheduled shutdown, clear for a protective one. What the UPS makes of
    // it is the driver's business.
    bool flag;
    unsigned int standBy;
};

// What the engine does when a countdown of `cause` reaches zero: the orders
// to the UPS, in order, and the event row that records them.
struct ShutdownPlan {
    std::vector<DriverOrder> orders;
    LogEvent event;
    // The zero would order the UPS off, and orders nothing: the UPS holds the
    // shutdown ordered at an earlier zero.
    bool withheld = false;
};

// What a device needs for its plan besides the cause.
struct ShutdownContext {
    DeviceShutCfg policy;
    DeviceSchedule schedule;
    bool hasStandBy = false;
    bool noVInput = false;
    int64_t nowMs = 0;
    // The shutdown ordered at an earlier zero can still switch the UPS off.
    bool earlierOrderStands = false;
};

// Orders come only when the policy lets the engine shut the UPS down; the row
// is written either way. A Daskor countdown orders nothing: the UPS runs its
// own timed function. A scheduled shutdown first programs the night-off and
// the wake-up, when the schedule knows when to power on again. While the
// shutdown ordered at an earlier zero stands, nothing is ordered: a second
// order would restart the UPS's delay and could change whether it stays off,
// so the first stands as it was given, night-off and wake-up included.
ShutdownPlan shutdownPlan(ShutdownCause cause, const ShutdownContext& device);

}  // namespace tarvello
