// The entry points of telva.so called as the service's binding calls them,
// on an engine that is not started: what they refuse before the engine is
// reached, and the codes and objects they give back.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bindings/telva_entries.h"
#include "model/clientconfig.h"
#include "model/countdown.h"
#include "model/detectionconfig.h"
#include "model/device.h"
#include "model/deviceconfig.h"
#include "model/devicesettings.h"
#include "model/logentry.h"
#include "model/tavconfig.h"
#include "qel/libloader.h"
#include "qel/logger.h"

namespace {

namespace entry = tarvello::telva_entry;
using tarvello::binding::call;

// These are the return codes the tests expect from the entry points. kTooLong is kUnknown with one
// more character.
constexpr int kInvalidArgument = -202;
constexpr int kNotFound = -302;
constexpr int kSystem = -305;
const char* const kUnknown = "UNKNOWN001";
const char* const kTooLong = "UNKNOWN0011";

class TelvaEntryPointsTest : public testing::Test {
protected:
    // Loads the library named by TELVA_LIBRARY and opens an engine handle that no test starts, so
    // every call here meets a stopped engine.
    TelvaEntryPointsTest()
    {
        library.load(TELVA_LIBRARY);
        engine = call<entry::openDeviceTelva>(library);
    }

    // Each test closes the handle it opened, whatever it did with it.
    ~TelvaEntryPointsTest() override { call<entry::closeDeviceTelva>(library, engine); }

    qel::LibLoader library;
    // The handle from openDeviceTelva, passed back to every entry point and to closeDeviceTelva.
    const void* engine = nullptr;
};

// An entry point called with the handle given.
using Call = std::function<long(const qel::LibLoader&, const void* handle)>;

// what names the entry point. The stopped-engine test selects cases by these exact strings, so
// renaming one drops it from that check.
struct Case {
    const char* what;
    Call call;
};

// Out-parameters shared by every case, kept at namespace scope so each lambda needs to capture
// only the id. Most tests never read what they receive.
std::vector<tarvello::LogEntry> entries;
std::vector<std::string> ids;
std::map<std::string, tarvello::Device> deviceList;
std::map<std::string, tarvello::Regressive> counterList;
tarvello::Device device;
tarvello::DeviceConfig catalogue;
tarvello::DetectionConfig detection;
tarvello::Regressive countdown;
tarvello::DeviceMailCfg mail;
tarvello::DeviceEventApp eventApp;
tarvello::DeviceDialCfg dialer;
tarvello::DeviceShutCfg policy;
tarvello::DeviceSchedule schedule;
tarvello::TavConfig general;
tarvello::NotifyConfig notify;
qel::Logger* logger = nullptr;

// The entry points that take a device id, with `id`.
std::vector<Case> entryPointsWithId(const char* id)
{
    // Twenty-seven entry points, each lambda capturing the id pointer by value, so the string it
    // points to must outlive the returned cases.
    return {
        {"deleteDevice", [id](auto& l, auto h) { return call<entry::deleteDevice>(l, h, id); }},
        {"changeUserDevice", [id](auto& l, auto h) { return call<entry::changeUserDevice>(l, h, id, "Ana", "Rack"); }},
        {"changeColorDevice",
         [id](auto& l, auto h) { return call<entry::changeColorDevice>(l, h, id, 1, 2, 3, false); }},
        {"clearEventsDevice", [id](auto& l, auto h) { return call<entry::clearEventsDevice>(l, h, id); }},
        {"deviceLog", [id](auto& l, auto h) { return call<entry::deviceLog>(l, h, id, &entries); }},
        {"deviceLogHour", [id](auto& l, auto h) { return call<entry::deviceLogHour>(l, h, id, &entries); }},
        {"deviceLogDay", [id](auto& l, auto h) { return call<entry::deviceLogDay>(l, h, id, &entries); }},
        {"deviceLogMonth", [id](auto& l, auto h) { return call<entry::deviceLogMonth>(l, h, id, &entries); }},
        {"updDevMailConfig", [id](auto& l, auto h) { return call<entry::updDevMailConfig>(l, h, id, &mail); }},
        {"updDevEventApp", [id](auto& l, auto h) { return call<entry::updDevEventApp>(l, h, id, &eventApp); }},
        {"updDevDialerConfig", [id](auto& l, auto h) { return call<entry::updDevDialerConfig>(l, h, id, &dialer); }},
        {"updDevShutdownConfig",
         [id](auto& l, auto h) { return call<entry::updDevShutdownConfig>(l, h, id, &policy); }},
        {"manualDevShutdown", [id](auto& l, auto h) { return call<entry::manualDevShutdown>(l, h, id); }},
        {"cancelDevShutdown", [id](auto& l, auto h) { return call<entry::cancelDevShutdown>(l, h, id); }},
        {"manualDevDischarge", [id](auto& l, auto h) { return call<entry::manualDevDischarge>(l, h, id, 2); }},
        {"deviceSetICBattery", [id](auto& l, auto h) { return call<entry::deviceSetICBattery>(l, h, id, 1); }},
        {"deviceSetLineSense", [id](auto& l, auto h) { return call<entry::deviceSetLineSense>(l, h, id, 1); }},
        {"deviceProgDaskor", [id](auto& l, auto h) { return call<entry::deviceProgDaskor>(l, h, id, 1, 1, 60L); }},
        {"updDevSchedule", [id](auto& l, auto h) { return call<entry::updDevSchedule>(l, h, id, &schedule); }},
        {"getDevice", [id](auto& l, auto h) { return call<entry::getDevice>(l, h, id, &device); }},
        {"getDeviceConfig", [id](auto& l, auto h) { return call<entry::getDeviceConfig>(l, h, id, &catalogue); }},
        {"getRegressiveCounter",
         [id](auto& l, auto h) { return call<entry::getRegressiveCounter>(l, h, id, &countdown); }},
        {"devMailConfig", [id](auto& l, auto h) { return call<entry::devMailConfig>(l, h, id, &mail); }},
        {"devEventApp", [id](auto& l, auto h) { return call<entry::devEventApp>(l, h, id, &eventApp); }},
        {"devDialerConfig", [id](auto& l, auto h) { return call<entry::devDialerConfig>(l, h, id, &dialer); }},
        {"devShutdownConfig", [id](auto& l, auto h) { return call<entry::devShutdownConfig>(l, h, id, &policy); }},
        {"devSchedule", [id](auto& l, auto h) { return call<entry::devSchedule>(l, h, id, &schedule); }},
    };
}

// The other entry points that take a handle.
std::vector<Case> entryPointsWithoutId()
{
    // Thirteen entry points, which with the twenty-seven above make the forty that the null-handle
    // test counts.
    return {
        {"start", [](auto& l, auto h) { return call<entry::start>(l, h); }},
        {"stop", [](auto& l, auto h) { return call<entry::stop>(l, h); }},
        {"isRunning", [](auto& l, auto h) { return call<entry::isRunning>(l, h); }},
        {"getLogger", [](auto& l, auto h) { return call<entry::getLogger>(l, h, "devicetelva", &logger); }},
        {"updTarvelloConfig", [](auto& l, auto h) { return call<entry::updTarvelloConfig>(l, h, &general); }},
        {"updNotifyConfig", [](auto& l, auto h) { return call<entry::updNotifyConfig>(l, h, &notify); }},
        {"getDevicesCount", [](auto& l, auto h) { return call<entry::getDevicesCount>(l, h, &ids); }},
        {"getDeviceList", [](auto& l, auto h) { return call<entry::getDeviceList>(l, h, &deviceList); }},
        {"getDeviceConfigByModel",
         [](auto& l, auto h) { return call<entry::getDeviceConfigByModel>(l, h, 1, 1, &catalogue); }},
        {"getDetectionConfig", [](auto& l, auto h) { return call<entry::getDetectionConfig>(l, h, &detection); }},
        {"getRegressiveCounters",
         [](auto& l, auto h) { return call<entry::getRegressiveCounters>(l, h, &counterList); }},
        {"tarvelloConfig", [](auto& l, auto h) { return call<entry::tarvelloConfig>(l, h, &general); }},
        {"notifyConfig", [](auto& l, auto h) { return call<entry::notifyConfig>(l, h, &notify); }},
    };
}

TEST_F(TelvaEntryPointsTest, ANullHandleIsRefusedByEveryEntryPointAndClosingItDoesNothing)
{
    // Both lists are joined, so a case dropped from or added to either one changes the count
    // below.
    std::vector<Case> cases = entryPointsWithId(kUnknown);
    for (Case& c : entryPointsWithoutId())
        cases.push_back(c);
    EXPECT_EQ(cases.size(), 40U) << "every entry point but open and close";
    for (const Case& c : cases)
        EXPECT_EQ(c.call(library, nullptr), kInvalidArgument) << c.what;
    // Closing a null handle gives no result to check; the call only has to return.
    call<entry::closeDeviceTelva>(library, nullptr);
}

TEST_F(TelvaEntryPointsTest, NullPointersAreRefusedWithoutReachingTheEngine)
{
    const void* e = engine;
    const auto& l = library;
    // Each call runs while the vector is built, with one null pointer where the entry point needs
    // a record, an id or a name, and the real handle otherwise.
    const std::vector<std::pair<const char*, long>> results = {
        {"getLogger name", call<entry::getLogger>(l, e, nullptr, &logger)},
        {"getLogger out", call<entry::getLogger>(l, e, "devicetelva", nullptr)},
        {"changeUserDevice name", call<entry::changeUserDevice>(l, e, kUnknown, nullptr, "Rack")},
        {"changeUserDevice product", call<entry::changeUserDevice>(l, e, kUnknown, "Ana", nullptr)},
        {"deviceLog out", call<entry::deviceLog>(l, e, kUnknown, nullptr)},
        {"updDevMailConfig record", call<entry::updDevMailConfig>(l, e, kUnknown, nullptr)},
        {"updDevShutdownConfig id", call<entry::updDevShutdownConfig>(l, e, nullptr, &policy)},
        {"updDevSchedule record", call<entry::updDevSchedule>(l, e, kUnknown, nullptr)},
        {"updTarvelloConfig record", call<entry::updTarvelloConfig>(l, e, nullptr)},
        {"updNotifyConfig record", call<entry::updNotifyConfig>(l, e, nullptr)},
        {"getDevice id", call<entry::getDevice>(l, e, nullptr, &device)},
        {"getDevice out", call<entry::getDevice>(l, e, kUnknown, nullptr)},
        {"getDeviceList out", call<entry::getDeviceList>(l, e, nullptr)},
        {"getDeviceConfigByModel out", call<entry::getDeviceConfigByModel>(l, e, 1, 1, nullptr)},
        {"getRegressiveCounter out", call<entry::getRegressiveCounter>(l, e, kUnknown, nullptr)},
        {"devSchedule out", call<entry::devSchedule>(l, e, kUnknown, nullptr)},
        {"notifyConfig out", call<entry::notifyConfig>(l, e, nullptr)},
    };
    for (const auto& [what, result] : results)
        EXPECT_EQ(result, kInvalidArgument) << what;
    // Nothing of the refused calls reached the engine's memory.
    EXPECT_EQ(call<entry::getDevicesCount>(l, e, nullptr), 0);
}

TEST_F(TelvaEntryPointsTest, AnIdLongerThanADeviceIdIsRefusedByEveryEntryPointThatTakesOne)
{
    // Eleven characters against the ten of kUnknown: every entry point must refuse it before the
    // engine looks it up or stores anything.
    for (const Case& c : entryPointsWithId(kTooLong))
        EXPECT_EQ(c.call(library, engine), kInvalidArgument) << c.what;
    EXPECT_EQ(call<entry::getDevicesCount>(library, engine, nullptr), 0) << "nothing was kept for it";
}

TEST_F(TelvaEntryPointsTest, AStoppedEngineAnswersFromMemoryAndReportsTheEnginesCodes)
{
    const void* e = engine;
    const auto& l = library;
    // 0, because the constructor never started the engine.
    EXPECT_EQ(call<entry::isRunning>(l, e), 0);

    // Commands and countdowns of one device: the engine tracks none.
    const std::set<std::string> deviceChecked = {"deleteDevice",       "manualDevShutdown",  "cancelDevShutdown",
                                                 "manualDevDischarge", "deviceSetICBattery", "deviceSetLineSense",
                                                 "deviceProgDaskor",   "changeColorDevice",  "getRegressiveCounter"};
    // Only the names in deviceChecked are checked here. The other cases answer with other codes,
    // some of them checked below.
    for (const Case& c : entryPointsWithId(kUnknown)) {
        if (deviceChecked.count(c.what)) {
            EXPECT_EQ(c.call(l, e), kNotFound) << c.what;
        }
    }
    // The driver's catalogue needs a started engine.
    EXPECT_EQ(call<entry::getDeviceConfigByModel>(l, e, 1, 1, &catalogue), kSystem);

    // The device list is appended to, after what the caller's list holds.
    std::vector<std::string> names{"b", "a"};
    // The engine tracks no device, so nothing is appended, and the 2 is the size of the caller's
    // two names, left in their order.
    EXPECT_EQ(call<entry::getDevicesCount>(l, e, &names), 2);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));
    std::map<std::string, tarvello::Device> list{{"old", tarvello::Device()}};
    // Unlike the vector, the map is cleared, and the result is 1 rather than its size.
    EXPECT_EQ(call<entry::getDeviceList>(l, e, &list), 1);
    EXPECT_TRUE(list.empty());

    // A device the engine does not know is no failure of the engine's own,
    // and the caller's record stays as it was.
    tarvello::Device kept;
    kept.name = "kept";
    // Both an unknown id and an empty one give -1, not kNotFound or kInvalidArgument as other
    // entry points give.
    EXPECT_EQ(call<entry::getDevice>(l, e, kUnknown, &kept), -1);
    EXPECT_EQ(kept.name, "kept");
    EXPECT_EQ(call<entry::getDevice>(l, e, "", &kept), -1);

    // Histories and settings of an unknown device read as empty and default.
    std::vector<tarvello::LogEntry> rows(3);
    // The three default rows are cleared, and 1 reports success although no history exists.
    EXPECT_EQ(call<entry::deviceLog>(l, e, kUnknown, &rows), 1);
    EXPECT_TRUE(rows.empty());
    // An empty id is refused here, unlike getDevice above, which answers -1 for it.
    EXPECT_EQ(call<entry::deviceLogMonth>(l, e, "", &rows), kInvalidArgument);
    tarvello::DeviceMailCfg read;
    read.server = "smtp.example";
    // The server set before the call is overwritten: the record comes back equal to a default one,
    // compared through toString.
    EXPECT_EQ(call<entry::devMailConfig>(l, e, kUnknown, &read), 1);
    EXPECT_EQ(read.toString(), tarvello::DeviceMailCfg().toString());

    // Settings kept for a device the engine does not track yet.
    tarvello::DeviceMailCfg stored;
    stored.id = kUnknown;
    stored.server = "smtp.example";
    // The update returns 1 although the device is unknown, and the next read returns the stored
    // record rather than the default one.
    EXPECT_EQ(call<entry::updDevMailConfig>(l, e, kUnknown, &stored), 1);
    EXPECT_EQ(call<entry::devMailConfig>(l, e, kUnknown, &read), 1);
    EXPECT_EQ(read.toString(), stored.toString());

    // The engine's own logger, whether it runs or not.
    qel::Logger* own = nullptr;
    // The name asked for is the engine's own, so a stopped engine still hands out a logger of that
    // name.
    EXPECT_EQ(call<entry::getLogger>(l, e, "devicetelva", &own), 1);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->getConfig().name, "devicetelva");
}

}  // namespace
