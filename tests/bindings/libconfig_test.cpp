/*
 * Tests LibConfig, which binds to a configuration library with three groups: devices, telva and
 * client. Each group is opened for a handle, read into a caller's record through that handle, and
 * closed. Fixtures alpha and beta prefix their journal entries with their own name, and the
 * partial fixture lacks getClientConfig. fixtureReset sets whether opens return null and what
 * every get returns. The tests cover file naming, guards before open and without a library, error
 * texts, the handles and argument order passed, reverse-order closing at unload, library swaps,
 * and records that outlive the library.
 */
#include <gtest/gtest.h>

#include "bindings/libbinding.h"
#include "bindings/libconfig.h"
#include "model/clientconfig.h"
#include "model/detectionconfig.h"
#include "model/deviceconfig.h"
#include "model/telvaconfig.h"
#include "qel/exception.h"
#include "support/expect_failure.h"
#include "support/fixture_library.h"

namespace {

using tarvello::LibConfig;

const std::string kDir = FIXTURE_DIR;
const std::string kAlpha = kDir + "config_fixture_alpha.so";
const std::string kBeta = kDir + "config_fixture_beta.so";
const std::string kPartial = kDir + "config_fixture_partial.so";

// A record of each kind for calls whose result the test does not read.
template <class Record>
Record& record()
{
    // One static per record type, so the reference stays valid for every call that fills it.
    static Record kept;
    return kept;
}

std::string journal(const std::string& path)
{
    return fixtureSymbol<const char*()>(path, "fixtureJournal")();
}

void resetFixture(const std::string& path, bool failOpens = false, int getResult = 0)
{
    // failOpens makes each open return a null handle, and getResult is what each get returns.
    fixtureSymbol<void(bool, int)>(path, "fixtureReset")(failOpens, getResult);
}

class LibConfigTest : public testing::Test {
protected:
    void loadAlpha(bool failOpens = false, int getResult = 0)
    {
        config.load(kAlpha);
        // Reset after load, so the journal starts empty and the settings apply to this loaded
        // copy.
        resetFixture(kAlpha, failOpens, getResult);
    }
    LibConfig config;
};

TEST(LibConfigNames, FileNameGetsSoOnlyWithoutExtension)
{
    struct Case {
        const char* name;
        const char* file;
    };
    // ".so" is added only when the file part has no extension. A dot in a directory ("app.d") does
    // not count. A trailing dot counts as no extension, so "config." becomes "config..so".
    for (const Case& c : {Case{"/opt/x/config", "/opt/x/config.so"}, Case{"config.so", "config.so"},
                          Case{"libx.so.2", "libx.so.2"}, Case{"/opt/app.d/config", "/opt/app.d/config.so"},
                          Case{"/opt/x/config.", "/opt/x/config..so"}})
        EXPECT_EQ(tarvello::binding::libraryFileName(c.name), c.file) << c.name;
}

TEST_F(LibConfigTest, EmptyNameLeavesTheBindingAsItWas)
{
    loadAlpha();
    // Both the empty and the null name throw -202 and leave alpha loaded.
    expectFailure([&] { config.load(""); }, -202, "Empty library filename.");
    expectFailure([&] { config.load(static_cast<const char*>(nullptr)); }, -202, "Empty library filename.");
    EXPECT_TRUE(config.isLoaded());
}

TEST_F(LibConfigTest, MissingLibraryFailsWithTheLoadersText)
{
    expectFailureStartingWith([&] { config.load(kDir + "no_such_config"); }, -306,
                  "Error loading library \"" + kDir + "no_such_config.so\"");
    EXPECT_FALSE(config.isLoaded());
}

TEST_F(LibConfigTest, GetsBeforeOpenAndWithoutLibraryAreGuarded)
{
    // Without a library, both opens and gets give the not-loaded text.
    expectFailure([&] { config.openTelvaConfig(); }, -305, "Library libconfig not loaded.");
    expectFailure([&] { config.getTelvaConfig(record<tarvello::TelvaConfig>()); }, -305,
                  "Library libconfig not loaded.");
    loadAlpha();
    // With a library loaded, a get on a group that is not open gives the same text and never
    // reaches the library.
    expectFailure([&] { config.getClientConfig(record<tarvello::ClientConfig>()); }, -305,
                  "Library libconfig not loaded.");
    EXPECT_EQ(journal(kAlpha), "") << "a guarded call must not reach the library";
    config.closeClientConfig();  // closing what is not open does nothing
    config.closeClientConfig();
    EXPECT_EQ(journal(kAlpha), "");
}

TEST_F(LibConfigTest, NullOpenIsTheGroupsFailureAndLeavesNothingToClose)
{
    struct Case {
        void (LibConfig::*open)();
        const char* text;
    };
    for (const Case& c : {Case{&LibConfig::openDevicesConfig, "Error opening devices config."},
                          Case{&LibConfig::openTelvaConfig, "Error opening telva config."},
                          Case{&LibConfig::openClientConfig, "Error opening client config."}}) {
        // Each round reloads alpha with failing opens, and every group reports its own open
        // failure.
        loadAlpha(true);
        expectFailure([&] { (config.*c.open)(); }, -305, c.text);
    }
    // The failed opens left no handles, so unload must send no close.
    config.unload();  // no close may follow a failed open
}

TEST_F(LibConfigTest, NegativeGetIsTheGroupsFailure)
{
    loadAlpha(false, -7);
    config.openDevicesConfig();
    config.openTelvaConfig();
    config.openClientConfig();
    // A negative result from any get gives its group's "Error getting ..." text.
    expectFailure([&] { config.getDetectionConfig(record<tarvello::DetectionConfig>()); }, -305,
                  "Error getting detection config.");
    expectFailure([&] { config.getDeviceConfig(record<tarvello::DeviceConfig>(), 1, 2); }, -305,
                  "Error getting device config.");
    expectFailure([&] { config.getTelvaConfig(record<tarvello::TelvaConfig>()); }, -305,
                  "Error getting telva config.");
    expectFailure([&] { config.getClientConfig(record<tarvello::ClientConfig>()); }, -305,
                  "Error getting client config.");
}

TEST_F(LibConfigTest, FailedGetLeavesTheCallersRecordAsItWas)
{
    // The existing comment aside, the test requires the caller's record to stay as it was even
    // though the fixture writes into what it receives.
    loadAlpha(false, -7);  // the fixture fills what it is given, then fails
    config.openDevicesConfig();
    tarvello::DeviceConfig device;
    device.name = "mine";
    expectFailure([&] { config.getDeviceConfig(device, 1, 2); }, -305, "Error getting device config.");
    EXPECT_EQ(device.name, "mine");
    EXPECT_TRUE(device.ranges.empty());
}

TEST_F(LibConfigTest, ResultsOutliveTheLibrary)
{
    loadAlpha();
    config.openDevicesConfig();
    config.openTelvaConfig();
    config.openClientConfig();
    tarvello::DetectionConfig detection;
    tarvello::DeviceConfig device;
    tarvello::TelvaConfig telva;
    tarvello::ClientConfig client;
    config.getDetectionConfig(detection);
    config.getDeviceConfig(device, 1, 2);
    config.getTelvaConfig(telva);
    config.getClientConfig(client);
    ASSERT_EQ(detection.hid.size(), 1u);
    ASSERT_EQ(device.ranges.size(), 2u);
    // The objects checked include elements of the detection lists, ranges, aliases and vars, each
    // of which must belong to the program.
    for (const qel::Object* made : std::initializer_list<const qel::Object*>{
             &detection.hid[0], &detection.cdc[0], &detection.ser[0], &device.ranges[1],
             &device.aliases.at("alias"), &device.vars.at("var")})
        EXPECT_TRUE(ownedByProgram(*made)) << made->toString();

    config.unload();
    // Without KeptFixture, unload unmaps alpha, so the reads below touch only the program's
    // copies.
    ASSERT_FALSE(isMapped(kAlpha)) << "the fixture must really unload for this test to mean anything";
    // Virtual calls and copies would fault on objects the library made.
    EXPECT_EQ(detection.hid[0].toString(), "VID = 0001,PID = 0002");
    EXPECT_FALSE(tarvello::DetectionConfig(detection).toString().empty());
    EXPECT_EQ(device.name, "made in the library");
    EXPECT_FALSE(device.ranges[1].toString().empty());
    EXPECT_FALSE(device.aliases.at("alias").toString().empty());
    EXPECT_FALSE(tarvello::DeviceConfig(device).toString().empty());
    EXPECT_EQ(telva.debug.deviceTelvaFilename, "made in the library");
    EXPECT_EQ(client.haltSvc.webHost, "made in the library");
}

TEST_F(LibConfigTest, CallsReachTheLibraryWithHandleAndArgumentsInOrder)
{
    loadAlpha();
    config.openDevicesConfig();
    config.getDeviceConfig(record<tarvello::DeviceConfig>(), 3, 14);
    // Handles are numbered 0, 1, 2 by the fixture in open order. The second devices open gets 1,
    // and the first close sends 1.
    config.openDevicesConfig();  // a second open replaces the handle without closing it
    config.closeDevicesConfig();
    // The group is no longer open, so this close reaches nothing.
    config.closeDevicesConfig();
    config.openClientConfig();
    config.getClientConfig(record<tarvello::ClientConfig>());
    EXPECT_EQ(journal(kAlpha),
              "alpha:openDevicesConfig;alpha:getDeviceConfig(0,3,14,record);alpha:openDevicesConfig;"
              "alpha:closeDevicesConfig(1);alpha:openClientConfig;alpha:getClientConfig(2,record);");
}

TEST_F(LibConfigTest, UnloadClosesOpenGroupsInOrder)
{
    loadAlpha();
    config.openClientConfig();
    config.openTelvaConfig();
    config.openDevicesConfig();
    // Keep the fixture mapped across the unload to read its journal.
    KeptFixture keep(kAlpha);
    config.unload();
    EXPECT_FALSE(config.isLoaded());
    EXPECT_EQ(journal(kAlpha),
              "alpha:openClientConfig;alpha:openTelvaConfig;alpha:openDevicesConfig;"
              "alpha:closeDevicesConfig(2);alpha:closeTelvaConfig(1);alpha:closeClientConfig(0);");
    config.unload();  // again: nothing left to do
}

TEST_F(LibConfigTest, ASwappedLibraryAnswersFromNowOn)
{
    loadAlpha();
    config.openTelvaConfig();
    // Loading beta closes alpha's telva handle and unloads alpha before beta answers.
    config.load(kBeta);  // releases alpha fully first: its handle is closed there
    resetFixture(kBeta);
    config.openTelvaConfig();
    config.getTelvaConfig(record<tarvello::TelvaConfig>());
    EXPECT_EQ(journal(kBeta), "beta:openTelvaConfig;beta:getTelvaConfig(0,record);");
}

TEST_F(LibConfigTest, MissingEntryPointReachesTheCallerButNotThroughUnload)
{
    config.load(kPartial);
    // The client group is not open, so the guard answers before the missing symbol is looked up.
    expectFailure([&] { config.getClientConfig(record<tarvello::ClientConfig>()); }, -305,
                  "Library libconfig not loaded.");
    config.openClientConfig();
    // Once the group is open, the lookup of the missing symbol throws -306. Unload still succeeds
    // afterwards.
    expectFailureStartingWith([&] { config.getClientConfig(record<tarvello::ClientConfig>()); }, -306,
                  "Can't find symbol name \"getClientConfig\"");
    config.unload();
    EXPECT_FALSE(config.isLoaded());
}

TEST(LibConfigLifetime, UnloadAndDestructionOfAnUnloadedBindingAreQuiet)
{
    LibConfig config;
    config.unload();
    config.closeDevicesConfig();
    EXPECT_FALSE(config.isLoaded());
}

}  // namespace
