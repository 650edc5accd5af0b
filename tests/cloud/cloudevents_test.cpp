/*
 * Tests how cloudEvents turns a pair of Device snapshots into LogEvent codes, and how
 * CloudEventLog keeps each device's history of ten event/date pairs and marks it for upload. The
 * snapshot helper builds a Device from JSON with only the named status and failure bits set, and
 * codes turns the events into ints so one table of cases can compare them. The log tests follow
 * the order the upload needs: record, uploadPending, beginUpload, then takeChanged for each
 * device.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/cloudevents.h"
#include "qel/datetime.h"
#include "qel/json.h"

namespace {

using tarvello::CloudEventLog;
using tarvello::Device;
using tarvello::DeviceEventApp;
using tarvello::LogEvent;

// The same id goes into every snapshot's JSON and serves as the log's key.
const std::string ID = "SIM1200001";

// A snapshot with the status and fault bits named, e.g. "connected opBattery"
// and "overload".
Device snapshot(const std::string& status, const std::string& faults = "")
{
    // Turns space-separated names into a JSON object with each name set to 1, e.g. "connected
    // opBattery" gives {"connected": 1, "opBattery": 1}, and "" gives {}.
    auto members = [](const std::string& names) {
        std::string json;
        size_t start = 0;
        while (start < names.size()) {
            size_t end = names.find(' ', start);
            if (end == std::string::npos)
                end = names.size();
            // end > start skips empty words, so doubled or leading spaces add nothing.
            if (end > start)
                json += std::string(json.empty() ? "" : ", ") + "\"" + names.substr(start, end - start) + "\": 1";
            // After the last word end equals names.size(), so start passes the size and the loop
            // stops.
            start = end + 1;
        }
        return "{" + json + "}";
    };
    qel::JsonDocument document;
    // idPc never changes, so two snapshots differ only in their status and failures bits.
    document.fromJson(R"({"id": ")" + ID + R"(", "idPc": "1700000000000", "status": )" + members(status) +
                      R"(, "failures": )" + members(faults) + "}");
    Device device;
    device.fromJson(document.object());
    return device;
}

// Keeps the order cloudEvents returns, so expected vectors are checked element by element.
std::vector<int> codes(const Device& previous, const Device& current)
{
    std::vector<int> found;
    for (const LogEvent code : tarvello::cloudEvents(previous, current))
        found.push_back(static_cast<int>(code));
    return found;
}

TEST(CloudEvents, CodePerChange)
{
    struct Case {
        const char* name;
        Device previous;
        Device current;
        std::vector<int> expected;
    };
    // Most cases start from this snapshot, so each case sees only the code that its one added bit
    // raises.
    const Device connected = snapshot("connected");
    // In "all at once" the codes of status bits come before those of faults, and loVInput gives 21
    // twice, once as a status bit and once as a fault.
    const Case cases[] = {
        // First sight: every condition the first snapshot shows.
        {"first sight on battery", Device(), snapshot("connected opBattery"), {10}},
        {"first sight healthy", Device(), connected, {}},
        {"opWarning on", connected, snapshot("connected opWarning"), {14}},
        {"opStartup on while connected", connected, snapshot("connected opStartup"), {15}},
        {"opStartup on while not connected", Device(), snapshot("opStartup"), {}},
        {"opStandBy on", connected, snapshot("connected opStandBy"), {12}},
        {"opBattery on", connected, snapshot("connected opBattery"), {10}},
        {"loFInput on", connected, snapshot("connected loFInput"), {16}},
        {"hiFInput on", connected, snapshot("connected hiFInput"), {17}},
        {"loVInput on", connected, snapshot("connected loVInput"), {21}},
        {"hiVInput on", connected, snapshot("connected hiVInput"), {22}},
        {"noVInput on", connected, snapshot("connected noVInput"), {24}},
        {"noSyncInput on", connected, snapshot("connected noSyncInput"), {19}},
        {"loBattery on", connected, snapshot("connected loBattery"), {26}},
        {"noiseInput on", connected, snapshot("connected noiseInput"), {28}},
        {"remoteControlActive on", connected, snapshot("connected remoteControlActive"), {33}},
        {"shutdownTimerActive on", connected, snapshot("connected shutdownTimerActive"), {30}},
        {"overtemp", connected, snapshot("connected", "overtemp"), {2}},
        {"internal", connected, snapshot("connected", "internal"), {3}},
        {"endBattery", connected, snapshot("connected", "endBattery"), {4}},
        {"overload", connected, snapshot("connected", "overload"), {5}},
        {"shortcircuit", connected, snapshot("connected", "shortcircuit"), {6}},
        {"abnormalVOutput", connected, snapshot("connected", "abnormalVOutput"), {7}},
        {"abnormalVBattery", connected, snapshot("connected", "abnormalVBattery"), {8}},
        {"inverter", connected, snapshot("connected", "inverter"), {9}},
        {"fault loVInput", connected, snapshot("connected", "loVInput"), {21}},
        {"fault hiPOutput", connected, snapshot("connected", "hiPOutput"), {56}},
        {"tiristor", connected, snapshot("connected", "tiristor"), {53}},
        {"fan", connected, snapshot("connected", "fan"), {49}},
        // Back to normal, and input good again.
        {"mains back", snapshot("connected opBattery"), connected, {11}},
        {"startup over", snapshot("connected opStartup"), connected, {11}},
        {"mains back in standby", snapshot("connected opBattery opStandBy"), snapshot("connected opStandBy"), {}},
        {"warning over on battery", snapshot("connected opBattery opWarning"), snapshot("connected opBattery"), {}},
        {"input good", snapshot("connected noVInput"), connected, {18}},
        {"input good in standby", snapshot("connected opStandBy noVInput"), snapshot("connected opStandBy"), {}},
        {"input still low", snapshot("connected noVInput loVInput"), snapshot("connected loVInput"), {}},
        {"mains and input back", snapshot("connected opBattery noVInput"), connected, {11, 18}},
        // Several in one change: status on, status off, faults on.
        {"all at once", connected, snapshot("connected opBattery noVInput loBattery loVInput", "overload loVInput"),
         {10, 21, 24, 26, 5, 21}},
        // Nothing while not active.
        {"fault while disconnected", Device(), snapshot("", "overload"), {}},
        {"fault while starting", snapshot("connected opStartup"), snapshot("connected opStartup", "overload"), {}},
        {"link lost on battery", snapshot("connected opBattery"), snapshot("opBattery"), {}},
        // Bits that raise nothing.
        {"silent bits", connected,
         snapshot("connected inShutdown opCheckup syncInput hiPOutput maxBattery noBattery oldBattery "
                  "moreBattery lessBattery noCalibrated"),
         {}},
        {"fault over", snapshot("connected", "overload"), connected, {}},
        {"battery good", snapshot("connected loBattery"), connected, {}},
    };
    // The case name tags each failure, since one test runs the whole table.
    for (const Case& c : cases)
        EXPECT_EQ(codes(c.previous, c.current), c.expected) << c.name;
}

TEST(CloudEventLog, NewestEventFirstTenKept)
{
    CloudEventLog log;
    DeviceEventApp stored;
    // The stored history holds one event in pair 1, and the ten new events must push it out.
    stored.dateEvent1 = 1700000000;
    stored.idEvent1 = 99;
    log.replace(ID, stored);

    // The new events' dates must fall between before and after, both in the units of now() / 1000.
    const uint32_t before = static_cast<uint32_t>(qel::DateTime::now() / 1000);
    for (int code = 1; code <= 10; ++code)
        log.holdNewEvent(ID, LogEvent{code});
    const uint32_t after = static_cast<uint32_t>(qel::DateTime::now() / 1000);

    const DeviceEventApp& history = log.history(ID);
    EXPECT_EQ(history.id, ID);
    // The stored event went out with the tenth new one; pair 1 is the newest.
    EXPECT_EQ(history.idEvent1, 10u);
    // Each new event shifts the older ones down a pair, so codes 1 to 10 end up in reverse order.
    EXPECT_EQ(history.idEvent2, 9u);
    EXPECT_EQ(history.idEvent10, 1u);
    EXPECT_GE(history.dateEvent1, before);
    EXPECT_LE(history.dateEvent1, after);
    // dateEvent10 is a new date, not the stored 1700000000, so the stored pair was dropped rather
    // than kept at the end.
    EXPECT_GE(history.dateEvent10, before);
}

TEST(CloudEventLog, ChangedHistoriesAreMarkedOnceForUpload)
{
    CloudEventLog log;
    EXPECT_FALSE(log.uploadPending());
    // A healthy first sight raises no code, so nothing is marked.
    log.record(ID, Device(), snapshot("connected"));
    EXPECT_FALSE(log.uploadPending()) << "no event, nothing to upload";

    // opBattery turning on raises code 10 and marks ID's history as changed.
    log.record(ID, snapshot("connected"), snapshot("connected opBattery"));
    EXPECT_TRUE(log.uploadPending());
    // beginUpload clears the pending flag, but ID stays marked until takeChanged reads it.
    log.beginUpload();
    EXPECT_FALSE(log.uploadPending());
    // takeChanged returns true once and then false, and returns false for a device the log never
    // saw.
    EXPECT_TRUE(log.takeChanged(ID));
    EXPECT_FALSE(log.takeChanged(ID));
    EXPECT_FALSE(log.takeChanged("SIM1200002"));
}

// The connection and state marks travel in neither text nor JSON; the cycle
// keeps them as the history's state.
TEST(CloudEventLog, ConnectionAndStateMarks)
{
    CloudEventLog log;
    // history is a reference into the log, so it shows every change that record makes.
    DeviceEventApp& history = log.history(ID);
    history.stateValue = 7;
    history.stateCount = 8;
    history.linkCount = 9;
    history.stateFlag = true;

    // A snapshot that is connected zeroes linkCount and clears linkDown, while code 10 leaves the
    // state fields alone.
    log.record(ID, Device(), snapshot("connected opBattery"));
    EXPECT_EQ(history.linkCount, 0);
    EXPECT_FALSE(history.linkDown);
    EXPECT_EQ(history.stateValue, 7) << "event 10 leaves the state";

    // Code 11 sets stateValue to 1000 and clears stateCount and stateFlag.
    log.record(ID, snapshot("connected opBattery"), snapshot("connected"));
    EXPECT_EQ(history.stateValue, 1000) << "event 11 resets the state";
    EXPECT_EQ(history.stateCount, 0);
    EXPECT_FALSE(history.stateFlag);

    history.stateFlag = true;
    history.linkCount = 3;
    // Losing the connected bit sets linkDown and zeroes linkCount but keeps stateFlag.
    log.record(ID, snapshot("connected"), snapshot(""));
    EXPECT_TRUE(history.linkDown);
    EXPECT_EQ(history.linkCount, 0);
    EXPECT_TRUE(history.stateFlag);

    // The endBattery fault raises code 4, which clears stateFlag as code 11 does.
    log.record(ID, snapshot("connected"), snapshot("connected", "endBattery"));
    EXPECT_FALSE(history.stateFlag) << "event 4 resets the state";
}

}  // namespace
