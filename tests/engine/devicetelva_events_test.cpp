// The event rows of the simulated UPS's status and fault bits: the numbers
// are a stored format that the service, the cloud connector and the notifier
// read.
#include <gtest/gtest.h>

#include "engine_fixture.h"

namespace {

using tarvello::LogEntry;

// Must equal the id written literally in writeWith's JSON, or the rows read by newRows would
// belong to another device.
const char* const kId = "SIM1200001";

class DeviceTelvaEventsTest : public EngineFixture {
protected:
    // The device with one bit set, a status bit or a fault bit.
    void writeWith(const std::string& section, const std::string& bit)
    {
        // A fault bit is the first member of its braces and takes no comma, while a status bit
        // follows "connected" and needs one; writeWith("status", "opBattery") yields status
        // {"connected": 1, "opBattery": 1} and empty failures.
        const std::string failures = section == "failures" ? "\"" + bit + "\": 1" : "";
        const std::string status = section == "status" ? ", \"" + bit + "\": 1" : "";
        ups.writeText(R"({"devices": [{"id": "SIM1200001", "family": 1, "model": 1, "status": {"connected": 1)" +
                      status + R"(}, "failures": {)" + failures + R"(}, "vars": {"vInput": 127, "cBattery": 100}}]})");
    }

    // The rows written since the last call.
    std::vector<LogEntry> newRows()
    {
        const std::vector<LogEntry> rows = engine->deviceLog(kId);
        // Skips the fSeen rows returned before, so with a log of 5 rows after a call that saw 3,
        // only the last 2 come back; this relies on deviceLog only growing between calls.
        const std::vector<LogEntry> fresh(rows.begin() + static_cast<long>(fSeen), rows.end());
        fSeen = rows.size();
        return fresh;
    }

    std::vector<int> newEvents()
    {
        std::vector<int> events;
        for (const LogEntry& row : newRows())
            events.push_back(static_cast<int>(row.event));
        return events;
    }

private:
    // Number of log rows already handed out by newRows; starting at 0, the first call returns the
    // whole log.
    size_t fSeen = 0;
};

TEST_F(DeviceTelvaEventsTest, EachBitRisingAndFallingWritesItsRow)
{
    // rising and falling are the event numbers expected in the single cycle after setting the bit
    // and after clearing it; an empty list means that edge writes no row.
    struct Bit {
        const char* section;
        const char* name;
        std::vector<int> rising;
        std::vector<int> falling;
    };
    const Bit bits[] = {
        {"status", "opStartup", {15}, {}},
        {"status", "opBattery", {10}, {11}},
        {"status", "opStandBy", {12}, {11}},
        {"status", "opCheckup", {48}, {}},
        {"status", "opWarning", {}, {}},
        {"status", "noVInput", {24}, {18}},
        {"status", "loVInput", {21}, {18}},
        {"status", "hiVInput", {22}, {18}},
        {"status", "loFInput", {16}, {18}},
        {"status", "hiFInput", {17}, {18}},
        {"status", "noSyncInput", {19}, {18}},
        {"status", "syncInput", {}, {}},
        {"status", "noiseInput", {28}, {18}},
        {"status", "hiPOutput", {}, {}},
        {"status", "loBattery", {26}, {}},
        {"status", "maxBattery", {}, {}},
        {"status", "noBattery", {}, {}},
        {"status", "oldBattery", {}, {}},
        {"status", "moreBattery", {}, {}},
        {"status", "lessBattery", {}, {}},
        {"status", "shutdownTimerActive", {30}, {}},
        {"status", "remoteControlActive", {}, {}},
        {"status", "noCalibrated", {}, {}},
        {"failures", "overtemp", {2}, {}},
        {"failures", "internal", {3}, {}},
        {"failures", "endBattery", {4}, {}},
        {"failures", "overload", {5}, {}},
        {"failures", "shortcircuit", {6}, {}},
        {"failures", "abnormalVOutput", {7}, {}},
        {"failures", "abnormalVBattery", {8}, {}},
        {"failures", "inverter", {9}, {}},
        {"failures", "fan", {}, {}},
        {"failures", "tiristor", {53}, {}},
        {"failures", "loVInput", {51}, {}},
        {"failures", "hiPOutput", {52}, {}},
    };
    ups.write({ups.device(kId)});
    startEngine();
    // Three cycles with no row, then event 31 on the fourth, set the baseline before any bit is
    // set, so later rows come only from the bits.
    cycles(3);
    EXPECT_TRUE(newEvents().empty()) << "a healthy device met";
    cycles(1);
    EXPECT_EQ(newEvents(), std::vector<int>{31}) << "its connection settled on its fourth cycle";

    for (const Bit& bit : bits) {
        const std::string name = std::string(bit.section) + "." + bit.name;
        // Each entry sets just its own bit on an otherwise healthy device and clears it again
        // before the next entry, so one row list never mixes two bits.
        writeWith(bit.section, bit.name);
        cycles(1);
        const std::vector<LogEntry> rows = newRows();
        std::vector<int> rising;
        for (const LogEntry& row : rows) {
            rising.push_back(static_cast<int>(row.event));
            // The row carries the reading of its cycle.
            const tarvello::Device now = engine->device(kId);
            EXPECT_EQ(row.flags.toString(), now.flags.toString()) << name;
            EXPECT_EQ(row.fail.toString(), now.fail.toString()) << name;
            // The row's time is the clock truncated to whole seconds, e.g. 12345 ms gives 12000.
            EXPECT_EQ(row.dateTime, clock->now() / 1000 * 1000) << name;
        }
        EXPECT_EQ(rising, bit.rising) << name << " rising";
        ups.write({ups.device(kId)});
        cycles(1);
        EXPECT_EQ(newEvents(), bit.falling) << name << " falling";
    }
    engine->stop();
    // Counted after stop, the EVENTLOG table must hold as many rows as the in-memory log.
    EXPECT_EQ(count("EVENTLOG"), static_cast<long long>(engine->deviceLog(kId).size())) << "each row is in the table";
}

TEST_F(DeviceTelvaEventsTest, ALostConnectionWritesNoRowAndSettlesAgainOnce)
{
    ups.write({ups.device(kId, R"("connected": 1, "opBattery": 1)")});
    startEngine();
    cycles(6);
    EXPECT_EQ(newEvents(), (std::vector<int>{10, 31}));
    // The same battery reading, but with the device listed as unplugged.
    ups.write({ups.device(kId, R"("connected": 1, "opBattery": 1)")}, R"(, "unplugged": ["SIM1200001"])");
    cycles(2);
    EXPECT_TRUE(newEvents().empty()) << "losing the connection ends battery operation silently";
    ups.write({ups.device(kId, R"("connected": 1, "opBattery": 1)")});
    // Six cycles again, as at startup: the replugged device writes both rows, 10 and 31, once
    // each.
    cycles(6);
    EXPECT_EQ(newEvents(), (std::vector<int>{10, 31})) << "back on battery, settled once more";
}

}  // namespace
