/*
 * Tests the LibTelva binding against a shared library whose entry points write each call into a
 * journal and return whatever result fixtureReset last set. Each test loads that library, clears
 * the journal, drives the binding, and then compares either the journal text or the thrown code
 * and message. Two tables, kReporting and kState, pair each binding call with the entry point and
 * argument text it must produce. The same tables drive both the routing test and the not-ready
 * checks. Further tests cover load and unload order, the hand-over of the devicetelva logger, and
 * results used after the library is unmapped.
 */
#include <gtest/gtest.h>

#include <functional>

#include "bindings/canceltoolate.h"
#include "bindings/libtelva.h"
#include "bindings/zeroheld.h"
#include "model/clientconfig.h"
#include "model/countdown.h"
#include "model/detectionconfig.h"
#include "model/device.h"
#include "model/deviceconfig.h"
#include "model/devicesettings.h"
#include "model/logentry.h"
#include "model/tavconfig.h"
#include "qel/logger.h"
#include "support/expect_failure.h"
#include "support/fixture_library.h"

namespace {

using tarvello::LibTelva;

// Paths are built by plain concatenation, so FIXTURE_DIR must end with a separator.
const std::string kDir = FIXTURE_DIR;
const std::string kEngine = kDir + "telva_fixture_engine.so";
// A library on which opening DeviceTelva fails; loading it must throw and unmap it again.
const std::string kNoEngine = kDir + "telva_fixture_noengine.so";
// A library lacking at least the isRunning entry point.
const std::string kPartial = kDir + "telva_fixture_partial.so";
const char* const kId = "DEV0000001";

// The code expected both for a negative engine result and for any guarded call made while no
// engine is open.
constexpr int kSystem = -305;
const char* const kNotLoaded = "Library libtelva not loaded.";

std::string journal()
{
    // The text is read from the engine library's own state. Tests that unload the binding before
    // reading it therefore hold a KeptFixture on that path.
    return fixtureSymbol<const char*()>(kEngine, "fixtureJournal")();
}

// Clears the journal and sets what the entry points return from now on.
void resetFixture(int entryResult = 1, bool nullLogger = false)
{
    // nullLogger makes the engine answer the logger request with no logger, as
    // NoLoggerIsNeverRegistered relies on.
    fixtureSymbol<void(int, bool)>(kEngine, "fixtureReset")(entryResult, nullLogger);
}

class LibTelvaTest : public testing::Test {
protected:
    // The reset comes after load because load itself calls openDeviceTelva, which would otherwise
    // stay in the journal. Resetting first would break every exact journal comparison.
    void loadEngine(int entryResult = 1, bool nullLogger = false)
    {
        telva.load(kEngine);
        resetFixture(entryResult, nullLogger);
    }
    // Built fresh for each test; its destructor must give back the program's logger
    // (DestroyingTheBindingGivesTheProgramsLoggerBack).
    LibTelva telva;
};

// An operation, the entry point it must reach and the arguments after the
// handle as the library saw them.
struct Operation {
    const char* entry;
    std::function<void(LibTelva&)> call;
    // Text that follows "e0" in the journal entry. It is empty when only the handle is passed, and
    // "record" marks where the library received a record pointer.
    const char* arguments;
};

// Default-constructed records whose addresses alone are passed; the journal shows "record", not
// their contents.
tarvello::DeviceMailCfg mail;
tarvello::DeviceEventApp eventApp;
tarvello::DeviceDialCfg dialer;
tarvello::DeviceShutCfg shutdown;
tarvello::DeviceSchedule schedule;
tarvello::TavConfig general;
tarvello::NotifyConfig notify;

// Reads and commands: guarded, and a negative result is their failure.
const std::vector<Operation> kReporting = {
    {"start", [](LibTelva& t) { t.start(); }, ""},
    {"getDevice", [](LibTelva& t) { t.device(kId); }, ",DEV0000001,record"},
    {"deleteDevice", [](LibTelva& t) { t.deleteDevice(kId); }, ",DEV0000001"},
    {"getDeviceConfig", [](LibTelva& t) { t.config(kId); }, ",DEV0000001,record"},
    {"getDeviceConfigByModel", [](LibTelva& t) { t.config(7, 12); }, ",7,12,record"},
    {"getDetectionConfig", [](LibTelva& t) { t.detectionConfig(); }, ",record"},
    {"getRegressiveCounters", [](LibTelva& t) { t.counters(); }, ",record"},
    {"getRegressiveCounter", [](LibTelva& t) { t.counter(kId); }, ",DEV0000001,record"},
    {"changeUserDevice", [](LibTelva& t) { t.changeUserDevice(kId, "Ana", "Rack 2"); }, ",DEV0000001,Ana,Rack 2"},
    {"changeColorDevice", [](LibTelva& t) { t.changeColorDevice(kId, 10, 20, 30, true); },
     ",DEV0000001,10,20,30,true"},
    {"clearEventsDevice", [](LibTelva& t) { t.clearEventsDevice(kId); }, ",DEV0000001"},
    {"deviceLog", [](LibTelva& t) { t.deviceLog(kId); }, ",DEV0000001,record"},
    {"deviceLogHour", [](LibTelva& t) { t.deviceLogHour(kId); }, ",DEV0000001,record"},
    {"deviceLogDay", [](LibTelva& t) { t.deviceLogDay(kId); }, ",DEV0000001,record"},
    {"deviceLogMonth", [](LibTelva& t) { t.deviceLogMonth(kId); }, ",DEV0000001,record"},
    {"devMailConfig", [](LibTelva& t) { t.devMailConfig(kId); }, ",DEV0000001,record"},
    {"updDevMailConfig", [](LibTelva& t) { t.updDevMailConfig(kId, &mail); }, ",DEV0000001,record"},
    {"devEventApp", [](LibTelva& t) { t.devEventApp(kId); }, ",DEV0000001,record"},
    {"updDevEventApp", [](LibTelva& t) { t.updDevEventApp(kId, &eventApp); }, ",DEV0000001,record"},
    {"devDialerConfig", [](LibTelva& t) { t.devDialerConfig(kId); }, ",DEV0000001,record"},
    {"updDevDialerConfig", [](LibTelva& t) { t.updDevDialerConfig(kId, &dialer); }, ",DEV0000001,record"},
    {"devShutdownConfig", [](LibTelva& t) { t.devShutdownConfig(kId); }, ",DEV0000001,record"},
    {"updDevShutdownConfig", [](LibTelva& t) { t.updDevShutdownConfig(kId, &shutdown); }, ",DEV0000001,record"},
    {"manualDevShutdown", [](LibTelva& t) { t.manualDevShutdown(kId); }, ",DEV0000001"},
    {"cancelDevShutdown", [](LibTelva& t) { t.cancelDevShutdown(kId); }, ",DEV0000001"},
    {"manualDevDischarge", [](LibTelva& t) { t.manualDevDischarge(kId, 2); }, ",DEV0000001,2"},
    {"deviceSetICBattery", [](LibTelva& t) { t.deviceSetICBattery(kId, 1); }, ",DEV0000001,1"},
    {"deviceSetLineSense", [](LibTelva& t) { t.deviceSetLineSense(kId, 12); }, ",DEV0000001,12"},
    // The counter travels as 64 bits: this one does not fit in 32.
    {"deviceProgDaskor", [](LibTelva& t) { t.deviceProgDaskor(kId, 1, 0, 5000000000L); },
     ",DEV0000001,1,0,5000000000L"},
    {"devSchedule", [](LibTelva& t) { t.devSchedule(kId); }, ",DEV0000001,record"},
    {"updDevSchedule", [](LibTelva& t) { t.updDevSchedule(kId, &schedule); }, ",DEV0000001,record"},
    {"tarvelloConfig", [](LibTelva& t) { t.tarvelloConfig(); }, ",record"},
    {"updTarvelloConfig", [](LibTelva& t) { t.updTarvelloConfig(&general); }, ",record"},
    {"notifyConfig", [](LibTelva& t) { t.notifyConfig(); }, ",record"},
    {"updNotifyConfig", [](LibTelva& t) { t.updNotifyConfig(&notify); }, ",record"},
};

// State calls: neutral answers while the engine is not open, and never the
// engine's failure.
const std::vector<Operation> kState = {
    {"isRunning", [](LibTelva& t) { t.isRunning(); }, ""},
    {"stop", [](LibTelva& t) { t.stop(); }, ""},
    {"getLogger", [](LibTelva& t) { t.logger("devicetelva"); }, ",devicetelva,record"},
    {"getDevicesCount", [](LibTelva& t) { t.countDevices(); }, ",record"},
    {"getDeviceList", [](LibTelva& t) { t.devices(); }, ",record"},
};

// What every state and reporting call answers while the engine is not open.
void expectNotReady(LibTelva& telva)
{
    // State calls answer neutrally here: false, no logger, empty listings, and a stop that does
    // not throw.
    EXPECT_FALSE(telva.isRunning());
    EXPECT_EQ(telva.logger("devicetelva"), nullptr);
    EXPECT_TRUE(telva.countDevices().empty());
    EXPECT_TRUE(telva.devices().empty());
    EXPECT_NO_THROW(telva.stop());
    // Every reporting call must throw kSystem with the not-loaded text instead of reaching an
    // entry point.
    for (const Operation& op : kReporting)
        expectFailure([&] { op.call(telva); }, kSystem, kNotLoaded);
}

TEST_F(LibTelvaTest, EveryOperationReachesItsEntryPointWithItsArguments)
{
    loadEngine();
    // Both tables are routed the same way; only their failure handling differs.
    for (const auto* table : {&kReporting, &kState}) {
        for (const Operation& op : *table) {
            // Reset on each pass so the journal holds exactly one entry, e.g.
            // "getDeviceConfigByModel(e0,7,12,record);" for config(7, 12).
            resetFixture();
            op.call(telva);
            EXPECT_EQ(journal(), std::string(op.entry) + "(e0" + op.arguments + ");");
        }
    }
}

TEST_F(LibTelvaTest, NegativeResultIsTheFailureOfItsEntryPoint)
{
    // Every entry point now returns -7.
    loadEngine(-7);
    // Reporting calls throw kSystem with a message naming the entry point, e.g. "Error executing
    // libtelva::deviceLogDay().".
    for (const Operation& op : kReporting)
        expectFailure([&] { op.call(telva); }, kSystem,
                      std::string("Error executing libtelva::") + op.entry + "().");
    // The same negative result is swallowed by state calls: isRunning reads false and the logger
    // request yields none.
    for (const Operation& op : kState)
        EXPECT_NO_THROW(op.call(telva)) << op.entry;
    EXPECT_FALSE(telva.isRunning());
    EXPECT_EQ(telva.logger("devicetelva"), nullptr);
}

// The engine's answer that a cancel came too late for the shutdown is no
// failure: its own exception, with the cause the result names. From any
// other entry point those results are failures like any negative one.
TEST_F(LibTelvaTest, ACancelTooLateIsThrownWithTheCauseItsResultNames)
{
    using tarvello::CancelTooLate;
    // Each engine result paired with the cause and cause name the exception must carry.
    const struct {
        int result;
        CancelTooLate::Cause cause;
        const char* name;
    } answers[] = {
        {CancelTooLate::ZERO_CODE, CancelTooLate::Cause::Zero, "zero"},
        {CancelTooLate::DASKOR_CODE, CancelTooLate::Cause::Daskor, "daskor"},
    };
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.name);
        // Reloading on each pass releases the previous engine first, as
        // LoadingALoadedBindingReleasesTheOldEngineFirst checks.
        loadEngine(answer.result);
        try {
            telva.cancelDevShutdown(kId);
            // Reached only if no exception was thrown; an exception of another type escapes the
            // try and fails the test anyway.
            ADD_FAILURE() << "answered as done";
        } catch (const CancelTooLate& e) {
            EXPECT_EQ(e.cause(), answer.cause);
            EXPECT_STREQ(e.causeName(), answer.name);
            EXPECT_EQ(e.getCode(), answer.result);
            // Compared against a message built straight from the cause, so the text depends on the
            // cause alone and not on how the binding raised it.
            EXPECT_EQ(e.getMessage(), CancelTooLate(answer.cause).getMessage());
        }
        EXPECT_EQ(journal(), "cancelDevShutdown(e0,DEV0000001);");
        // The same result from manualDevShutdown is an ordinary failure, which ties CancelTooLate
        // to cancelDevShutdown alone.
        expectFailure([&] { telva.manualDevShutdown(kId); }, kSystem, "Error executing libtelva::manualDevShutdown().");
        telva.unload();
    }
}

// A start refused while a countdown's zero is held is the engine's answer
// too: its own exception, named for the page. From a cancel that result is
// a failure like any negative one.
TEST_F(LibTelvaTest, AStartRefusedDuringAHeldZeroIsThrownAsSuch)
{
    using tarvello::ZeroHeld;
    // Every entry point answers with ZeroHeld::CODE.
    loadEngine(ZeroHeld::CODE);
    try {
        telva.manualDevShutdown(kId);
        ADD_FAILURE() << "answered as done";
    } catch (const ZeroHeld& e) {
        EXPECT_STREQ(e.causeName(), "held");
        EXPECT_EQ(e.getCode(), ZeroHeld::CODE);
        EXPECT_EQ(e.getMessage(), ZeroHeld().getMessage());
    }
    EXPECT_EQ(journal(), "manualDevShutdown(e0,DEV0000001);");
    // Mirror of the cancel case: this result means ZeroHeld only when it comes from
    // manualDevShutdown.
    expectFailure([&] { telva.cancelDevShutdown(kId); }, kSystem, "Error executing libtelva::cancelDevShutdown().");
    telva.unload();
}

TEST_F(LibTelvaTest, ZeroIsSuccessButNotRunning)
{
    // A result of 0 is not negative, so the reporting call does not throw.
    loadEngine(0);
    EXPECT_NO_THROW(telva.manualDevShutdown(kId));
    // isRunning reads true only for a positive result here: 0 gives false and 1 gives true.
    EXPECT_FALSE(telva.isRunning());
    resetFixture(1);
    EXPECT_TRUE(telva.isRunning());
}

TEST_F(LibTelvaTest, WithoutAnOpenEngineStateCallsAreQuietAndTheRestGuarded)
{
    expectNotReady(telva);  // never loaded

    // Second state: library loaded but engine closed.
    loadEngine();
    telva.closeDeviceTelva();
    // Closing the engine keeps the library loaded.
    EXPECT_TRUE(telva.isLoaded());
    resetFixture();
    expectNotReady(telva);  // loaded without engine
    // A second close on an already closed engine must not reach the library either.
    telva.closeDeviceTelva();
    EXPECT_EQ(journal(), "") << "nothing may reach the library without an engine";

    // Third state: library unloaded.
    telva.unload();
    EXPECT_FALSE(telva.isLoaded());
    expectNotReady(telva);
    // Opening without a library answers -1 instead of throwing.
    EXPECT_EQ(telva.openDeviceTelva(), -1);
}

TEST_F(LibTelvaTest, NamesFollowTheLibraryNameRule)
{
    // A name without the suffix gets ".so" appended before loading.
    telva.load(kDir + "telva_fixture_engine");  // ".so" appended
    EXPECT_TRUE(telva.isLoaded());
    // An empty or null name throws -202 before anything is released, so the engine loaded above
    // stays open as e0.
    expectFailure([&] { telva.load(""); }, -202, "Empty library filename.");
    expectFailure([&] { telva.load(static_cast<const char*>(nullptr)); }, -202, "Empty library filename.");
    resetFixture();
    telva.start();
    EXPECT_EQ(journal(), "start(e0);") << "a rejected name leaves the engine open";
}

TEST_F(LibTelvaTest, MissingLibraryFailsWithTheLoadersText)
{
    // Only the prefix is fixed because the loader's own text follows the quoted path. The path
    // shows the ".so" suffix the binding added.
    expectFailureStartingWith([&] { telva.load(kDir + "no_such_telva"); }, -306,
                              "Error loading library \"" + kDir + "no_such_telva.so\"");
    EXPECT_FALSE(telva.isLoaded());
}

TEST_F(LibTelvaTest, LibraryWithoutEngineIsUnloadedAgain)
{
    expectFailure([&] { telva.load(kNoEngine); }, kSystem, "Error opening DeviceTelva.");
    EXPECT_FALSE(telva.isLoaded());
    // The failed open must also unmap the library, not just clear the binding's state.
    EXPECT_FALSE(isMapped(kNoEngine));
}

TEST_F(LibTelvaTest, FailingStartLeavesTheEngineOpenAndUnloadStillCloses)
{
    // Held across the unload so the journal can still be read after the binding lets the library
    // go.
    KeptFixture keep(kEngine);
    loadEngine(-1);
    expectFailure([&] { telva.start(); }, kSystem, "Error executing libtelva::start().");
    EXPECT_TRUE(telva.isLoaded());
    telva.unload();
    // Unload stops and then closes the engine even after a failed start.
    EXPECT_EQ(journal(), "start(e0);stop(e0);closeDeviceTelva(e0);");
    EXPECT_FALSE(telva.isLoaded());
    expectNotReady(telva);
    // A second unload finds nothing open and must neither throw nor reach the library.
    telva.unload();  // again: nothing left to do
}

TEST_F(LibTelvaTest, LoadingALoadedBindingReleasesTheOldEngineFirst)
{
    KeptFixture keep(kEngine);
    loadEngine();
    telva.load(kEngine);
    telva.start();
    // The old engine e0 is stopped and closed before the new library opens engine e1, which then
    // receives start.
    EXPECT_EQ(journal(), "stop(e0);closeDeviceTelva(e0);openDeviceTelva;start(e1);");
}

TEST_F(LibTelvaTest, OpeningAgainClosesTheEngineHeldBefore)
{
    loadEngine();
    // Opening while an engine is held closes e0 first, then answers 1 for the new engine e1.
    EXPECT_EQ(telva.openDeviceTelva(), 1);
    telva.start();
    telva.closeDeviceTelva();
    // Only one closeDeviceTelva(e1) may appear: the second close finds no engine and stays silent.
    telva.closeDeviceTelva();
    EXPECT_EQ(journal(), "closeDeviceTelva(e0);openDeviceTelva;start(e1);closeDeviceTelva(e1);");
}

TEST_F(LibTelvaTest, MissingEntryPointReachesEvenAStateCallButNotUnload)
{
    telva.load(kPartial);
    // A missing entry point throws -306 even from isRunning, which otherwise never throws.
    expectFailureStartingWith([&] { telva.isRunning(); }, -306, "Can't find symbol name \"isRunning\"");
    // Unload still succeeds on such a library and unmaps it.
    telva.unload();
    EXPECT_FALSE(telva.isLoaded());
    EXPECT_FALSE(isMapped(kPartial));
}

// The program's registry names the engine's logger while the engine is open,
// and its own logger again before the engine or its library can go.
class LoggerHandoverTest : public LibTelvaTest {
protected:
    // Captured before any engine is loaded, so it holds the program's own logger for every later
    // comparison.
    qel::Logger* const own = qel::Logger::getLogger("devicetelva");
};

TEST_F(LoggerHandoverTest, TheEnginesLoggerIsNamedUntilUnload)
{
    loadEngine();
    qel::Logger* engines = telva.logger("devicetelva");
    ASSERT_NE(engines, nullptr);
    EXPECT_NE(engines, own);
    // While the engine is open, the registry answers the engine's logger under that name.
    EXPECT_EQ(qel::Logger::getLogger("devicetelva"), engines);
    EXPECT_EQ(telva.logger("devicetelva"), engines);  // asked twice, given back once
    // Unloading restores the program's logger in the registry before unmapping the library.
    telva.unload();
    EXPECT_EQ(qel::Logger::getLogger("devicetelva"), own);
    EXPECT_FALSE(isMapped(kEngine));
    qel::Logger::getLogger("devicetelva")->getConfig();  // the registry's entry is alive
}

TEST_F(LoggerHandoverTest, NoLoggerIsNeverRegistered)
{
    // The engine answers without a logger; nothing may then replace the program's entry.
    loadEngine(1, true);
    EXPECT_EQ(telva.logger("devicetelva"), nullptr);
    EXPECT_EQ(qel::Logger::getLogger("devicetelva"), own);
    // A negative result from the logger request is treated the same way.
    resetFixture(-7);
    EXPECT_EQ(telva.logger("devicetelva"), nullptr);
    EXPECT_EQ(qel::Logger::getLogger("devicetelva"), own);
    resetFixture();
    // A null name is answered locally; the journal stays empty after this reset.
    EXPECT_EQ(telva.logger(nullptr), nullptr);
    EXPECT_EQ(journal(), "") << "a null name must not reach the library";
}

TEST_F(LoggerHandoverTest, StopAndCloseGiveTheProgramsLoggerBack)
{
    loadEngine();
    // Both stop and closeDeviceTelva are tried, and each pass reopens the engine first so the
    // engine's logger is registered again.
    for (const auto& release : std::vector<std::function<void()>>{[&] { telva.stop(); },
                                                                   [&] { telva.closeDeviceTelva(); }}) {
        telva.openDeviceTelva();
        ASSERT_NE(telva.logger("devicetelva"), own);
        release();
        EXPECT_EQ(qel::Logger::getLogger("devicetelva"), own);
    }
}

TEST_F(LoggerHandoverTest, DestroyingTheBindingGivesTheProgramsLoggerBack)
{
    {
        // A separate binding, so its destructor runs at the closing brace, before the registry is
        // checked.
        LibTelva scoped;
        scoped.load(kEngine);
        ASSERT_NE(scoped.logger("devicetelva"), nullptr);
    }
    EXPECT_EQ(qel::Logger::getLogger("devicetelva"), own);
}

TEST_F(LibTelvaTest, ResultsOutliveTheLibrary)
{
    loadEngine();
    const auto devices = telva.devices();
    const auto counters = telva.counters();
    const auto log = telva.deviceLogDay(kId);
    const auto config = telva.config(kId);
    const auto ids = telva.countDevices();
    telva.unload();
    // If the library were still mapped, the checks below could pass without proving anything, so
    // the test stops here.
    ASSERT_FALSE(isMapped(kEngine)) << "the test needs the library gone";

    // Virtual calls and copies would fault on objects the library made.
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_NE(devices.at("DEV0000002").toString().find("DEV0000002"), std::string::npos);
    const std::map<std::string, tarvello::Device> copied(devices);
    EXPECT_EQ(copied.at("DEV0000001").id, "DEV0000001");
    // The counter for kId carries the Manual shutdown cause, and the day log has two entries.
    EXPECT_EQ(counters.at(kId).cause(), tarvello::ShutdownCause::Manual);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].toString().find(kId), std::string::npos);
    // The configuration comes back with two ranges plus one alias and one var entry. It is copied
    // again below to exercise its copy after the unmap.
    EXPECT_EQ(config.name, "made in the library");
    ASSERT_EQ(config.ranges.size(), 2u);
    EXPECT_FALSE(config.ranges[1].toString().empty());
    EXPECT_FALSE(config.aliases.at("alias").toString().empty());
    EXPECT_FALSE(config.vars.at("var").toString().empty());
    EXPECT_FALSE(tarvello::DeviceConfig(config).toString().empty());
    EXPECT_EQ(ids, (std::vector<std::string>{"DEV0000001", "DEV0000002"}));
}

}  // namespace
