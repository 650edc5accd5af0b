#pragma once

#include "model/logentry.h"

// The event numbers the engine writes into EVENTLOG. They are a stored format
// that the service, the cloud connector and the notifier read: never renumber
// one. The numbers missing here are never written.
namespace tarvello::events {

constexpr LogEvent event(int32_t number)
{
    return static_cast<LogEvent>(number);
}

// A fault bit rose.
constexpr LogEvent FAIL_OVERTEMP = event(2);
constexpr LogEvent FAIL_INTERNAL = event(3);
constexpr LogEvent FAIL_END_BATTERY = event(4);
constexpr LogEvent FAIL_OVERLOAD = event(5);
constexpr LogEvent FAIL_SHORTCIRCUIT = event(6);
constexpr LogEvent FAIL_ABNORMAL_V_OUTPUT = event(7);
constexpr LogEvent FAIL_ABNORMAL_V_BATTERY = event(8);
constexpr LogEvent FAIL_INVERTER = event(9);
constexpr LogEvent FAIL_LO_V_INPUT = event(51);
constexpr LogEvent FAIL_HI_P_OUTPUT = event(52);
constexpr LogEvent FAIL_TIRISTOR = event(53);

// The device's operation changed.
constexpr LogEvent BATTERY_BEGAN = event(10);
constexpr LogEvent BATTERY_ENDED = event(11);  // battery or stand-by operation ended
constexpr LogEvent STAND_BY_BEGAN = event(12);
constexpr LogEvent STARTUP = event(15);
constexpr LogEvent CHECKUP = event(48);
constexpr LogEvent CONNECTION_SETTLED = event(31);

// A status bit rose.
constexpr LogEvent LO_F_INPUT = event(16);
constexpr LogEvent HI_F_INPUT = event(17);
constexpr LogEvent NO_SYNC_INPUT = event(19);
constexpr LogEvent LO_V_INPUT = event(21);
constexpr LogEvent HI_V_INPUT = event(22);
constexpr LogEvent NO_V_INPUT = event(24);
constexpr LogEvent LO_BATTERY = event(26);
constexpr LogEvent NOISE_INPUT = event(28);
constexpr LogEvent SHUTDOWN_TIMER_ACTIVE = event(30);
constexpr LogEvent INPUT_NORMAL = event(18);

// Shutdown countdowns: requests, and the zero of each cause.
constexpr LogEvent REMOTE_CONTROL_SHUTDOWN = event(33);
constexpr LogEvent END_AUTONOMY_ZERO = event(36);
constexpr LogEvent MANUAL_SHUTDOWN = event(37);
constexpr LogEvent LO_BATTERY_ZERO = event(38);
constexpr LogEvent FAILURE_ZERO = event(39);
constexpr LogEvent SCHEDULED_ZERO = event(40);
constexpr LogEvent DASKOR = event(42);
constexpr LogEvent SHUTDOWN_CANCELLED = event(50);

// Commands.
constexpr LogEvent COLOR_CHANGED = event(41);

}  // namespace tarvello::events
