/*
 * Turns a countdown that reached zero into the event row to log and the UPS orders, listed in the
 * order the driver is to send them. zeroEvent picks the row by cause. shutdownPlan then applies
 * the policy, any earlier order that still stands, and, for a scheduled shutdown, the wake-up
 * delay from the schedule rules.
 */
#include "engine/shutdownorders.h"

#include "engine/engineevents.h"
#include "engine/schedulerules.h"
#include "qel/appguard.h"

namespace tarvello {

namespace {

// Seconds from the night-off order to the night-off.
constexpr long NIGHT_OFF_DELAY = 5;

LogEvent zeroEvent(ShutdownCause cause)
{
    switch (cause) {
    case ShutdownCause::Manual:
        return events::MANUAL_SHUTDOWN;
    case ShutdownCause::EndAutonomy:
        return events::END_AUTONOMY_ZERO;
    case ShutdownCause::LoBattery:
        return events::LO_BATTERY_ZERO;
    case ShutdownCause::Failure:
        return events::FAILURE_ZERO;
    case ShutdownCause::Scheduled:
        return events::SCHEDULED_ZERO;
    case ShutdownCause::Daskor:
    case ShutdownCause::None:  // never decides: no countdown has it
        break;
    }
    // Daskor and None both fall through to the Daskor row.
    return events::DASKOR;
}

}  // namespace

ShutdownPlan shutdownPlan(ShutdownCause cause, const ShutdownContext& device)
{
    ShutdownPlan plan{{}, zeroEvent(cause)};
    const DeviceShutCfg& policy = device.policy;
    if (policy.devShutEnabled == 0 || cause == ShutdownCause::Daskor || cause == ShutdownCause::None)
        return plan;
    if (device.earlierOrderStands) {
        plan.withheld = true;
        return plan;
    }
    const DeviceSchedule& schedule = device.schedule;
    // A utcOn of 0 gives no on time, so no night-off or wake-up is ordered. Otherwise both precede
    // the shutdown in the list.
    if (cause == ShutdownCause::Scheduled && schedule.utcOn != 0) {
        const int64_t nowSeconds = device.nowMs / 1000;
        plan.orders.push_back({DriverOrder::Kind::NightOff, NIGHT_OFF_DELAY, false, 0});
        plan.orders.push_back({DriverOrder::Kind::WakeUp,
                               static_cast<long>(schedule::wakeUpDelay(schedule, nowSeconds)), device.noVInput, 0});
    }
    const bool staysOff = cause == ShutdownCause::Manual || cause == ShutdownCause::Scheduled;
    // The stand-by keep time goes only to a UPS that has stand-by; any other gets 0.
    const unsigned int standBy = device.hasStandBy ? policy.devStandByKeep : 0;
    plan.orders.push_back({DriverOrder::Kind::Shutdown, static_cast<long>(policy.devShutTimer), staysOff, standBy});
    return plan;
}

}  // namespace tarvello
