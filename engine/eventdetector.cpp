/*
 * Turns one device's previous and current readings into the event numbers to write. Tables pair a
 * bit reader with its event, and `rises` and `falls` compare one bit across the two readings.
 * `failureEvents` scans the fault table. `statusEvents` gives battery and stand-by starts, then
 * the status table, then the settle event, then the ends of battery, stand-by and input faults, in
 * that order. `mainsChange` looks only at the connection and the battery bit.
 */
#include "engine/eventdetector.h"

#include <algorithm>

#include "engine/engineevents.h"
#include "qel/appguard.h"

namespace tarvello {

namespace {

// One bit of a set, read through a function: bit fields have no member
// pointers.
template <class Bits>
using BitReader = bool (*)(const Bits&);

template <class Bits>
struct BitEvent {
    BitReader<Bits> isSet;
    LogEvent event;
};

// A lambda without captures converts to a plain function pointer, which is what lets `BitReader`
// hold it.
#define TAV_BIT(Bits, member) [](const Bits& bits) -> bool { return bits.member; }

const BitEvent<DeviceFailFlags> FAILURE_EVENTS[] = {
    {TAV_BIT(DeviceFailFlags, overtemp), events::FAIL_OVERTEMP},
    {TAV_BIT(DeviceFailFlags, internal), events::FAIL_INTERNAL},
    {TAV_BIT(DeviceFailFlags, endBattery), events::FAIL_END_BATTERY},
    {TAV_BIT(DeviceFailFlags, overload), events::FAIL_OVERLOAD},
    {TAV_BIT(DeviceFailFlags, shortcircuit), events::FAIL_SHORTCIRCUIT},
    {TAV_BIT(DeviceFailFlags, abnormalVOutput), events::FAIL_ABNORMAL_V_OUTPUT},
    {TAV_BIT(DeviceFailFlags, abnormalVBattery), events::FAIL_ABNORMAL_V_BATTERY},
    {TAV_BIT(DeviceFailFlags, inverter), events::FAIL_INVERTER},
    {TAV_BIT(DeviceFailFlags, loVInput), events::FAIL_LO_V_INPUT},
    {TAV_BIT(DeviceFailFlags, hiPOutput), events::FAIL_HI_P_OUTPUT},
    {TAV_BIT(DeviceFailFlags, tiristor), events::FAIL_TIRISTOR},
};

// The battery and stand-by bits are not in this table: `statusEvents` handles them before the loop
// with rules of their own.
const BitEvent<DeviceFlags> STATUS_EVENTS[] = {
    {TAV_BIT(DeviceFlags, opStartup), events::STARTUP},
    {TAV_BIT(DeviceFlags, loFInput), events::LO_F_INPUT},
    {TAV_BIT(DeviceFlags, hiFInput), events::HI_F_INPUT},
    {TAV_BIT(DeviceFlags, noSyncInput), events::NO_SYNC_INPUT},
    {TAV_BIT(DeviceFlags, loVInput), events::LO_V_INPUT},
    {TAV_BIT(DeviceFlags, hiVInput), events::HI_V_INPUT},
    {TAV_BIT(DeviceFlags, noVInput), events::NO_V_INPUT},
    {TAV_BIT(DeviceFlags, loBattery), events::LO_BATTERY},
    {TAV_BIT(DeviceFlags, noiseInput), events::NOISE_INPUT},
    {TAV_BIT(DeviceFlags, shutdownTimerActive), events::SHUTDOWN_TIMER_ACTIVE},
    {TAV_BIT(DeviceFlags, opCheckup), events::CHECKUP},
};

// The input faults whose end is the input's return to normal.
const BitReader<DeviceFlags> INPUT_FAULTS[] = {
    TAV_BIT(DeviceFlags, loVInput),   TAV_BIT(DeviceFlags, hiVInput), TAV_BIT(DeviceFlags, noVInput),
    TAV_BIT(DeviceFlags, loFInput),   TAV_BIT(DeviceFlags, hiFInput), TAV_BIT(DeviceFlags, noSyncInput),
    TAV_BIT(DeviceFlags, noiseInput),
};

#undef TAV_BIT

template <class Bits>
bool rises(BitReader<Bits> bit, const Bits& previous, const Bits& current)
{
    // A bit that stays set gives nothing, so each rise is reported once, on the cycle it happens.
    return !bit(previous) && bit(current);
}

template <class Bits>
bool falls(BitReader<Bits> bit, const Bits& previous, const Bits& current)
{
    return bit(previous) && !bit(current);
}

}  // namespace

std::vector<LogEvent> EventDetector::failureEvents(const Device& previous, const Device& current)
{
    std::vector<LogEvent> found;
    // A fault that rises while the device is starting up and stays set is never reported: on later
    // cycles it was already set in the previous reading.
    if (!current.flags.connected || current.flags.opStartup)
        return found;
    for (const auto& [isSet, event] : FAILURE_EVENTS) {
        if (rises(isSet, previous.fail, current.fail))
            found.push_back(event);
    }
    return found;
}

std::vector<LogEvent> EventDetector::statusEvents(const Device& previous, const Device& current, int32_t& settleCount)
{
    const DeviceFlags& was = previous.flags;
    const DeviceFlags& is = current.flags;
    std::vector<LogEvent> found;

    // A device that reconnects starts its count again from 0. The count moves on only when both
    // readings are connected, so this cycle does not count.
    if (!was.connected && is.connected)
        settleCount = 0;

    // Battery and stand-by together are stand-by.
    if (!was.opBattery && is.opBattery && !is.opStandBy)
        found.push_back(events::BATTERY_BEGAN);
    if (!was.opStandBy && is.opStandBy)
        found.push_back(events::STAND_BY_BEGAN);

    for (const auto& [isSet, event] : STATUS_EVENTS) {
        if (rises(isSet, was, is))
            found.push_back(event);
    }

    // Connected at cycle 0 (count 0), then connected at cycles 1, 2 and 3 gives counts 1, 2 and 3,
    // and CONNECTION_SETTLED comes at cycle 3. After that the count stays at SETTLED and gives
    // nothing until the next reconnection.
    if (was.connected && is.connected && settleCount < SETTLED) {
        ++settleCount;
        if (settleCount == SETTLED)
            found.push_back(events::CONNECTION_SETTLED);
    }

    // Mains back on a device that runs normally, or the end of stand-by. A
    // device leaving both at once gets one row: the table keeps one row per
    // device, second and event.
    const bool batteryEnded = was.opBattery && !is.opBattery && !is.opStandBy && is.connected && !is.opStartup &&
                              !is.opCheckup && !is.opWarning;
    // Unlike the battery end, this needs no connection or running-state check.
    const bool standByEnded = was.opStandBy && !is.opStandBy;
    if (batteryEnded || standByEnded)
        found.push_back(events::BATTERY_ENDED);

    const auto fell = [&](BitReader<DeviceFlags> bit) { return falls(bit, was, is); };
    const auto stillSet = [&](BitReader<DeviceFlags> bit) { return bit(is); };
    // With loVInput and noVInput both set, loVInput falling alone gives nothing because noVInput
    // is still set. INPUT_NORMAL comes on the cycle the last one falls.
    if (std::any_of(std::begin(INPUT_FAULTS), std::end(INPUT_FAULTS), fell) && !is.opStandBy &&
        std::none_of(std::begin(INPUT_FAULTS), std::end(INPUT_FAULTS), stillSet) && is.connected)
        found.push_back(events::INPUT_NORMAL);
    return found;
}

EventDetector::Mains EventDetector::mainsChange(const Device& previous, const Device& current)
{
    const DeviceFlags& was = previous.flags;
    const DeviceFlags& is = current.flags;
    // A disconnected reading, or a battery bit that did not change, tells nothing.
    if (!is.connected || was.opBattery == is.opBattery)
        return Mains::Unchanged;
    return is.opBattery ? Mains::Failed : Mains::Returned;
}

}  // namespace tarvello
