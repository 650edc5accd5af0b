/*
 * Tests the LibClient binding against a fixture library that appends each call it receives to a
 * journal string and can be told what each entry point returns. A table of operation families
 * drives most tests. Each family is called in its plain, host and host-plus-computer forms, and
 * the journal shows which arguments reached the entry point, with "-" where the host or computer
 * was left out. The fixture's own controls (journal, reset, answer) are looked up with
 * fixtureSymbol. SetUp loads the binding and then resets the fixture, so the calls made while
 * loading never show in a test's journal. Other tests cover error mapping, unload order, logger
 * handover, ownership of results and the virtual table layout.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "bindings/clientrecords.h"
#include "bindings/libclient.h"
#include "bindings/notallowed.h"
#include "fixtures/client_samples.h"
#include "model/record_support.h"
#include "qel/logger.h"
#include "support/expect_failure.h"
#include "support/fixture_library.h"

namespace {

using tarvello::LibClient;

// FIXTURE_DIR is joined to file names without a separator, so it must already end with one.
const std::string kDir = FIXTURE_DIR;
const std::string kClient = kDir + "client_fixture.so";
// Variant fixtures: the nohandle one answers openCli with no handle, the noopen one lacks openCli,
// and the nostate one lacks isConnected.
const std::string kNoHandle = kDir + "client_fixture_nohandle.so";
const std::string kNoOpen = kDir + "client_fixture_noopen.so";
const std::string kNoState = kDir + "client_fixture_nostate.so";
// Expected both when no library is loaded and when the library gave no client handle.
const std::string kNotLoaded = "Library libclient not loaded.";

// Entries read as "name(args);" in call order, and they build up until resetFixture clears them.
std::string journal(const std::string& path = kClient)
{
    return fixtureSymbol<const char*()>(path, "fixtureJournal")();
}

void resetFixture(const std::string& path = kClient)
{
    // Clears the journal and the answers set through answer(), so each test starts from the
    // fixture's defaults.
    fixtureSymbol<void()>(path, "fixtureReset")();
}

// Makes the entry point answer `result` from now on.
void answer(const char* entry, long long result)
{
    // The answer stays in force until the next reset, and it applies to every later call of that
    // entry.
    fixtureSymbol<void(const char*, long long)>(kClient, "fixtureAnswer")(entry, result);
}

// One operation family: its entry point, the arguments the entry sees after
// the host and computer address, and a call of each of its three forms.
struct FamilyCase {
    // The library symbol name, checked in the journal and in the "Error executing
    // libclient::<entry>()." text.
    std::string entry;
    // The fixture's rendering of the trailing arguments, where "@" marks a record pointer passed
    // by the caller.
    std::string seen;
    std::function<void(LibClient&)> plain;
    std::function<void(LibClient&)> host;
    std::function<void(LibClient&)> full;
};

// #entry turns the symbol into its string, and TAV_PREPEND puts "host", or "host" and "pc", in
// front of the parenthesised argument list. The three lambdas therefore call the same overloaded
// member with the arguments shifted right.
#define FAMILY_CASE(entry, operation, args, seen)                                                           \
    FamilyCase                                                                                              \
    {                                                                                                       \
        #entry, seen, [](LibClient& c) { c.operation args; },                                               \
            [](LibClient& c) { c.operation TAV_PREPEND(("host"), args); },                                  \
            [](LibClient& c) { c.operation TAV_PREPEND(("host", "pc"), args); }                             \
    }

const std::vector<FamilyCase>& familyCases()
{
    // The records are function statics because the captureless lambdas store their addresses,
    // which must stay valid for every later call.
    static tarvello::DeviceMailCfg mail;
    static tarvello::DeviceEventApp events;
    static tarvello::DeviceDialCfg dialer;
    static tarvello::DeviceShutCfg shutdown;
    static tarvello::DeviceSchedule schedule;
    static tarvello::TavConfig general;
    static tarvello::NotifyConfig notify;
    // Built once on first use. The first test pins the count at 38, so a row added to or dropped
    // from the binding shows up as a failure there.
    static const std::vector<FamilyCase> cases = {
        FAMILY_CASE(getVersion, version, (), "out"),
        FAMILY_CASE(getDeviceCount, countDevices, (), "out"),
        FAMILY_CASE(getDeviceList, devices, (), "out"),
        FAMILY_CASE(getDevice, device, ("D1"), "D1,out"),
        FAMILY_CASE(deleteDevice, deleteDevice, ("D1"), "D1"),
        FAMILY_CASE(getDeviceConfig, config, ("D1"), "D1,out"),
        FAMILY_CASE(getDeviceConfigByModel, config, (3, 14), "3,14,out"),
        FAMILY_CASE(getRegressiveCounterList, counters, (), "out"),
        FAMILY_CASE(getRegressiveCounter, counter, ("D1"), "D1,out"),
        FAMILY_CASE(changeUserDevice, changeUserDevice, ("D1", "Ann", "Lab"), "D1,Ann,Lab"),
        FAMILY_CASE(changeColorDevice, changeColorDevice, ("D1", 1, 2, 3, true), "D1,1,2,3,true"),
        FAMILY_CASE(clearEventsDevice, clearEventsDevice, ("D1"), "D1"),
        FAMILY_CASE(deviceLog, deviceLog, ("D1"), "D1,out"),
        FAMILY_CASE(deviceLogHour, deviceLogHour, ("D1"), "D1,out"),
        FAMILY_CASE(deviceLogDay, deviceLogDay, ("D1"), "D1,out"),
        FAMILY_CASE(deviceLogMonth, deviceLogMonth, ("D1"), "D1,out"),
        FAMILY_CASE(devMailConfig, devMailConfig, ("D1"), "D1,out"),
        FAMILY_CASE(updDevMailConfig, updDevMailConfig, ("D1", &mail), "D1,@"),
        FAMILY_CASE(manualDevMailTest, manualDevMailTest, ("D1"), "D1"),
        FAMILY_CASE(cancelDevMailTest, cancelDevMailTest, ("D1"), "D1"),
        FAMILY_CASE(devEventApp, devEventApp, ("D1"), "D1,out"),
        FAMILY_CASE(updDevEventApp, updDevEventApp, ("D1", &events), "D1,@"),
        FAMILY_CASE(devDialerConfig, devDialerConfig, ("D1"), "D1,out"),
        FAMILY_CASE(updDevDialerConfig, updDevDialerConfig, ("D1", &dialer), "D1,@"),
        FAMILY_CASE(devShutdownConfig, devShutdownConfig, ("D1"), "D1,out"),
        FAMILY_CASE(updDevShutdownConfig, updDevShutdownConfig, ("D1", &shutdown), "D1,@"),
        FAMILY_CASE(manualDevShutdown, manualDevShutdown, ("D1"), "D1"),
        FAMILY_CASE(cancelDevShutdown, cancelDevShutdown, ("D1"), "D1"),
        FAMILY_CASE(manualDevDischarge, manualDevDischarge, ("D1", 2), "D1,2"),
        FAMILY_CASE(deviceSetICBattery, deviceSetICBattery, ("D1", 1), "D1,1"),
        FAMILY_CASE(deviceSetLineSense, deviceSetLineSense, ("D1", 2), "D1,2"),
        FAMILY_CASE(deviceProgDaskor, deviceProgDaskor, ("D1", 1, 0, 5000000000L), "D1,1,0,5000000000"),
        FAMILY_CASE(devSchedule, devSchedule, ("D1"), "D1,out"),
        FAMILY_CASE(updDevSchedule, updDevSchedule, ("D1", &schedule), "D1,@"),
        FAMILY_CASE(tarvelloConfig, tarvelloConfig, (), "out"),
        FAMILY_CASE(updTarvelloConfig, updTarvelloConfig, (&general), "@"),
        FAMILY_CASE(notifyConfig, notifyConfig, (), "out"),
        FAMILY_CASE(updNotifyConfig, updNotifyConfig, (&notify), "@"),
    };
    return cases;
}

class LibClientTest : public testing::Test {
protected:
    void SetUp() override
    {
        client.load(kClient);
        resetFixture();
    }
    LibClient client;
};

TEST_F(LibClientTest, EveryFormReachesItsEntryPointWithHostAndComputerInPlace)
{
    // The count guards the loops below, which would otherwise pass on an empty or shrunken table.
    ASSERT_EQ(familyCases().size(), 38u);
    for (const FamilyCase& c : familyCases()) {
        // Reset per case, so the journal holds exactly this family's three calls. For deleteDevice
        // it must read "deleteDevice(-,-,D1);deleteDevice(host,-,D1);deleteDevice(host,pc,D1);".
        resetFixture();
        c.plain(client);
        c.host(client);
        c.full(client);
        EXPECT_EQ(journal(), c.entry + "(-,-," + c.seen + ");" + c.entry + "(host,-," + c.seen + ");" + c.entry +
                                 "(host,pc," + c.seen + ");");
    }
}

TEST_F(LibClientTest, ANegativeResultNamesTheEntryPoint)
{
    for (const FamilyCase& c : familyCases()) {
        // Earlier entries keep their -1 answers, but each case calls only its own entry, so they
        // do not interfere.
        answer(c.entry.c_str(), -1);
        // Only the full form is tried, and the failure is -305 naming the entry, e.g. "Error
        // executing libclient::getDeviceConfigByModel()." for config(3, 14).
        expectFailure([&] { c.full(client); }, -305, "Error executing libclient::" + c.entry + "().");
    }
}

// The library's answer that the service refused a change to a caller who is
// no administrator of its computer is an exception of its own, from every
// form of every operation; the results beside it are failures like -1.
TEST_F(LibClientTest, TheServicesRefusalOfAChangeIsThrownAsNotAllowed)
{
    using tarvello::NotAllowed;
    for (const FamilyCase& c : familyCases()) {
        SCOPED_TRACE(c.entry);
        answer(c.entry.c_str(), NotAllowed::CODE);
        for (const auto& form : {c.plain, c.host, c.full}) {
            try {
                form(client);
                // Reached only if the form returned instead of throwing.
                ADD_FAILURE() << "answered as done";
            } catch (const NotAllowed& e) {
                EXPECT_EQ(e.getCode(), NotAllowed::CODE);
                // The message must equal that of a default NotAllowed, so no entry-specific text
                // is added.
                EXPECT_EQ(e.getMessage(), NotAllowed().getMessage());
            }
        }
        // The values one below and one above the code must give the generic -305 failure, so the
        // test demands an exact match on the code rather than a range.
        for (const long long other : {NotAllowed::CODE - 1LL, NotAllowed::CODE + 1LL}) {
            answer(c.entry.c_str(), other);
            expectFailure([&] { c.full(client); }, -305, "Error executing libclient::" + c.entry + "().");
        }
    }
}

TEST_F(LibClientTest, CountsAreJudgedOnAllSixtyFourBits)
{
    // -(2^32) has all 32 low bits zero. A check made on only the low word would read 0 and pass,
    // but the test demands a failure.
    const long long negativeWithZeroLowWord = -(1LL << 32);
    answer("getDeviceCount", negativeWithZeroLowWord);
    expectFailure([&] { client.countDevices(); }, -305, "Error executing libclient::getDeviceCount().");
    answer("getHostCount", negativeWithZeroLowWord);
    expectFailure([&] { client.hostList(); }, -305, "Error executing libclient::getHostCount().");
    // 2^32 is positive on 64 bits while its low word is 0, so the host list must still come back.
    answer("getHostCount", 1LL << 32);
    EXPECT_EQ(client.hostList(), sample<std::vector<std::string>>());
}

TEST_F(LibClientTest, WithoutLibraryEveryFormIsGuardedAndNothingAnswersEmpty)
{
    // Every form must throw; no read may quietly return an empty result.
    client.unload();
    for (const FamilyCase& c : familyCases()) {
        expectFailure([&] { c.plain(client); }, -305, kNotLoaded);
        expectFailure([&] { c.full(client); }, -305, kNotLoaded);
    }
    expectFailure([&] { client.hostList(); }, -305, kNotLoaded);
    expectFailure([&] { client.computers(); }, -305, kNotLoaded);
    // connect and disconnect are guarded in the same way as the operation families.
    expectFailure([&] { client.connect("http://localhost"); }, -305, kNotLoaded);
    expectFailure([&] { client.disconnect(); }, -305, kNotLoaded);
}

TEST_F(LibClientTest, ResultsComeBackWholeAsTheProgramsOwnObjects)
{
    // Covers maps, vectors and nested objects of every result kind the library builds.
    const auto devices = client.devices();
    const auto counters = client.counters();
    const auto rows = client.deviceLog("D1");
    const auto computers = client.computers();
    const auto config = client.config(1, 2);
    const auto device = client.device("D1");
    ASSERT_EQ(devices.size(), 1u);
    ASSERT_EQ(counters.size(), 1u);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(computers.size(), 1u);
    ASSERT_EQ(config.ranges.size(), 1u);
    ASSERT_EQ(config.aliases.size(), 1u);
    // ownedByProgram checks each object, including members such as vars and the config's ranges
    // and aliases, as an object of the program and not of the library.
    for (const qel::Object* made : std::initializer_list<const qel::Object*>{
             &devices.at("D1"), &devices.at("D1").vars, &counters.at("D1"), &rows[0], &computers.at("10.0.0.1"),
             &config, &config.ranges[0], &config.aliases.at("alias"), &device})
        EXPECT_TRUE(ownedByProgram(*made)) << made->toString();

    // This test keeps no KeptFixture, so unload really unmaps the fixture. The toString calls
    // below then prove the results need nothing from it.
    client.unload();
    ASSERT_FALSE(isMapped(kClient)) << "the fixture must really unload for this test to mean anything";
    EXPECT_EQ(devices.at("D1").toString(), sample<tarvello::Device>().toString());
    EXPECT_EQ(counters.at("D1").toString(), sample<tarvello::Regressive>().toString());
    EXPECT_EQ(rows[0].toString(), sample<tarvello::LogEntryList>()[0].toString());
    EXPECT_EQ(computers.at("10.0.0.1").toString(), sample<tarvello::Computer>().toString());
    EXPECT_EQ(config.toString(), sample<tarvello::DeviceConfig>().toString());
    EXPECT_EQ(device.toString(), sample<tarvello::Device>().toString());
}

TEST_F(LibClientTest, StoresPassTheCallersOwnRecord)
{
    tarvello::NotifyConfig notify;
    // fixtureLastRecord returns the pointer the library last received, which must be the caller's
    // object itself, not a copy.
    client.updNotifyConfig(&notify);
    EXPECT_EQ(fixtureSymbol<const void*()>(kClient, "fixtureLastRecord")(), &notify);
    tarvello::DeviceSchedule schedule;
    client.updDevSchedule("host", "D1", &schedule);
    EXPECT_EQ(fixtureSymbol<const void*()>(kClient, "fixtureLastRecord")(), &schedule);
}

TEST_F(LibClientTest, HostsAndComputersAskTheLibrary)
{
    // hostList asks only getHostCount. computers() with no host reaches getComputerList with "-".
    EXPECT_EQ(client.hostList(), sample<std::vector<std::string>>());
    client.computers();
    client.computers("host");
    EXPECT_EQ(journal(), "getHostCount(out);getComputerList(-,out);getComputerList(host,out);");
    answer("getComputerList", -2);
    expectFailure([&] { client.computers(); }, -305, "Error executing libclient::getComputerList().");
}

TEST_F(LibClientTest, ConnectingNamesTheBindingsOperations)
{
    client.connect("http://service:4470");
    // The journal shows this Url host in lower case, so the binding forwards the Url's form of the
    // address, not the text as given.
    client.connect(tarvello::Url("http://Service.Local:8080"));
    tarvello::Url noHost;
    // With the host cleared, start() reaches connectCli with an empty address.
    noHost.host.clear();
    client.start(noHost);
    client.disconnect();
    client.disconnect("host");
    EXPECT_EQ(journal(), "connectCli(http://service:4470);connectCli(http://service.local:8080);connectCli();"
                         "disconnectCli(-);disconnectCli(host);");
    answer("connectCli", -1);
    answer("disconnectCli", -1);
    // Failures here name the binding's operations, connect() and disconnect(), not the library's
    // connectCli and disconnectCli.
    expectFailure([&] { client.connect("x"); }, -305, "Error executing libclient::connect().");
    expectFailure([&] { client.disconnect("host"); }, -305, "Error executing libclient::disconnect().");
    client.stop();  // hides the failure
}

TEST_F(LibClientTest, ConnectedOnlyForAResultAboveZero)
{
    struct Case {
        long long result;
        bool connected;
    };
    std::string asked;
    // Only results above zero count as connected: 1 and 7 do, while 0 and -3 do not.
    for (const Case& c : {Case{1, true}, Case{7, true}, Case{0, false}, Case{-3, false}}) {
        answer("isConnected", c.result);
        // Each round adds three isConnected calls, because isRunning asks isConnected without a
        // host.
        asked += "isConnected(-);isConnected(-);isConnected(host);";
        EXPECT_EQ(client.isConnected(), c.connected) << c.result;
        EXPECT_EQ(client.isRunning(), c.connected) << c.result;
        EXPECT_EQ(client.isConnected("host"), c.connected) << c.result;
    }
    EXPECT_EQ(journal(), asked);
    // Once unloaded, both queries answer false instead of throwing.
    client.unload();
    EXPECT_FALSE(client.isConnected());
    EXPECT_FALSE(client.isRunning());
}

TEST_F(LibClientTest, LoggersAreHandedOverAndTakenBackBeforeUnloading)
{
    qel::Logger* own = qel::Logger::getLogger("telvaclient");
    // The library's logger is registered in qel's registry under the name, replacing the program's
    // own logger.
    qel::Logger* handed = client.logger("telvaclient");
    ASSERT_NE(handed, nullptr);
    EXPECT_NE(handed, own);
    EXPECT_EQ(qel::Logger::getLogger("telvaclient"), handed);
    EXPECT_EQ(client.logger("telvaclient"), handed);
    // The library is asked each time, but the registry entry stays the one handed the first time.
    EXPECT_EQ(journal(), "getLogger(telvaclient);getLogger(telvaclient);");

    client.unload();
    // Unload puts the program's own logger back.
    EXPECT_EQ(qel::Logger::getLogger("telvaclient"), own);
}

TEST_F(LibClientTest, NoLoggerIsNeverRegistered)
{
    qel::Logger* own = qel::Logger::getLogger("absent");
    // A null name returns null without reaching the library.
    EXPECT_EQ(client.logger(nullptr), nullptr);
    EXPECT_EQ(journal(), "") << "a null name must not reach the library";
    // A null logger from the fixture, or a -1 result, returns null and leaves the registry
    // unchanged.
    EXPECT_EQ(client.logger("absent"), nullptr);
    answer("getLogger", -1);
    EXPECT_EQ(client.logger("absent"), nullptr);
    EXPECT_EQ(qel::Logger::getLogger("absent"), own);
    client.unload();
    EXPECT_EQ(client.logger("absent"), nullptr);
}

TEST_F(LibClientTest, UnloadDisconnectsClosesAndUnloadsOnce)
{
    // KeptFixture keeps the library mapped past unload, so the journal can still be read.
    KeptFixture keep(kClient);  // to read the journal afterwards
    client.unload();
    // The second unload must not disconnect or close again.
    client.unload();
    EXPECT_FALSE(client.isLoaded());
    EXPECT_EQ(journal(), "disconnectCli(-);closeCli();");
}

TEST_F(LibClientTest, AFailingDisconnectKeepsLibraryHandleAndLoggersUntilTheEnd)
{
    qel::Logger* own = qel::Logger::getLogger("haltsvc");
    KeptFixture keep(kClient);
    {
        LibClient failing;
        failing.load(kClient);
        resetFixture();
        qel::Logger* handed = failing.logger("haltsvc");
        answer("disconnectCli", -1);
        // disconnectCli answers -1, so unload stops early. The library stays loaded, the handle
        // stays open and the handed logger stays registered.
        failing.unload();
        EXPECT_TRUE(failing.isLoaded());
        EXPECT_EQ(qel::Logger::getLogger("haltsvc"), handed);
        EXPECT_TRUE(failing.isConnected()) << "the handle must still be open";
        EXPECT_EQ(journal(), "getLogger(haltsvc);disconnectCli(-);isConnected(-);");
        // Resetting and answering -1 again leaves only the destructor's calls in the journal, with
        // its disconnect failing too.
        resetFixture();
        answer("disconnectCli", -1);
    }
    // The loader closes the library regardless, so nothing of it may be left.
    EXPECT_EQ(journal(), "disconnectCli(-);closeCli();");
    EXPECT_EQ(qel::Logger::getLogger("haltsvc"), own);
}

TEST_F(LibClientTest, LoadingOverALoadedBindingReleasesTheOldLibraryFirst)
{
    qel::Logger* own = qel::Logger::getLogger("nimsvc");
    client.logger("nimsvc");
    KeptFixture keep(kClient);
    // kNoHandle is loaded only after alpha has been disconnected and closed and its logger given
    // back.
    client.load(kNoHandle);
    EXPECT_EQ(journal(kClient), "getLogger(nimsvc);disconnectCli(-);closeCli();");
    EXPECT_EQ(qel::Logger::getLogger("nimsvc"), own);
    // The new library is opened at once, which shows as its openCli.
    EXPECT_EQ(journal(kNoHandle), "openCli;");
}

TEST_F(LibClientTest, HandlesOpenAndCloseOnlyWithALibrary)
{
    // openClient opens a handle beyond the binding's own one.
    void* extra = client.openClient();
    EXPECT_NE(extra, nullptr);
    // A null handle is not forwarded, so only one closeCli appears.
    client.closeClient(nullptr);
    client.closeClient(extra);
    EXPECT_EQ(journal(), "openCli;closeCli();");
    client.device("D1");  // the binding's own handle is still open
    client.unload();
    // Without a library, openClient returns null and closeClient does nothing.
    EXPECT_EQ(client.openClient(), nullptr);
    client.closeClient(extra);
}

TEST(LibClientLoading, NamesFollowTheNameRule)
{
    LibClient client;
    // The name has no extension, so ".so" is appended.
    client.load(kDir + "client_fixture");
    EXPECT_TRUE(client.isLoaded());
    // A refused name throws -202 and keeps the loaded library usable.
    expectFailure([&] { client.load(""); }, -202, "Empty library filename.");
    expectFailure([&] { client.load(static_cast<const char*>(nullptr)); }, -202, "Empty library filename.");
    EXPECT_TRUE(client.isLoaded());
    EXPECT_NO_THROW(client.device("D1"));
    // A name that cannot be opened throws -306 and leaves the binding unloaded.
    expectFailureStartingWith([&] { client.load(kDir + "no_such_client"); }, -306,
                              "Error loading library \"" + kDir + "no_such_client.so\"");
    EXPECT_FALSE(client.isLoaded());
}

TEST(LibClientLoading, ANullHandleIsReportedByEachOperation)
{
    LibClient client;
    // Loading succeeds even though openCli gives no handle. The operations then fail as if nothing
    // were loaded, and the logger is null.
    client.load(kNoHandle);
    EXPECT_TRUE(client.isLoaded());
    EXPECT_FALSE(client.isConnected());
    EXPECT_EQ(client.logger("telvaclient"), nullptr);
    expectFailure([&] { client.connect("http://localhost"); }, -305, kNotLoaded);
    expectFailure([&] { client.devices(); }, -305, kNotLoaded);
    expectFailure([&] { client.hostList(); }, -305, kNotLoaded);
    EXPECT_EQ(journal(kNoHandle), "openCli;");
    // The library stays loaded because the disconnect step fails.
    client.unload();  // the disconnect step fails: the library stays
    EXPECT_TRUE(client.isLoaded());
}

TEST(LibClientLoading, MissingEntryPointsReachTheCaller)
{
    LibClient client;
    // The missing openCli is reported by load, yet the library counts as loaded, and operations
    // fail as not loaded.
    expectFailureStartingWith([&] { client.load(kNoOpen); }, -306, "Can't find symbol name \"openCli\"");
    EXPECT_TRUE(client.isLoaded());
    EXPECT_FALSE(client.isConnected());
    expectFailure([&] { client.devices(); }, -305, kNotLoaded);

    // This load replaces the previous one. The missing isConnected fails only when it is called,
    // and unload still completes.
    client.load(kNoState);
    expectFailureStartingWith([&] { client.isConnected(); }, -306, "Can't find symbol name \"isConnected\"");
    client.unload();
    EXPECT_FALSE(client.isLoaded());
}

TEST(LibClientSlots, FamiliesFollowTheClientsOwnOperationsInThreeForms)
{
    using B = tarvello::ClientManagerBase;
    using tarvello::LibClient;
    // Each overload is chosen by static_cast, since the names are overloaded. The slot numbers pin
    // the order of the virtual table that callers across the library boundary depend on, so
    // reordering declarations in ClientManagerBase or LibClient fails here.
    EXPECT_EQ(vtableSlot(static_cast<void (B::*)(const char*)>(&B::connect)), 4);
    EXPECT_EQ(vtableSlot(static_cast<tarvello::ComputerMap (B::*)(const char*)>(&B::computers)), 16);
    EXPECT_EQ(vtableSlot(static_cast<tarvello::Computer (B::*)()>(&B::version)), 17);
    EXPECT_EQ(vtableSlot(static_cast<tarvello::Device (B::*)(const char*, const char*, const char*)>(&B::device)), 28);
    EXPECT_EQ(vtableSlot(static_cast<tarvello::DeviceConfig (B::*)(int, int)>(&B::config)), 35);
    EXPECT_EQ(vtableSlot(static_cast<void (B::*)(const char*, const char*, tarvello::NotifyConfig*)>(
                  &B::updNotifyConfig)),
              130);
    EXPECT_EQ(vtableSlot(&LibClient::openClient), 131);
    EXPECT_EQ(vtableSlot(&LibClient::isLoaded), 136);
}

}  // namespace
