/*
 * Tests LibDevice, which loads a driver library and calls it through a DeviceManager handle opened
 * during load. Fixture journal entries carry the fixture's name and show "h" for the handle.
 * fixtureSetResult sets an entry's result, and fixtureReset(true) makes the open return a null
 * handle. checkedCalls lists the operations that throw on a negative result, while reads such as
 * stop, isRunning, the device list and getLogger keep what the driver filled. The driver's logger
 * replaces the program's logger in qel's registry until stop, close, unload, destruction or
 * program exit gives the program's logger back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "bindings/libdevice.h"
#include "qel/exception.h"
#include "qel/logger.h"
#include "support/expect_failure.h"
#include "support/fixture_library.h"

namespace {

using tarvello::LibDevice;

const std::string kDir = FIXTURE_DIR;
const std::string kAlpha = kDir + "device_fixture_alpha.so";
const std::string kBeta = kDir + "device_fixture_beta.so";
const std::string kPartial = kDir + "device_fixture_partial.so";

std::string journal(const std::string& path)
{
    return fixtureSymbol<const char*()>(path, "fixtureJournal")();
}

// With nullHandle set, the next openDeviceManager returns a null handle.
void resetFixture(const std::string& path, bool nullHandle = false)
{
    fixtureSymbol<void(bool)>(path, "fixtureReset")(nullHandle);
}

void setResult(const std::string& path, const char* entry, int result)
{
    fixtureSymbol<void(const char*, int)>(path, "fixtureSetResult")(entry, result);
}

class LibDeviceTest : public testing::Test {
protected:
    void loadAlpha()
    {
        device.load(kAlpha);
        resetFixture(kAlpha);
    }
    LibDevice device;
};

// An entry point name paired with a call that reaches it, used for both guard and error checks.
struct Call {
    const char* entry;
    std::function<void(LibDevice&)> run;
};

// Every operation that reports failure by exception, with the entry point it calls.
const std::vector<Call>& checkedCalls()
{
    static const std::vector<Call> calls{
        {"start", [](LibDevice& d) { d.start(); }},
        {"getDevice", [](LibDevice& d) { d.device("ID00000001"); }},
        {"getDeviceConfig", [](LibDevice& d) { d.config("ID00000001"); }},
        {"getDeviceConfigByModel", [](LibDevice& d) { d.config(1, 2); }},
        {"getDetectionConfig", [](LibDevice& d) { d.detectionConfig(); }},
        {"shutdown", [](LibDevice& d) { d.shutdown("ID00000001", 10, true, 0); }},
        {"changeColor", [](LibDevice& d) { d.changeColor("ID00000001", 1, 2, 3, false); }},
        {"progNightOff", [](LibDevice& d) { d.progNightOff("ID00000001", 5); }},
        {"progWakeUp", [](LibDevice& d) { d.progWakeUp("ID00000001", 5, false); }},
        {"dischargeFullBattery", [](LibDevice& d) { d.dischargeFullBattery("ID00000001", 2); }},
        {"setICBattery", [](LibDevice& d) { d.setICBattery("ID00000001", 1); }},
        {"setLineSense", [](LibDevice& d) { d.setLineSense("ID00000001", 2); }},
        {"progDaskor", [](LibDevice& d) { d.progDaskor("ID00000001", 1, 60); }},
        {"setSchedule", [](LibDevice& d) { d.setSchedule("ID00000001", 1, 2, 3, 4, 5, 6, true, 7, 8, 9, 10, 11); }},
        {"changeAutonomy", [](LibDevice& d) { d.changeAutonomy("ID00000001", true); }},
        {"discoveryStatus", [](LibDevice& d) { d.discoveryStatus(1); }},
    };
    return calls;
}

TEST_F(LibDeviceTest, NameWithoutExtensionOpensTheSoFile)
{
    // The name without extension must map the .so file itself.
    device.load(kDir + "device_fixture_alpha");
    EXPECT_TRUE(device.isLoaded());
    EXPECT_TRUE(isMapped(kAlpha));
    expectFailure([&] { device.load(""); }, -202, "Empty library filename.");
    EXPECT_TRUE(device.isLoaded()) << "a refused name changes nothing";
}

TEST_F(LibDeviceTest, NullHandleLeavesTheBindingUnloaded)
{
    {
        // Keeping alpha mapped lets the null-handle setting made before load survive into the
        // binding's copy, and lets the journal be read afterwards.
        KeptFixture kept(kAlpha);
        resetFixture(kAlpha, true);
        expectFailure([&] { device.load(kAlpha); }, -305, "Error opening DeviceManager.");
        EXPECT_FALSE(device.isLoaded());
        EXPECT_EQ(journal(kAlpha), "alpha:openDeviceManager;") << "nothing to stop or close";
        // Clears the null-handle setting before the fixture is released, so later loads open
        // normally.
        resetFixture(kAlpha);
    }
    EXPECT_FALSE(isMapped(kAlpha));
}

TEST_F(LibDeviceTest, MissingLibraryFailsWithTheLoadersText)
{
    expectFailureStartingWith([&] { device.load(kDir + "no_such_driver"); }, -306,
                              "Error loading library \"" + kDir + "no_such_driver.so\"");
    EXPECT_FALSE(device.isLoaded());
}

TEST_F(LibDeviceTest, WithoutLibraryCommandsThrowAndReadsAreEmpty)
{
    // The same answers are required before any load and after an unload.
    const auto expectUnloadedAnswers = [&] {
        for (const Call& call : checkedCalls())
            expectFailure([&] { call.run(device); }, -305, "Library libdevice not loaded.");
        EXPECT_TRUE(device.devices().empty());
        EXPECT_TRUE(device.countDevices().empty());
        EXPECT_FALSE(device.isRunning());
        EXPECT_EQ(device.logger("devicemanager"), nullptr);
        // openDeviceManager reports no library with -1 instead of throwing.
        EXPECT_EQ(device.openDeviceManager(), -1);
        device.stop();
        device.closeDeviceManager();
    };
    expectUnloadedAnswers();
    loadAlpha();
    device.unload();
    EXPECT_FALSE(device.isLoaded());
    expectUnloadedAnswers();
}

TEST_F(LibDeviceTest, NegativeResultNamesTheEntryPoint)
{
    loadAlpha();
    for (const Call& call : checkedCalls()) {
        setResult(kAlpha, call.entry, -1);
        // The message names the entry, e.g. "Error executing libdevice::progWakeUp().".
        expectFailure([&] { call.run(device); }, -305, std::string("Error executing libdevice::") + call.entry + "().");
        setResult(kAlpha, call.entry, 0);
        // 0 counts as success, so no exception is expected.
        call.run(device);  // 0 is success
    }
}

TEST_F(LibDeviceTest, UncheckedResultsKeepWhatTheDriverFilled)
{
    loadAlpha();
    for (const char* entry : {"stop", "isRunning", "getDevicesCount", "getDeviceList", "getLogger"})
        setResult(kAlpha, entry, -1);
    device.stop();
    EXPECT_FALSE(device.isRunning());
    EXPECT_EQ(device.countDevices(), std::vector<std::string>{"FIX0000001"});
    EXPECT_EQ(device.devices().at("FIX0000001").name, "fixture device");
    qel::Logger* own = qel::Logger::getLogger("fixture");
    EXPECT_EQ(device.logger("fixture"), nullptr);
    EXPECT_EQ(qel::Logger::getLogger("fixture"), own) << "a failed getLogger registers nothing";
    // A positive result makes isRunning true, while -1 made it false.
    setResult(kAlpha, "isRunning", 1);
    EXPECT_TRUE(device.isRunning());
}

TEST_F(LibDeviceTest, LoggerOfTheDriverIsRegisteredUnderItsName)
{
    loadAlpha();
    qel::Logger* own = qel::Logger::getLogger("devicemanager");
    qel::Logger* driver = fixtureSymbol<qel::Logger*()>(kAlpha, "fixtureLoggerAddress")();
    EXPECT_EQ(device.logger(std::string("devicemanager")), driver);
    EXPECT_EQ(qel::Logger::getLogger("devicemanager"), driver);
    // A null name returns null and registers nothing.
    EXPECT_EQ(device.logger(static_cast<const char*>(nullptr)), nullptr);
    device.unload();
    EXPECT_EQ(qel::Logger::getLogger("devicemanager"), own);
}

TEST_F(LibDeviceTest, CallsPassHandleAndArgumentsInOrder)
{
    loadAlpha();
    device.start();
    // 2147483647, the largest int, is passed unchanged, and bools appear in the journal as 1 and
    // 0.
    device.shutdown(std::string("ID00000001"), 2147483647U, true, 3U);
    device.changeColor("ID00000001", 255, 0, 128, true);
    device.progNightOff("ID00000001", 5);
    // 86400 * 30 = 2592000 seconds, as the journal shows.
    device.progWakeUp(std::string("ID00000001"), 86400L * 30, true);
    device.dischargeFullBattery("ID00000001", 3);
    device.setICBattery("ID00000001", 1);
    device.setLineSense("ID00000001", 11);
    device.progDaskor("ID00000001", 2, 3600);
    device.setSchedule("ID00000001", 1, 2, 3, 4, 5, 6, true, 7, 8, 9, 10, 11);
    device.changeAutonomy("ID00000001", false);
    device.discoveryStatus(2);
    device.device(std::string("ID00000002"));
    device.config(std::string("ID00000003"));
    device.config(4, 5);
    EXPECT_EQ(journal(kAlpha),
              "alpha:start(h);"
              "alpha:shutdown(h,ID00000001,2147483647,1,3);"
              "alpha:changeColor(h,ID00000001,255,0,128,1);"
              "alpha:progNightOff(h,ID00000001,5);"
              "alpha:progWakeUp(h,ID00000001,2592000,1);"
              "alpha:dischargeFullBattery(h,ID00000001,3);"
              "alpha:setICBattery(h,ID00000001,1);"
              "alpha:setLineSense(h,ID00000001,11);"
              "alpha:progDaskor(h,ID00000001,2,3600);"
              "alpha:setSchedule(h,ID00000001,1,2,3,4,5,6,1,7,8,9,10,11);"
              "alpha:changeAutonomy(h,ID00000001,0);"
              "alpha:discoveryStatus(h,2);"
              "alpha:getDevice(h,ID00000002);"
              "alpha:getDeviceConfig(h,ID00000003);"
              "alpha:getDeviceConfigByModel(h,4,5);");
}

// The driver takes the delay and the stand-by as an int: a value beyond it
// is refused and never reaches the driver wrapped (2147483648 would be
// -2147483648, a UPS switched off at once).
TEST_F(LibDeviceTest, AShutdownValueTheDriversIntCannotHoldIsRefusedUnsent)
{
    loadAlpha();
    const struct {
        unsigned int delay;
        unsigned int standBy;
        const char* refused;
    } cases[] = {
        {2147483648U, 0, "the delay 2147483648"},
        {4294967295U, 0, "the delay 4294967295"},
        {120, 2147483648U, "the stand-by 2147483648"},
    };
    // Each value above 2147483647 throws -202, naming the field and its value.
    for (const auto& c : cases) {
        expectFailure([&] { device.shutdown("ID00000001", c.delay, true, c.standBy); }, -202,
                      std::string("Error executing libdevice::shutdown(): ") + c.refused +
                          " is more than the driver takes (2147483647).");
    }
    // No shutdown entry may reach the driver.
    EXPECT_EQ(journal(kAlpha).find("shutdown"), std::string::npos) << journal(kAlpha);
}

TEST_F(LibDeviceTest, UnloadStopsThenClosesAndForgetsTheHandle)
{
    KeptFixture kept(kAlpha);
    loadAlpha();
    // The second unload must not stop or close again.
    device.unload();
    device.unload();
    EXPECT_FALSE(device.isLoaded());
    EXPECT_EQ(journal(kAlpha), "alpha:stop(h);alpha:closeDeviceManager(h);");
}

TEST_F(LibDeviceTest, LoadingAgainReleasesTheLoadedDriverFirst)
{
    KeptFixture kept(kAlpha);
    loadAlpha();
    // Loading beta stops and closes alpha's handle first.
    device.load(kBeta);
    EXPECT_EQ(journal(kAlpha), "alpha:stop(h);alpha:closeDeviceManager(h);");
    resetFixture(kBeta);
    device.start();
    EXPECT_EQ(journal(kBeta), "beta:start(h);");
}

TEST_F(LibDeviceTest, MissingEntryPointFailsOnlyWhenCalled)
{
    // The partial fixture loads. Only setSchedule, the entry it lacks, fails, and only when
    // called.
    device.load(kPartial);
    device.start();
    device.shutdown("ID00000001", 1, false, 0);
    expectFailureStartingWith([&] { device.setSchedule("ID00000001", 1, 2, 3, 4, 5, 6, true, 7, 8, 9, 10, 11); },
                              -306, "Can't find symbol name \"setSchedule\"");
    device.unload();
    EXPECT_FALSE(device.isLoaded());
}

TEST_F(LibDeviceTest, RecordsOutliveTheDriverLibrary)
{
    loadAlpha();
    const auto devices = device.devices();
    const auto config = device.config("ID00000001");
    const auto detection = device.detectionConfig();
    device.unload();
    // The copies' virtual calls below must run without the driver's code mapped.
    ASSERT_FALSE(isMapped(kAlpha)) << "the check below needs the library gone";
    // Virtual calls through the copies: they must not reach the unloaded library.
    EXPECT_NE(devices.at("FIX0000001").toString().find("fixture device"), std::string::npos);
    EXPECT_NE(config.ranges.at(0).toString().find("Size = 0"), std::string::npos);
    EXPECT_NE(config.aliases.at("alias").toString().find("alias"), std::string::npos);
    EXPECT_NE(detection.hid.at(0).toString().find("1234"), std::string::npos);
}

// The program's registry names the driver's logger while the driver is open,
// and the program's own logger again before the driver or its library can go.
class DriverLoggerHandoverTest : public LibDeviceTest {
protected:
    void SetUp() override
    {
        loadAlpha();
        // own is set by the member initialiser, which runs before SetUp. It therefore holds the
        // program's logger and not the driver's.
        ASSERT_NE(own, driverLogger()) << "the program's own logger must be back from earlier tests";
    }
    qel::Logger* driverLogger() { return fixtureSymbol<qel::Logger*()>(kAlpha, "fixtureLoggerAddress")(); }
    qel::Logger* const own = qel::Logger::getLogger("devicemanager");
};

TEST_F(DriverLoggerHandoverTest, TheDriversLoggerIsNamedUntilUnload)
{
    ASSERT_EQ(device.logger("devicemanager"), driverLogger());
    EXPECT_EQ(device.logger("devicemanager"), driverLogger());  // asked twice, given back once
    device.unload();
    EXPECT_EQ(qel::Logger::getLogger("devicemanager"), own);
    EXPECT_FALSE(isMapped(kAlpha));
    // Calling into the logger shows that the registry entry points at a live object after the
    // driver is gone.
    qel::Logger::getLogger("devicemanager")->getConfig();  // the registry's entry is alive
}

TEST_F(DriverLoggerHandoverTest, StopAndCloseGiveTheProgramsLoggerBack)
{
    // Each release is tested alone: the manager is reopened and its logger handed over again
    // before the release.
    for (const auto& release : std::vector<std::function<void()>>{[&] { device.stop(); },
                                                                   [&] { device.closeDeviceManager(); }}) {
        ASSERT_EQ(device.openDeviceManager(), 1);
        ASSERT_EQ(device.logger("devicemanager"), driverLogger());
        release();
        EXPECT_EQ(qel::Logger::getLogger("devicemanager"), own);
    }
}

TEST_F(DriverLoggerHandoverTest, DestroyingTheBindingGivesTheProgramsLoggerBack)
{
    {
        // Its destructor alone must restore the program's logger while the fixture's binding keeps
        // alpha loaded.
        LibDevice scoped;
        scoped.load(kAlpha);  // a second reference: the library stays with the fixture's binding
        ASSERT_EQ(scoped.logger("devicemanager"), driverLogger());
    }
    EXPECT_EQ(qel::Logger::getLogger("devicemanager"), own);
}

// A binding held in a static object unloads while the program exits, after
// the statics made later than it are gone; giving its loggers back must still
// work then.
TEST(LibDeviceLifetime, AStaticBindingGivesItsLoggersBackWhileTheProgramExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, where nothing ran before
    // std::exit runs static destructors in reverse order of construction. held is destroyed before
    // kept, so alpha is still mapped while held gives its logger back.
    EXPECT_EXIT(
        {
            static KeptFixture kept(kAlpha);  // the driver's own statics outlive the binding
            static LibDevice held;
            held.load(kAlpha);
            if (held.logger("devicemanager"))
                std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(LibDeviceLifetime, UnloadAndDestructionOfAnUnloadedBindingAreQuiet)
{
    // Unload and close on a never-loaded binding must neither throw nor make it loaded.
    LibDevice device;
    device.unload();
    device.closeDeviceManager();
    EXPECT_FALSE(device.isLoaded());
}

}  // namespace
