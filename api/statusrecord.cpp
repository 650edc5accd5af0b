/*
 * Fills the public binary DeviceStatus record from a Device and its Regressive countdown. The
 * static_asserts pin the record's layout so C callers read the same bytes the code writes. Mode
 * and state come from ordered rule tables where the first matching row wins, after a disconnected
 * device is handled on its own. Power and charge are rounded half to even and clamped to 32 bits.
 * Name and version are copied strncpy-style so the last byte of each field stays as the caller
 * left it.
 */
#include "api/statusrecord.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "model/countdown.h"
#include "model/device.h"
#include "qel/appguard.h"

namespace tarvello::api {

// The record is a binary interface: 80 bytes, fields at fixed offsets, 4-byte
// little-endian integers and IEEE single floats, no padding.
static_assert(sizeof(DeviceStatus) == 80);
// Each offset matches the one tavapi.h documents, so moving or resizing a field fails the build
// instead of shifting bytes under callers.
static_assert(offsetof(DeviceStatus, name) == 0);
static_assert(offsetof(DeviceStatus, version) == 30);
static_assert(offsetof(DeviceStatus, mode) == 36);
static_assert(offsetof(DeviceStatus, state) == 40);
static_assert(offsetof(DeviceStatus, countdown) == 44);
static_assert(offsetof(DeviceStatus, reserved) == 48);
static_assert(offsetof(DeviceStatus, vInput) == 52);
static_assert(offsetof(DeviceStatus, vOutput) == 56);
static_assert(offsetof(DeviceStatus, pOutput) == 60);
static_assert(offsetof(DeviceStatus, fOutput) == 64);
static_assert(offsetof(DeviceStatus, vBattery) == 68);
static_assert(offsetof(DeviceStatus, temperature) == 72);
static_assert(offsetof(DeviceStatus, cBattery) == 76);
static_assert(sizeof(float) == 4 && std::numeric_limits<float>::is_iec559);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);

namespace {

// A row of a code table: the first row whose condition holds gives the code.
struct CodeRule {
    // The captureless lambdas from the macros below convert to this function pointer, which lets
    // the tables be constexpr arrays.
    bool (*holds)(const Device&);
    int32_t code;
};

#define TAV_STATUS_BIT(bit) [](const Device& device) { return static_cast<bool>(device.flags.bit); }
#define TAV_FAULT_BIT(bit) [](const Device& device) { return static_cast<bool>(device.fail.bit); }

// Row order is the priority: a device with both opWarning and opBattery set reports
// TAVAPI_MODE_WARNING (5), not TAVAPI_MODE_BATTERY (3).
constexpr CodeRule MODE_RULES[] = {
    {TAV_STATUS_BIT(opWarning), TAVAPI_MODE_WARNING},
    {TAV_STATUS_BIT(opStartup), TAVAPI_MODE_STARTUP},
    {TAV_STATUS_BIT(opStandBy), TAVAPI_MODE_STANDBY},
    {TAV_STATUS_BIT(opBattery), TAVAPI_MODE_BATTERY},
};

// The fan fault has no code of its own.
constexpr CodeRule STATE_RULES[] = {
    {TAV_FAULT_BIT(overtemp), TAVAPI_STATE_FAULT_OVERTEMPERATURE},
    {TAV_FAULT_BIT(internal), TAVAPI_STATE_FAULT_INTERNAL},
    {TAV_FAULT_BIT(endBattery), TAVAPI_STATE_FAULT_END_OF_BATTERY},
    {TAV_FAULT_BIT(overload), TAVAPI_STATE_FAULT_OVERLOAD},
    {TAV_FAULT_BIT(shortcircuit), TAVAPI_STATE_FAULT_SHORT_CIRCUIT},
    {TAV_FAULT_BIT(abnormalVOutput), TAVAPI_STATE_FAULT_OUTPUT_VOLTAGE},
    {TAV_FAULT_BIT(abnormalVBattery), TAVAPI_STATE_FAULT_BATTERY_VOLTAGE},
    {TAV_FAULT_BIT(inverter), TAVAPI_STATE_FAULT_INVERTER},
    {TAV_FAULT_BIT(loVInput), TAVAPI_STATE_FAULT_LOW_INPUT_VOLTAGE},
    {TAV_FAULT_BIT(hiPOutput), TAVAPI_STATE_FAULT_HIGH_OUTPUT_POWER},
    {TAV_FAULT_BIT(tiristor), TAVAPI_STATE_FAULT_THYRISTOR},
    {TAV_STATUS_BIT(opStartup), TAVAPI_STATE_STARTUP},
    {TAV_STATUS_BIT(loBattery), TAVAPI_STATE_LOW_BATTERY},
    {TAV_STATUS_BIT(noSyncInput), TAVAPI_STATE_INPUT_NOT_SYNCHRONISED},
    {TAV_STATUS_BIT(loFInput), TAVAPI_STATE_LOW_INPUT_FREQUENCY},
    {TAV_STATUS_BIT(hiFInput), TAVAPI_STATE_HIGH_INPUT_FREQUENCY},
    {TAV_STATUS_BIT(loVInput), TAVAPI_STATE_LOW_INPUT_VOLTAGE},
    {TAV_STATUS_BIT(hiVInput), TAVAPI_STATE_HIGH_INPUT_VOLTAGE},
    {TAV_STATUS_BIT(noVInput), TAVAPI_STATE_NO_INPUT_VOLTAGE},
};

#undef TAV_FAULT_BIT
#undef TAV_STATUS_BIT

// N is deduced from the array reference, so rows can be added without keeping a count.
template <size_t N>
int32_t firstCode(const CodeRule (&rules)[N], const Device& device, int32_t otherwise)
{
    for (const CodeRule& rule : rules)
        if (rule.holds(device))
            return rule.code;
    return otherwise;
}

// strncpy of at most `bytes`: a shorter text is padded with zero bytes, a
// longer one is cut without a terminating zero.
template <size_t N>
void copyText(char (&field)[N], const std::string& text, size_t bytes)
{
    static_assert(N > 1);
    // For name "ABC" with bytes 29, 3 bytes are copied and 26 zeroed, so indices 3 to 28 are
    // cleared and index 29 is never written.
    const size_t copied = std::min(text.size(), bytes);
    std::memcpy(field, text.data(), copied);
    std::memset(field + copied, 0, bytes - copied);
}

}  // namespace

int32_t operatingMode(const Device& device)
{
    // Checked before the table, so status bits left set on a disconnected device give no mode.
    if (!device.flags.connected)
        return TAVAPI_MODE_DISCONNECTED;
    return firstCode(MODE_RULES, device, TAVAPI_MODE_NORMAL);
}

int32_t deviceState(const Device& device)
{
    if (!device.flags.connected)
        return TAVAPI_STATE_NONE;
    // Faults come first in STATE_RULES, so overtemperature together with low battery gives 14, not
    // 2.
    return firstCode(STATE_RULES, device, TAVAPI_STATE_NORMAL);
}

int32_t countdownSeconds(int64_t milliseconds)
{
    // Integer division truncates: 4999 ms gives 4 seconds.
    return milliseconds == -1 ? -1 : static_cast<int32_t>(milliseconds / 1000);
}

int32_t roundedHalfToEven(float value)
{
    if (std::isnan(value))
        return 0;
    // floor plus an explicit tie test does not depend on the floating-point rounding mode. 2.5
    // gives 2 and 3.5 gives 4. For -0.5, whole is -1 and fmod is -1, so the result rounds up to 0.
    double whole = std::floor(static_cast<double>(value));
    const double fraction = static_cast<double>(value) - whole;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(whole, 2.0) != 0.0))
        whole += 1.0;
    // A conversion of a value outside the range would be undefined.
    constexpr double LOWEST = std::numeric_limits<int32_t>::min();
    constexpr double HIGHEST = std::numeric_limits<int32_t>::max();
    // Clamping after rounding keeps the conversion defined: 3e9 gives 2147483647.
    return static_cast<int32_t>(std::clamp(whole, LOWEST, HIGHEST));
}

void fillStatus(DeviceStatus& status, const Device& device, const Regressive& countdown)
{
    // One less than the field size gives the 29 and 5 bytes the header documents.
    copyText(status.name, device.name, sizeof status.name - 1);
    copyText(status.version, device.version, sizeof status.version - 1);
    status.countdown = countdownSeconds(countdown.value());
    // Written every call, so the record never carries stale bytes here.
    status.reserved = 0;
    const DeviceVars& vars = device.vars;
    status.vInput = vars.vInput;
    status.vOutput = vars.vOutput;
    status.pOutput = roundedHalfToEven(vars.pOutput);
    status.fOutput = vars.fOutput;
    status.vBattery = vars.vBattery;
    status.temperature = vars.temperature;
    status.cBattery = roundedHalfToEven(vars.cBattery);
    status.mode = operatingMode(device);
    status.state = deviceState(device);
}

}  // namespace tarvello::api
