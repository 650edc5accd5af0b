/*
 * Builds the text, clear and JSON forms of the per-device snapshot record, the computer record and
 * the flag comparator. Computer's five text members sit in one table of keys and member pointers.
 * toString, clear, empty, fromJson and toJson all walk it, so its order is the print order.
 * TelvaFlagsComparator::update expands the device bit lists through local macros, recording for
 * each listed fail and status bit whether it turned on or off between two Device snapshots.
 */
#include "model/telvadata.h"

#include "model/jsonfield.h"
#include "qel/appguard.h"

namespace tarvello {

TAV_RECORD_COPYABLE(TelvaData)

std::string TelvaData::toString() const
{
    // The countdowns' own texts end in a line feed (the counter's also begins
    // with one), so their lines break before the "},".
    const std::pair<const char*, const qel::Object*> members[] = {
        {"actualState", &actualState},           {"oldState", &oldState},
        {"config", &config},                     {"shutCfg", &shutCfg},
        {"actualRegressive", &actualRegressive}, {"oldRegressive", &oldRegressive},
        {"regressiveCounter", &regressiveCounter},
    };
    std::string text;
    for (const auto& [label, member] : members) {
        // Each member's own text is wrapped in braces and followed by a comma and a line feed.
        text += std::string(label) + ": {" + member->toStr() + "},\n";
    }
    // The last line has no trailing comma. It prints -1 when no remote-control wait is running.
    return text + "remoteCtrlTimer = " + std::to_string(remoteCtrlTimer);
}

void TelvaData::clear()
{
    actualState.clear();
    oldState.clear();
    config.clear();
    shutCfg.clear();
    regressiveCounter.reset();
    actualRegressive.reset();
    oldRegressive.reset();
    // NO_REMOTE_WAIT (-1) marks that no remote-control request is being waited on.
    remoteCtrlTimer = NO_REMOTE_WAIT;
}

namespace {
// The texts of a computer, by their JSON keys, in member order.
const std::pair<const char*, std::string Computer::*> COMPUTER_TEXTS[] = {
    {"monVersion", &Computer::monVersion}, {"apiVersion", &Computer::apiVersion},
    {"osVersion", &Computer::osVersion},   {"hostname", &Computer::hostname},
    {"ip", &Computer::ip},
};

const char* const UNKNOWN = "<unknown>";

// Zero stands for unknown, so a real port or upTime of 0 also prints "<unknown>".
std::string knownNumber(long long number)
{
    return number != 0 ? std::to_string(number) : UNKNOWN;
}
}  // namespace

TAV_RECORD_COPYABLE(Computer)

std::string Computer::toString() const
{
    std::string text;
    for (const auto& [key, member] : COMPUTER_TEXTS) {
        const std::string& value = this->*member;
        // Every text field is followed by a comma, for example "hostname=<unknown>," for an empty
        // hostname.
        text += std::string(key) + "=" + (value.empty() ? UNKNOWN : value) + ",";
    }
    return text + "port=" + knownNumber(port) + ",upTime=" + knownNumber(upTime);
}

void Computer::clear()
{
    for (const auto& [key, member] : COMPUTER_TEXTS) {
        (this->*member).clear();
    }
    port = 0;
    upTime = 0;
}

// True only when all five texts are empty and both numbers are zero, which is exactly when toJson
// writes no key.
bool Computer::empty() const
{
    for (const auto& [key, member] : COMPUTER_TEXTS) {
        if (!(this->*member).empty()) {
            return false;
        }
    }
    return port == 0 && upTime == 0;
}

Computer& Computer::fromJson(const qel::JsonObject& json)
{
    using jsonfield::read;
    // Clearing first means nothing from an earlier record survives.
    clear();
    for (const auto& [key, member] : COMPUTER_TEXTS) {
        this->*member = read<std::string>(json, key);
    }
    port = read<uint32_t>(json, "port");
    upTime = read<int64_t>(json, "upTime");
    return *this;
}

qel::JsonObject Computer::toJson() const
{
    qel::JsonObject json;
    for (const auto& [key, member] : COMPUTER_TEXTS) {
        // Empty texts and zero numbers are left out. Since fromJson reads a missing key as empty
        // or 0, a round trip gives back the same record.
        if (!(this->*member).empty()) {
            json.setValue(key, qel::JsonValue(this->*member));
        }
    }
    if (port != 0) {
        json.setValue("port", qel::JsonValue(port));
    }
    if (upTime != 0) {
        json.setValue("upTime", qel::JsonValue(upTime));
    }
    return json;
}

TAV_RECORD_COPYABLE(TelvaFlagsComparator)

void TelvaFlagsComparator::clear()
{
    fFailOn.clear();
    fFailOff.clear();
    fFlagsOn.clear();
    fFlagsOff.clear();
}

void TelvaFlagsComparator::update(const Device& previous, const Device& current)
{
    // Clearing first leaves false every bit the lists below do not name.
    clear();
// For each bit, on is set only for a change from clear to set, and off only for set to clear. An
// unchanged bit leaves both false, so before 1 and after 0 gives on false and off true.
#define TAV_COMPARE_BIT(on, off, before, after, bit) \
    on.bit = !before.bit && after.bit;               \
    off.bit = before.bit && !after.bit;
#define TAV_COMPARE_FAIL(bit) TAV_COMPARE_BIT(fFailOn, fFailOff, previous.fail, current.fail, bit)
#define TAV_COMPARE_FLAG(bit) TAV_COMPARE_BIT(fFlagsOn, fFlagsOff, previous.flags, current.flags, bit)
    // Each list macro is handed the comparison macro and applies it to the bits it lists.
    TAV_DEVICE_FAIL_FLAGS(TAV_COMPARE_FAIL)
    TAV_DEVICE_FLAGS(TAV_COMPARE_FLAG)
#undef TAV_COMPARE_FLAG
#undef TAV_COMPARE_FAIL
#undef TAV_COMPARE_BIT
}

// The getters return copies of the sets from the last update() or clear().
DeviceFailFlags TelvaFlagsComparator::getFailOn() const
{
    return fFailOn;
}

DeviceFailFlags TelvaFlagsComparator::getFailOff() const
{
    return fFailOff;
}

DeviceFlags TelvaFlagsComparator::getFlagsOn() const
{
    return fFlagsOn;
}

DeviceFlags TelvaFlagsComparator::getFlagsOff() const
{
    return fFlagsOff;
}

}  // namespace tarvello
