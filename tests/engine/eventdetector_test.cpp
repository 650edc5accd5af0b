// Which event rows a device's change from one reading to the next calls for.
// The numbers of each single bit are pinned on the simulated UPS in the
// engine's events test; these are the rules between bits.
#include "engine/eventdetector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "readings.h"

namespace {

using tarvello::Device;
using tarvello::EventDetector;
using tarvello::LogEvent;

// Turns each LogEvent into its plain number, in the order given, so the expected rows below can be
// written as lists of ints.
std::vector<int> numbers(const std::vector<LogEvent>& events)
{
    std::vector<int> found;
    for (LogEvent event : events)
        found.push_back(static_cast<int>(event));
    return found;
}

// `settle` is a fresh local set to SETTLED on every call, so each case runs on its own and nothing
// carries over from an earlier pair of readings.
std::vector<int> statusRows(const std::string& before, const std::string& after)
{
    int32_t settle = EventDetector::SETTLED;
    return numbers(EventDetector::statusEvents(reading(before), reading(after), settle));
}

// The fragment of a connected device; the other readings append fields after it, and an empty
// reading stands for a device that is not connected.
const char* const kOn = R"("connected": 1)";

}  // namespace

TEST(EventDetector, OperationChangesBetweenBatteryStandByAndMains)
{
    struct Case {
        const char* what;
        std::string before;
        std::string after;
        std::vector<int> rows;
    };
    // `both` carries the battery and stand-by bits at once; the cases show stand-by outranks
    // battery, so going from kOn to `both` gives row 12 and not 10.
    const std::string battery = std::string(kOn) + R"(, "opBattery": 1)";
    const std::string standBy = std::string(kOn) + R"(, "opStandBy": 1)";
    const std::string both = std::string(kOn) + R"(, "opBattery": 1, "opStandBy": 1)";
    const Case cases[] = {
        {"battery begins", kOn, battery, {10}},
        {"battery and stand-by at once are stand-by", kOn, both, {12}},
        {"stand-by begins on battery", battery, both, {12}},
        {"battery ends", battery, kOn, {11}},
        {"battery ends while stand-by stays", both, standBy, {}},
        {"battery ends with a warning", battery + R"(, "opWarning": 1)", std::string(kOn) + R"(, "opWarning": 1)", {}},
        {"battery ends in a check-up", battery, std::string(kOn) + R"(, "opCheckup": 1)", {48}},
        {"battery ends starting up", battery, std::string(kOn) + R"(, "opStartup": 1)", {15}},
        {"stand-by ends", standBy, kOn, {11}},
        {"battery and stand-by end at once: one row, as the table keeps one", both, kOn, {11}},
        {"connection lost on battery", battery, "", {}},
        {"connection lost in stand-by", standBy, "", {11}},
        {"met on battery with a low battery", "", std::string(kOn) + R"(, "opBattery": 1, "loBattery": 1)", {10, 26}},
    };
    // Streaming `c.what` names the failing case, since every case shares one EXPECT line.
    for (const Case& c : cases)
        EXPECT_EQ(statusRows(c.before, c.after), c.rows) << c.what;
}

TEST(EventDetector, TheInputIsBackToNormalWhenItsLastFaultEnds)
{
    struct Case {
        const char* what;
        std::string before;
        std::string after;
        std::vector<int> rows;
    };
    const std::string on = kOn;
    // An input fault ending gives row 18 only when no input fault is left; if another begins in
    // the same step, as loVInput giving way to hiVInput, the row is 22 and not 18.
    const Case cases[] = {
        {"one fault ends", on + R"(, "noVInput": 1)", on, {18}},
        {"two faults end at once: one row", on + R"(, "loVInput": 1, "loFInput": 1)", on, {18}},
        {"one of two ends", on + R"(, "loVInput": 1, "hiFInput": 1)", on + R"(, "hiFInput": 1)", {}},
        {"one ends as another begins", on + R"(, "loVInput": 1)", on + R"(, "hiVInput": 1)", {22}},
        {"ends in stand-by", on + R"(, "noiseInput": 1, "opStandBy": 1)", on + R"(, "opStandBy": 1)", {}},
        {"ends with the connection", on + R"(, "noSyncInput": 1)", "", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(statusRows(c.before, c.after), c.rows) << c.what;
}

TEST(EventDetector, AConnectionSettlesOnItsThirdCycleOnce)
{
    const Device away = reading("");
    const Device on = reading(kOn);
    // Unlike statusRows, one `settle` is shared by every call through the lambda, so its value
    // carries from cycle to cycle.
    int32_t settle = EventDetector::SETTLED;
    std::vector<std::vector<int>> rows;
    const auto cycle = [&](const Device& before, const Device& after) {
        rows.push_back(numbers(EventDetector::statusEvents(before, after, settle)));
    };
    cycle(away, on);  // the connection comes up
    cycle(on, on);
    cycle(on, away);  // and drops before it settled
    cycle(away, on);
    for (int i = 0; i < 5; ++i)
        cycle(on, on);
    // Tracing the nine cycles: the first connection drops in cycle 3 before settling, which
    // restarts the count. The reconnect in cycle 4 is followed by the on-to-on cycles 5, 6 and 7,
    // and row 31 appears only in cycle 7; cycles 8 and 9 write nothing more.
    const std::vector<std::vector<int>> expected = {{}, {}, {}, {}, {}, {}, {31}, {}, {}};
    EXPECT_EQ(rows, expected);
    // Once row 31 has been written, `settle` is back at SETTLED, which keeps a still-connected
    // device from settling a second time.
    EXPECT_EQ(settle, EventDetector::SETTLED);
}

TEST(EventDetector, FaultsCountOnlyWhileConnectedAndRunning)
{
    // Three fault bits are raised together; the expected rows 5 and 53 come from two of them,
    // since the fan fault writes no row.
    const std::string faults = R"("overload": 1, "fan": 1, "tiristor": 1)";
    EXPECT_EQ(numbers(EventDetector::failureEvents(reading(kOn), reading(kOn, faults))), (std::vector<int>{5, 53}))
        << "in the table's order, and a fan fault writes nothing";
    EXPECT_TRUE(
        EventDetector::failureEvents(reading(kOn), reading(R"("connected": 1, "opStartup": 1)", faults)).empty())
        << "starting up";
    EXPECT_TRUE(EventDetector::failureEvents(reading(""), reading("", faults)).empty()) << "not connected";
    // Risen during the start-up, they are no news after it.
    EXPECT_TRUE(EventDetector::failureEvents(reading(R"("connected": 1, "opStartup": 1)", faults), reading(kOn, faults))
                    .empty());
}

// The mains as the administrator's log tells of it: once when it fails, once
// when it returns.
TEST(EventDetector, TheMainsFailsWhenTheUpsGoesOnBatteryAndReturnsWhenItLeavesIt)
{
    using Mains = EventDetector::Mains;
    struct Case {
        const char* what;
        std::string before;
        std::string after;
        Mains change;
    };
    const std::string battery = std::string(kOn) + R"(, "opBattery": 1)";
    // Losing the connection while on battery counts as Unchanged, not Returned, so the mains is
    // reported back only when a connected reading leaves the battery bit.
    const Case cases[] = {
        {"on battery", kOn, battery, Mains::Failed},
        {"met on battery", "", battery, Mains::Failed},
        {"on battery and in stand-by at once", kOn, battery + R"(, "opStandBy": 1)", Mains::Failed},
        {"still on battery", battery, battery, Mains::Unchanged},
        {"off the battery", battery, kOn, Mains::Returned},
        {"off the battery into a check-up", battery, std::string(kOn) + R"(, "opCheckup": 1)", Mains::Returned},
        {"connection lost on battery", battery, "", Mains::Unchanged},
        {"still on the mains", kOn, kOn, Mains::Unchanged},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EventDetector::mainsChange(reading(c.before), reading(c.after)), c.change) << c.what;
}
