/*
 * Turns the difference between two snapshots of a device into numeric event codes, and keeps each
 * device's last ten events in its DeviceEventApp. cloudEvents asks TelvaFlagsComparator for the
 * status bits that turned on or off and the faults that turned on. It then walks fixed rule tables
 * in order. CloudEventLog::record applies those codes to a device's history, newest in slot 1. It
 * also marks the device as changed for takeChanged and marks the log as pending.
 */
#include "cloud/cloudevents.h"

#include <array>

#include "model/telvadata.h"
#include "qel/appguard.h"
#include "qel/datetime.h"

namespace tarvello {

namespace {

using StatusBit = bool (*)(const DeviceFlags&);
using FaultBit = bool (*)(const DeviceFailFlags&);

// Each macro makes a capture-free lambda that reads one named bit. Such a lambda converts to a
// plain function pointer, so the tables can stay constexpr.
#define TAV_STATUS(bit) [](const DeviceFlags& flags) -> bool { return flags.bit; }
#define TAV_FAULT(bit) [](const DeviceFailFlags& fail) -> bool { return fail.bit; }

// The two codes that also reset the history's state marks.
constexpr LogEvent BACK_TO_NORMAL{11};
constexpr LogEvent END_OF_BATTERY{4};

// What the current snapshot must show for a status event to count.
enum class Needs { Active, Connected };

struct StatusRule {
    int code;
    StatusBit bit;
    Needs needs;
};

struct FaultRule {
    int code;
    FaultBit bit;
};

// Status bits turning on, in recording order.
constexpr StatusRule STATUS_ON[] = {
    {14, TAV_STATUS(opWarning), Needs::Active},
    {15, TAV_STATUS(opStartup), Needs::Connected},
    {12, TAV_STATUS(opStandBy), Needs::Active},
    {10, TAV_STATUS(opBattery), Needs::Active},
    {16, TAV_STATUS(loFInput), Needs::Active},
    {17, TAV_STATUS(hiFInput), Needs::Active},
    {21, TAV_STATUS(loVInput), Needs::Active},
    {22, TAV_STATUS(hiVInput), Needs::Active},
    {24, TAV_STATUS(noVInput), Needs::Active},
    {19, TAV_STATUS(noSyncInput), Needs::Active},
    {26, TAV_STATUS(loBattery), Needs::Active},
    {28, TAV_STATUS(noiseInput), Needs::Active},
    {33, TAV_STATUS(remoteControlActive), Needs::Active},
    {30, TAV_STATUS(shutdownTimerActive), Needs::Active},
};

// Faults turning on, in recording order; every one needs an active device.
constexpr FaultRule FAULT_ON[] = {
    {2, TAV_FAULT(overtemp)},
    {3, TAV_FAULT(internal)},
    {4, TAV_FAULT(endBattery)},
    {5, TAV_FAULT(overload)},
    {6, TAV_FAULT(shortcircuit)},
    {7, TAV_FAULT(abnormalVOutput)},
    {8, TAV_FAULT(abnormalVBattery)},
    {9, TAV_FAULT(inverter)},
    {21, TAV_FAULT(loVInput)},
    {56, TAV_FAULT(hiPOutput)},
    {53, TAV_FAULT(tiristor)},
    {49, TAV_FAULT(fan)},
};

// Any operating mode ending may mean normal operation (code 11), once no
// abnormal mode is left.
constexpr std::array<StatusBit, 5> OPERATING_MODES = {TAV_STATUS(opStartup), TAV_STATUS(opBattery),
                                                      TAV_STATUS(opStandBy), TAV_STATUS(opCheckup),
                                                      TAV_STATUS(opWarning)};
constexpr std::array<StatusBit, 4> ABNORMAL_MODES = {TAV_STATUS(opBattery), TAV_STATUS(opCheckup),
                                                     TAV_STATUS(opStandBy), TAV_STATUS(opWarning)};
// Any input fault ending may mean a good input again (code 18), once none is
// left.
constexpr std::array<StatusBit, 5> INPUT_FAULTS = {TAV_STATUS(loFInput), TAV_STATUS(hiFInput),
                                                   TAV_STATUS(loVInput), TAV_STATUS(hiVInput),
                                                   TAV_STATUS(noVInput)};
constexpr int INPUT_GOOD = 18;

#undef TAV_FAULT
#undef TAV_STATUS

// Takes the array size as a template parameter because the mode and input lists differ in length.
template <size_t N>
bool anyOf(const DeviceFlags& flags, const std::array<StatusBit, N>& bits)
{
    for (StatusBit bit : bits) {
        if (bit(flags))
            return true;
    }
    return false;
}

}  // namespace

std::vector<LogEvent> cloudEvents(const Device& previous, const Device& current)
{
    TelvaFlagsComparator changes;
    changes.update(previous, current);
    const DeviceFlags on = changes.getFlagsOn();
    const DeviceFlags off = changes.getFlagsOff();
    const DeviceFailFlags faultsOn = changes.getFailOn();
    const DeviceFlags& now = current.flags;
    // A connected device that is still starting up is not active. The only rule that can fire then
    // is the startup rule, which needs just a connection.
    const bool active = now.connected && !now.opStartup;

    std::vector<LogEvent> events;
    for (const StatusRule& rule : STATUS_ON) {
        const bool counts = rule.needs == Needs::Active ? active : static_cast<bool>(now.connected);
        if (counts && rule.bit(on))
            events.push_back(LogEvent{rule.code});
    }
    // For example, opBattery turns off while no battery, checkup, standby or warning mode is on
    // now, which gives 11. opStartup ending also counts, since it is in OPERATING_MODES but not in
    // ABNORMAL_MODES.
    if (active && anyOf(off, OPERATING_MODES) && !anyOf(now, ABNORMAL_MODES))
        events.push_back(BACK_TO_NORMAL);
    // Code 18 needs an input fault to have ended, none to be left now, and the device not to be in
    // standby.
    if (active && !now.opStandBy && anyOf(off, INPUT_FAULTS) && !anyOf(now, INPUT_FAULTS))
        events.push_back(LogEvent{INPUT_GOOD});
    if (active) {
        for (const FaultRule& rule : FAULT_ON) {
            if (rule.bit(faultsOn))
                events.push_back(LogEvent{rule.code});
        }
    }
    return events;
}

DeviceEventApp& CloudEventLog::history(const std::string& id)
{
    return fHistories[id];
}

void CloudEventLog::replace(const std::string& id, const DeviceEventApp& history)
{
    fHistories[id] = history;
}

void CloudEventLog::record(const std::string& id, const Device& previous, const Device& current)
{
    DeviceEventApp& app = history(id);
    // A link change restarts linkCount and records whether the link is now down.
    if (previous.flags.connected != current.flags.connected) {
        app.linkCount = 0;
        app.linkDown = !current.flags.connected;
    }
    for (const LogEvent code : cloudEvents(previous, current)) {
        // Codes 11 and 4 put the state marks back to their start: value 1000, count 0, flag off.
        if (code == BACK_TO_NORMAL || code == END_OF_BATTERY) {
            app.stateValue = 1000;
            app.stateCount = 0;
            app.stateFlag = false;
        }
        holdNewEvent(id, code);
    }
}

void CloudEventLog::holdNewEvent(const std::string& id, LogEvent code)
{
    DeviceEventApp& app = history(id);
    app.id = id;
#define TAV_SHIFT_PAIR(newer, older)     \
    app.dateEvent##older = app.dateEvent##newer; \
    app.idEvent##older = app.idEvent##newer;
    // Shifts from the oldest pair downward, so each slot is copied before it is overwritten; the
    // tenth pair's old contents are lost.
    TAV_SHIFT_PAIR(9, 10)
    TAV_SHIFT_PAIR(8, 9)
    TAV_SHIFT_PAIR(7, 8)
    TAV_SHIFT_PAIR(6, 7)
    TAV_SHIFT_PAIR(5, 6)
    TAV_SHIFT_PAIR(4, 5)
    TAV_SHIFT_PAIR(3, 4)
    TAV_SHIFT_PAIR(2, 3)
    TAV_SHIFT_PAIR(1, 2)
#undef TAV_SHIFT_PAIR
    app.dateEvent1 = static_cast<uint32_t>(qel::DateTime::now() / 1000);
    app.idEvent1 = static_cast<uint32_t>(code);
    // Slot 1 has just taken the code, with qel::DateTime::now() divided by 1000 and cut to 32
    // bits. fChanged marks one device for takeChanged, and fPending marks the whole log.
    fChanged[id] = true;
    fPending = true;
}

bool CloudEventLog::takeChanged(const std::string& id)
{
    // operator[] adds an unmarked entry for an unknown id, so the call returns false for that id.
    bool& changed = fChanged[id];
    const bool was = changed;
    changed = false;
    return was;
}

}  // namespace tarvello
