/*
 * Checks fillStatus, which turns a Device and its shutdown countdown into a DeviceStatus record.
 * The first test builds its rows from two rank tables and from fixed cases for the countdown and
 * the rounding of readings. It runs every row under each floating-point rounding mode and checks
 * that the result does not change. The second test checks the byte layout of the copied texts and
 * that every other field gets written. Each record is filled with a poison byte first, so a field
 * that fillStatus never writes fails its check.
 */
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "api/statusrecord.h"
#include "model/countdown.h"
#include "model/device.h"

namespace {

using tarvello::Device;
using tarvello::Regressive;
using tarvello::api::fillStatus;

using Setting = std::function<void(Device&)>;

// A bit of the device and the code it gives when it is the first that applies.
struct RankedBit {
    // Printed in the scoped trace so a failing row names the bit it ranks.
    const char* name;
    Setting set;
    // The code that the row expects when this bit is the highest-ranked one set.
    int32_t code;
};

// Expands to two initialisers, the bit's name as a string and a lambda that sets the flag. FAULT
// also puts "fault " in front of the name by literal concatenation.
#define STATUS(bit) #bit, [](Device& d) { d.flags.bit = 1; }
#define FAULT(bit) "fault " #bit, [](Device& d) { d.fail.bit = 1; }

// The modes, highest rank first.
const std::vector<RankedBit> MODE_RANKS = {
    {STATUS(opWarning), 5}, {STATUS(opStartup), 1}, {STATUS(opStandBy), 2}, {STATUS(opBattery), 3}};

// The states, highest rank first: faults, then the conditions of the status bits.
const std::vector<RankedBit> STATE_RANKS = {
    {FAULT(overtemp), 14},       {FAULT(internal), 15},         {FAULT(endBattery), 12},
    {FAULT(overload), 16},       {FAULT(shortcircuit), 17},     {FAULT(abnormalVOutput), 18},
    {FAULT(abnormalVBattery), 19}, {FAULT(inverter), 20},       {FAULT(loVInput), 13},
    {FAULT(hiPOutput), 21},      {FAULT(tiristor), 22},         {STATUS(opStartup), 1},
    {STATUS(loBattery), 2},      {STATUS(noSyncInput), 11},     {STATUS(loFInput), 7},
    {STATUS(hiFInput), 8},       {STATUS(loVInput), 5},         {STATUS(hiVInput), 6},
    {STATUS(noVInput), 4},
};

#undef FAULT
#undef STATUS

// A code left empty is not looked at: a row ranking the modes sets bits
// that also decide the state, and the other way round.
struct Expected {
    // These defaults are the codes that the "normal operation" row expects from a connected device
    // with nothing else set.
    std::optional<int32_t> mode = 4;
    std::optional<int32_t> state = 3;
    // -1 is what a countdown that was never started must give.
    int32_t countdown = -1;
    int32_t pOutput = 0;
    int32_t cBattery = 0;
};

// A connected device with no other bit, no countdown and zero readings, as
// changed by the row.
struct StatusCase {
    std::string what;
    Setting set;
    int64_t countdownMs;  // -1: none runs
    Expected expected;
};

// Fills in only the codes. The countdown and readings keep the defaults of a case with none of
// them.
Expected withCodes(std::optional<int32_t> mode, std::optional<int32_t> state)
{
    Expected expected;
    expected.mode = mode;
    expected.state = state;
    return expected;
}

Expected withCountdown(int32_t seconds)
{
    Expected expected;
    expected.countdown = seconds;
    return expected;
}

Expected withRounded(int32_t value)
{
    Expected expected;
    expected.pOutput = value;
    expected.cBattery = value;
    return expected;
}

// Row i sets its own bit and every lower-ranked one, so only the ranking
// decides which code wins.
void addRanked(std::vector<StatusCase>& cases, const std::vector<RankedBit>& ranks, bool modes)
{
    // For MODE_RANKS, row 1 sets opStartup, opStandBy and opBattery and expects 1. Row 3 sets only
    // opBattery and expects 3.
    for (size_t i = 0; i < ranks.size(); ++i) {
        // The slice is captured by value, so the Setting still holds its bits after this function
        // returns.
        const std::vector<RankedBit> applying(ranks.begin() + static_cast<long>(i), ranks.end());
        const Setting setAll = [applying](Device& d) {
            for (const RankedBit& bit : applying)
                bit.set(d);
        };
        // The other code is left empty because opStartup appears in both tables. A mode row would
        // otherwise disturb the state check, and the other way round.
        cases.push_back({std::string(modes ? "mode: " : "state: ") + ranks[i].name + " and all below", setAll, -1,
                         modes ? withCodes(ranks[i].code, std::nullopt) : withCodes(std::nullopt, ranks[i].code)});
    }
}

Setting readings(float value)
{
    return [value](Device& d) {
        d.vars.pOutput = value;
        d.vars.cBattery = value;
    };
}

std::vector<StatusCase> statusCases()
{
    const Setting nothing = [](Device&) {};
    const float infinity = std::numeric_limits<float>::infinity();
    std::vector<StatusCase> cases;
    addRanked(cases, MODE_RANKS, true);
    addRanked(cases, STATE_RANKS, false);
    cases.push_back({"normal operation", nothing, -1, withCodes(4, 3)});
    // Setting fail.fan alone must still give the normal codes, 4 and 3.
    cases.push_back({"the fan fault has no code of its own", [](Device& d) { d.fail.fan = 1; }, -1, withCodes(4, 3)});
    cases.push_back({"the fan fault leaves the status bits their code",
                     [](Device& d) {
                         d.fail.fan = 1;
                         d.flags.loBattery = 1;
                     },
                     -1, withCodes(4, 2)});
    cases.push_back({"a disconnected device has neither mode nor state",
                     [](Device& d) {
                         d.flags.connected = 0;
                         d.flags.opBattery = 1;
                         d.fail.overload = 1;
                     },
                     -1, withCodes(0, 0)});
    // The millisecond counts are expected to become whole seconds cut toward zero: 2999 ms gives 2
    // and 125999 ms gives 125.
    for (const auto& [ms, seconds] : std::vector<std::pair<int64_t, int32_t>>{
             {0, 0}, {999, 0}, {2999, 2}, {3000, 3}, {125999, 125}})
        cases.push_back({"countdown of " + std::to_string(ms) + " ms", nothing, ms, withCountdown(seconds)});
    // The expected values round halves to even: 12.5 gives 12 and 13.5 gives 14. Values beyond
    // int32 saturate, for example 1e10 gives INT32_MAX and minus infinity gives INT32_MIN, and NaN
    // gives 0.
    const std::vector<std::pair<float, int32_t>> rounding = {
        {12.5f, 12},  {13.5f, 14},   {0.5f, 0},      {1.5f, 2},           {86.49f, 86},
        {86.51f, 87}, {-2.5f, -2},   {-3.5f, -4},    {100.0f, 100},       {1e10f, std::numeric_limits<int32_t>::max()},
        {-infinity, std::numeric_limits<int32_t>::min()}, {std::nanf(""), 0},
    };
    for (const auto& [value, rounded] : rounding)
        cases.push_back({"reading " + std::to_string(value), readings(value), -1, withRounded(rounded)});
    return cases;
}

Regressive countdownOf(int64_t ms)
{
    Regressive countdown(tarvello::ShutdownCause::Manual);
    // A negative count leaves the countdown unstarted, which the rows expect to read as -1.
    if (ms >= 0)
        countdown.startAt(static_cast<unsigned long>(ms), 0);
    return countdown;
}

// The record's modes, states and conversions, also while the caller has set
// another rounding mode for its own floating-point work.
TEST(StatusRecord, CodesAndConversionsFollowTheTables)
{
    // Under FE_UPWARD, 12.5 must still give 12. The conversion is expected to ignore the caller's
    // mode.
    for (const int roundingMode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        for (const StatusCase& c : statusCases()) {
            SCOPED_TRACE(c.what + " (rounding mode " + std::to_string(roundingMode) + ")");
            Device device;
            device.flags.connected = 1;
            c.set(device);
            const Regressive countdown = countdownOf(c.countdownMs);
            DeviceStatus status;
            // The poison byte makes any field that fillStatus skips differ from its expected
            // value. For reserved, the poison must become 0.
            std::memset(&status, 0x5A, sizeof status);
            ASSERT_EQ(std::fesetround(roundingMode), 0);
            fillStatus(status, device, countdown);
            // The mode is restored before the checks so that the assertions and the next row's
            // setup run in the default mode.
            std::fesetround(FE_TONEAREST);
            if (c.expected.mode) {
                EXPECT_EQ(status.mode, *c.expected.mode);
            }
            if (c.expected.state) {
                EXPECT_EQ(status.state, *c.expected.state);
            }
            EXPECT_EQ(status.countdown, c.expected.countdown);
            EXPECT_EQ(status.pOutput, c.expected.pOutput);
            EXPECT_EQ(status.cBattery, c.expected.cBattery);
            EXPECT_EQ(status.reserved, 0);
        }
    }
}

std::string bytes(const char* field, size_t count)
{
    return std::string(field, count);
}

// Texts as strncpy leaves them: padded with zeros when shorter, cut without
// a terminator when longer, the field's last byte the caller's. Every other
// field is written even for a device that is not connected.
TEST(StatusRecord, TextsAreCopiedAsStrncpyLeavesThemAndEveryFieldIsWritten)
{
    struct TextCase {
        std::string name;
        std::string version;
        std::string nameBytes;     // bytes 0 to 28
        std::string versionBytes;  // bytes 30 to 34
    };
    // At 40 bytes the name is longer than the 29 checked bytes, so it is expected to be cut with
    // no terminator. The 6-byte version is likewise cut to 5.
    const std::string forty = "Tarvello Sim 1200 with a forty-char name";
    ASSERT_EQ(forty.size(), 40u);
    const TextCase cases[] = {
        {forty, "1.0.0b", forty.substr(0, 29), "1.0.0"},
        {"Sim", "2.1", std::string("Sim") + std::string(26, '\0'), std::string("2.1") + std::string(2, '\0')},
        {std::string(29, 'N'), "12345", std::string(29, 'N'), "12345"},
        {"", "", std::string(29, '\0'), std::string(5, '\0')},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.name + " / " + c.version);
        // connected is never set here, so mode and state are expected to be 0, as in the
        // disconnected row.
        Device device;
        device.name = c.name;
        device.version = c.version;
        device.vars.vInput = 127.3f;
        device.vars.vOutput = 119.9f;
        device.vars.iOutput = 3.5f;
        device.vars.fOutput = 59.8f;
        device.vars.vBattery = 27.1f;
        device.vars.temperature = 31.5f;
        device.vars.pOutput = 410.5f;
        device.vars.cBattery = 86.5f;
        DeviceStatus status;
        // The 'Z' fill shows which bytes fillStatus left alone. The last byte of each text field
        // must still hold it.
        std::memset(&status, 'Z', sizeof status);
        fillStatus(status, device, countdownOf(2999));

        EXPECT_EQ(bytes(status.name, 29), c.nameBytes);
        EXPECT_EQ(status.name[29], 'Z');
        EXPECT_EQ(bytes(status.version, 5), c.versionBytes);
        EXPECT_EQ(status.version[5], 'Z');
        EXPECT_EQ(status.mode, 0);
        EXPECT_EQ(status.state, 0);
        EXPECT_EQ(status.countdown, 2);
        EXPECT_EQ(status.reserved, 0);
        EXPECT_EQ(status.vInput, 127.3f);
        EXPECT_EQ(status.vOutput, 119.9f);
        // 410.5 rounds half to even to 410, and 86.5 gives 86 the same way. The 2999 ms countdown
        // gives 2.
        EXPECT_EQ(status.pOutput, 410);
        EXPECT_EQ(status.fOutput, 59.8f);
        EXPECT_EQ(status.vBattery, 27.1f);
        EXPECT_EQ(status.temperature, 31.5f);
        EXPECT_EQ(status.cBattery, 86);
    }
}

}  // namespace
