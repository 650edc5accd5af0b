/*
 * Drives the exported C interface, from Start through startFrom to GetStatus, the commands,
 * GetDevice and Stop, in two setups. In the first, the real client library talks to a REST stub,
 * and the test reads back each request together with its body. In the second, a fixture client
 * library answers as the test scripts and keeps a journal of the calls. Each call reports through
 * its return value and through global_last_error, which is also read back via
 * GetTarvelloLastError. The tests check that a rejected call changes neither the record nor the
 * service.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/entrypoints.h"
#include "api/tavapi.h"
#include "bindings/notallowed.h"
#include "fixtures/install_dir.h"
#include "fixtures/sample_service.h"
#include "support/fixture_library.h"
#include "support/rest_service_stub.h"

namespace {

using apitest::FIRST_ID;
using apitest::InstallDir;
using apitest::SECOND_ID;
using tarvello::api::startFrom;

// Left in the error variable before a call, to see that the call set it.
constexpr int UNSET = 77;

// The request line that reading the device list produces. Every call that resolves an index is
// expected to send it first.
const std::string LIST = "GET /mon/1.1/device";
const std::string FIRST = std::string("/mon/1.1/device/") + FIRST_ID;

// An install directory with copies of config.so and of a client library as
// client.so, pointed at a service on `port`.
void prepareInstall(InstallDir& install, const std::string& clientLibrary, uint16_t port)
{
    install.copyIn(CONFIG_LIBRARY, "config.so");
    install.copyIn(clientLibrary, "client.so");
    install.pointClientsAt("127.0.0.1", port);
}

// The interface on the real client library, against the REST stub.
class ApiOverStub : public testing::Test {
protected:
    // The stub must be listening before the install is pointed at its port, and Start needs both.
    void SetUp() override
    {
        stub.startOnAnyPort();
        prepareInstall(install, CLIENT_LIBRARY, static_cast<uint16_t>(stub.port()));
        handle = startFrom(install.path());
        ASSERT_NE(handle, nullptr);
        // Drains the requests that Start made, so each test sees only those of its own calls.
        stub.takeExchanges();
    }

    void TearDown() override
    {
        // A test that stops the handle itself sets it to null, so that it is not stopped twice.
        if (handle)
            Stop(handle);
    }

    // What reached the stub since the last look, with bodies.
    std::vector<std::string> requests()
    {
        std::vector<std::string> seen;
        for (const teststub::Exchange& exchange : stub.takeExchanges())
            seen.push_back(exchange.requestWithBody());
        return seen;
    }

    teststub::RestServiceStub stub{apitest::sampleService()};
    InstallDir install;
    void* handle = nullptr;
};

struct CallCase {
    std::string what;
    std::function<int(void* handle, DeviceStatus* record)> call;
    // result is the call's return value and code the error it must leave. requests lists, in
    // order, what the stub must have received.
    int result;
    int code;
    std::vector<std::string> requests;
};

// Every call's result and code, and what of it reaches the service: bad
// arguments that need no device list reach nothing, an index is looked up in
// a fresh list, and only a device that exists is commanded.
TEST_F(ApiOverStub, CallsAnswerTheirCodesAndOnlyValidOnesReachTheService)
{
    // The body that each command carries, as requestWithBody appends it to the request line.
    const std::string confirm = R"( {"confirm":1})";
    // A null handle and an out-of-range colour are refused before any request. A bad index is
    // refused only after a fresh list shows it out of range. A case with red 256 at index 9 sends
    // nothing, so the colour is checked before the index.
    const std::vector<CallCase> cases = {
        {"ManualShutdown", [](void* h, DeviceStatus*) { return ManualShutdown(h, 0); }, 1, 0,
         {LIST, "PUT " + FIRST + "/shutdown" + confirm}},
        {"ManualShutdown of the second device", [](void* h, DeviceStatus*) { return ManualShutdown(h, 1); }, 1, 0,
         {LIST, std::string("PUT /mon/1.1/device/") + SECOND_ID + "/shutdown" + confirm}},
        {"ManualShutdown, null handle", [](void*, DeviceStatus*) { return ManualShutdown(nullptr, 0); }, 0, 1, {}},
        {"ManualShutdown, negative index", [](void* h, DeviceStatus*) { return ManualShutdown(h, -1); }, 0, 1, {LIST}},
        {"ManualShutdown, index past the list", [](void* h, DeviceStatus*) { return ManualShutdown(h, 2); }, 0, 1,
         {LIST}},
        {"CancelCounterShutdown", [](void* h, DeviceStatus*) { return CancelCounterShutdown(h, 0); }, 1, 0,
         {LIST, "DELETE " + FIRST + "/shutdown" + confirm}},
        {"CancelCounterShutdown, null handle", [](void*, DeviceStatus*) { return CancelCounterShutdown(nullptr, 0); },
         0, 1, {}},
        {"CancelCounterShutdown, index past the list", [](void* h, DeviceStatus*) { return CancelCounterShutdown(h, 2); },
         0, 1, {LIST}},
        {"ChangeColor", [](void* h, DeviceStatus*) { return ChangeColor(h, 255, 128, 0, 0); }, 1, 0,
         {LIST, "PUT " + FIRST + R"(/color {"blue":0,"confirm":1,"green":128,"random":0,"red":255})"}},
        {"ChangeColor passes a negative component on", [](void* h, DeviceStatus*) { return ChangeColor(h, -1, 0, 7, 0); },
         1, 0, {LIST, "PUT " + FIRST + R"(/color {"blue":7,"confirm":1,"green":0,"random":0,"red":-1})"}},
        {"ChangeColor, green 256", [](void* h, DeviceStatus*) { return ChangeColor(h, 0, 256, 0, 0); }, 0, 1, {}},
        {"ChangeColor, red 256 at a bad index", [](void* h, DeviceStatus*) { return ChangeColor(h, 256, 0, 0, 9); }, 0,
         1, {}},
        {"ChangeColor, blue 256", [](void* h, DeviceStatus*) { return ChangeColor(h, 0, 0, 256, 0); }, 0, 1, {}},
        {"ChangeColor, null handle", [](void*, DeviceStatus*) { return ChangeColor(nullptr, 1, 1, 1, 0); }, 0, 1, {}},
        {"ChangeColor, index past the list", [](void* h, DeviceStatus*) { return ChangeColor(h, 1, 1, 1, 2); }, 0, 1,
         {LIST}},
        {"BatteryFullDischarge is not available", [](void* h, DeviceStatus*) { return BatteryFullDischarge(h, 0); }, 0,
         5, {LIST}},
        {"BatteryFullDischarge, index past the list", [](void* h, DeviceStatus*) { return BatteryFullDischarge(h, 2); },
         0, 1, {LIST}},
        {"BatteryFullDischarge, null handle", [](void*, DeviceStatus*) { return BatteryFullDischarge(nullptr, 0); }, 0,
         1, {}},
        // The countdown comes from the device's detail just read.
        {"GetStatus", [](void* h, DeviceStatus* s) { return GetStatus(h, s, 0); }, 1, 0, {LIST, "GET " + FIRST}},
        {"GetStatus, null record", [](void* h, DeviceStatus*) { return GetStatus(h, nullptr, 0); }, 0, 1, {}},
        {"GetStatus, null handle", [](void*, DeviceStatus* s) { return GetStatus(nullptr, s, 0); }, 0, 1, {}},
        {"GetStatus, negative index", [](void* h, DeviceStatus* s) { return GetStatus(h, s, -1); }, 0, 1, {LIST}},
        {"Stop, null handle", [](void*, DeviceStatus*) { return Stop(nullptr); }, 0, 1, {}},
        {"GetTarvelloVersion",
         [](void*, DeviceStatus*) { return std::strcmp(GetTarvelloVersion(), "8.10.0") == 0 ? 1 : 0; }, 1, 0, {}},
    };
    // Each case starts from the requests that are left after the previous case drained them.
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceStatus record;
        std::memset(&record, 0x5A, sizeof record);
        // UNSET tells a call that set the error apart from one that left it unchanged.
        global_last_error = UNSET;
        EXPECT_EQ(c.call(handle, &record), c.result);
        EXPECT_EQ(global_last_error, c.code);
        EXPECT_EQ(GetTarvelloLastError(), c.code);
        EXPECT_EQ(requests(), c.requests);
        // A failed call must leave every byte of the record unchanged, so the record is compared
        // with a fresh 0x5A fill.
        if (c.result == 0) {
            DeviceStatus untouched;
            std::memset(&untouched, 0x5A, sizeof untouched);
            EXPECT_EQ(std::memcmp(&record, &untouched, sizeof record), 0);
        }
    }
}

// The record as the service's JSON carries the device: texts, codes, the
// countdown in whole seconds, readings rounded half to even.
TEST_F(ApiOverStub, StatusRecordHoldsWhatTheServiceReports)
{
    // Zeroed so the text fields read as C strings for EXPECT_STREQ.
    DeviceStatus first;
    std::memset(&first, 0, sizeof first);
    ASSERT_EQ(GetStatus(handle, &first, 0), 1);
    EXPECT_STREQ(first.name, "Tarvello Sim 1200");
    EXPECT_STREQ(first.version, "1.0.0");
    EXPECT_EQ(first.mode, TAVAPI_MODE_BATTERY);
    EXPECT_EQ(first.state, TAVAPI_STATE_NO_INPUT_VOLTAGE);
    EXPECT_EQ(first.countdown, 2);
    EXPECT_EQ(first.reserved, 0);
    EXPECT_FLOAT_EQ(first.vInput, 0.0f);
    EXPECT_FLOAT_EQ(first.vOutput, 119.5f);
    EXPECT_EQ(first.pOutput, 12);
    EXPECT_FLOAT_EQ(first.fOutput, 60.0f);
    EXPECT_FLOAT_EQ(first.vBattery, 26.5f);
    EXPECT_FLOAT_EQ(first.temperature, 31.5f);
    EXPECT_EQ(first.cBattery, 86);

    DeviceStatus second;
    std::memset(&second, 0x5A, sizeof second);
    ASSERT_EQ(GetStatus(handle, &second, 1), 1);
    // "Tarvello Sim 2200" has 17 bytes, and the remaining 12 of the 29 are expected to be zeros.
    EXPECT_EQ(std::string(second.name, 29), std::string("Tarvello Sim 2200") + std::string(12, '\0'));
    // The second device is disconnected, so its codes are the "none" ones and no countdown runs
    // (-1).
    EXPECT_EQ(second.mode, TAVAPI_MODE_DISCONNECTED);
    EXPECT_EQ(second.state, TAVAPI_STATE_NONE);
    EXPECT_EQ(second.countdown, -1);
    EXPECT_EQ(second.reserved, 0);
    // The version fills all 5 bytes with no terminator, so it is compared by length rather than as
    // a string.
    EXPECT_EQ(std::string(second.version, 5), "2.0.1");
    EXPECT_EQ(second.vOutput, 0.0f);
    EXPECT_EQ(second.pOutput, 0);
    EXPECT_EQ(second.cBattery, 0);
}

// A command the service refuses to a user who is no administrator of its
// computer is error 6, told apart from a service that failed (5); reads go
// on as before.
TEST_F(ApiOverStub, ACommandRefusedToANonAdministratorIsNotAllowed)
{
    // With writes refused, a command still reads the list and sends its request, and then reports
    // NOT_ALLOWED.
    stub.refuseWrites(true);
    const std::vector<CallCase> cases = {
        {"ManualShutdown", [](void* h, DeviceStatus*) { return ManualShutdown(h, 0); }, 0, TAVAPI_ERROR_NOT_ALLOWED,
         {LIST, "PUT " + FIRST + R"(/shutdown {"confirm":1})"}},
        {"CancelCounterShutdown", [](void* h, DeviceStatus*) { return CancelCounterShutdown(h, 0); }, 0,
         TAVAPI_ERROR_NOT_ALLOWED, {LIST, "DELETE " + FIRST + R"(/shutdown {"confirm":1})"}},
        {"ChangeColor", [](void* h, DeviceStatus*) { return ChangeColor(h, 1, 2, 3, 0); }, 0, TAVAPI_ERROR_NOT_ALLOWED,
         {LIST, "PUT " + FIRST + R"(/color {"blue":3,"confirm":1,"green":2,"random":0,"red":1})"}},
        {"GetStatus", [](void* h, DeviceStatus* s) { return GetStatus(h, s, 0); }, 1, TAVAPI_ERROR_NONE,
         {LIST, "GET " + FIRST}},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceStatus record;
        // The GetStatus case also shows that a successful read resets the error to NONE.
        global_last_error = UNSET;
        EXPECT_EQ(c.call(handle, &record), c.result);
        EXPECT_EQ(GetTarvelloLastError(), c.code);
        EXPECT_EQ(requests(), c.requests);
    }
}

// Each handle keeps its own text, valid until its next GetDevice or Stop;
// GetDevice sets the error only for a null handle.
TEST_F(ApiOverStub, DeviceTextsBelongToTheirHandle)
{
    // A second handle on the same install. Its Start accounts for the "GET /mon" at the head of
    // the expected requests.
    void* other = startFrom(install.path());
    ASSERT_NE(other, nullptr);
    // Preset so the checks below can see that a successful or out-of-range GetDevice leaves the
    // error alone.
    global_last_error = TAVAPI_ERROR_SERVICE_FAILED;
    const char* first = GetDevice(handle, 0);
    const char* second = GetDevice(other, 1);
    EXPECT_STREQ(first, FIRST_ID);
    EXPECT_STREQ(second, SECOND_ID);
    EXPECT_EQ(global_last_error, TAVAPI_ERROR_SERVICE_FAILED);

    for (const int index : {2, -1})
        EXPECT_STREQ(GetDevice(other, index), "");
    EXPECT_EQ(global_last_error, TAVAPI_ERROR_SERVICE_FAILED);
    DeviceStatus status;
    EXPECT_EQ(GetStatus(other, &status, 1), 1);
    EXPECT_EQ(Stop(other), 1);
    // Stopping the other handle must not free the text that the first handle returned.
    EXPECT_STREQ(first, FIRST_ID);

    EXPECT_STREQ(GetDevice(nullptr, 0), "");
    EXPECT_EQ(global_last_error, TAVAPI_ERROR_INVALID_ARGUMENT);
    const std::string secondDetail = std::string("GET /mon/1.1/device/") + SECOND_ID;
    // One list read for each GetDevice with a handle, four in all, and a fifth for GetStatus
    // before its detail. Stop and the null-handle GetDevice send nothing.
    EXPECT_EQ(requests(), (std::vector<std::string>{"GET /mon", LIST, LIST, LIST, LIST, LIST, secondDetail}));
}

// A Start that fails leaves nothing loaded and no handle.
TEST(ApiStart, FailsWithCodeThreeAndReleasesWhatItLoaded)
{
    // prepare builds an install that lacks one thing Start needs.
    struct StartCase {
        std::string what;
        std::function<void(InstallDir&, teststub::RestServiceStub&)> prepare;
    };
    const std::vector<StartCase> cases = {
        {"no configuration library",
         [](InstallDir& install, teststub::RestServiceStub& stub) {
             install.copyIn(CLIENT_LIBRARY, "client.so");
             install.pointClientsAt("127.0.0.1", static_cast<uint16_t>(stub.port()));
         }},
        {"no client library",
         [](InstallDir& install, teststub::RestServiceStub& stub) {
             install.copyIn(CONFIG_LIBRARY, "config.so");
             install.pointClientsAt("127.0.0.1", static_cast<uint16_t>(stub.port()));
         }},
        {"no service at the configured port",
         [](InstallDir& install, teststub::RestServiceStub&) {
             prepareInstall(install, CLIENT_LIBRARY, apitest::freeLoopbackPort());
         }},
        {"a service that speaks another version",
         [](InstallDir& install, teststub::RestServiceStub& stub) {
             // Every answer, the root included, names /mon/2.0, so Start finds no version it
             // accepts.
             stub.answerEverything(200, "application/json", R"({"uri": "/mon/2.0"})");
             prepareInstall(install, CLIENT_LIBRARY, static_cast<uint16_t>(stub.port()));
         }},
    };
    // Each case uses a fresh stub and install, so nothing from an earlier case helps Start.
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.what);
        teststub::RestServiceStub stub(apitest::sampleService());
        stub.startOnAnyPort();
        InstallDir install;
        c.prepare(install, stub);
        global_last_error = UNSET;
        EXPECT_EQ(startFrom(install.path()), nullptr);
        EXPECT_EQ(global_last_error, TAVAPI_ERROR_START_FAILED);
        // A failed Start must not leave the client library mapped in the process.
        EXPECT_FALSE(isMapped(install.file("client.so")));
    }
}

TEST(ApiStart, ConnectsWhereTheShutdownAgentSectionSays)
{
    teststub::RestServiceStub stub(apitest::sampleService());
    stub.startOnAnyPort();
    InstallDir install;
    install.copyIn(CONFIG_LIBRARY, "config.so");
    install.copyIn(CLIENT_LIBRARY, "client.so");
    // Only [haltsvc] counts: the other clients' sections name other ports.
    install.writeConf("client.conf", "[alertpane]\nweb.port=1\n[nimsvc]\nweb.port=1\n[haltsvc]\nweb.host=localhost\n"
                                     "web.port=" + std::to_string(stub.port()) + "\n");
    global_last_error = UNSET;
    void* handle = startFrom(install.path());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(global_last_error, TAVAPI_ERROR_NONE);
    EXPECT_STREQ(GetDevice(handle, 0), FIRST_ID);
    EXPECT_EQ(Stop(handle), 1);
    EXPECT_EQ(global_last_error, TAVAPI_ERROR_NONE);
    // After Stop, the client library must no longer be mapped.
    EXPECT_FALSE(isMapped(install.file("client.so")));
}

// The interface on the fixture client library, whose entry points answer as
// the test picks and write what they were asked to a journal. Its device
// list is "D1", "D2".
class ApiOverFixtureClient : public testing::Test {
protected:
    void SetUp() override
    {
        // The port is a free one with no service behind it. The fixture library answers in place
        // of a service.
        prepareInstall(install, CLIENT_FIXTURE, apitest::freeLoopbackPort());
        // Created from the same client.so before Start.
        kept = std::make_unique<KeptFixture>(install.file("client.so"));
        handle = startFrom(install.path());
        ASSERT_NE(handle, nullptr);
        // Clears the answers and journal after Start, so only the test's own calls are recorded.
        fixtureSymbol<void()>(install.file("client.so"), "fixtureReset")();
    }

    void TearDown() override
    {
        if (handle)
            Stop(handle);
    }

    // Scripts the result that the named entry of the fixture library will return.
    void answer(const char* entry, long long result)
    {
        fixtureSymbol<void(const char*, long long)>(install.file("client.so"), "fixtureAnswer")(entry, result);
    }

    std::string journal() { return fixtureSymbol<const char*()>(install.file("client.so"), "fixtureJournal")(); }

    InstallDir install;
    std::unique_ptr<KeptFixture> kept;
    void* handle = nullptr;
};

// A failing command or read is error 5 and leaves the record as it was; a
// command the service refuses to this program's user is error 6; a device
// list that cannot be read names no device, error 1.
TEST_F(ApiOverFixtureClient, ServiceFailuresBecomeCodes)
{
    struct FailureCase {
        const char* failing;
        std::function<int(void*, DeviceStatus*)> call;
        int code;
        // -1 is the default failing answer when a case names no other one.
        long long answer = -1;
    };
    // Only this exact answer maps to error 6. The case with notAllowed - 1 expects 5.
    const long long notAllowed = tarvello::NotAllowed::CODE;
    const std::vector<FailureCase> cases = {
        {"manualDevShutdown", [](void* h, DeviceStatus*) { return ManualShutdown(h, 1); }, 6, notAllowed},
        {"cancelDevShutdown", [](void* h, DeviceStatus*) { return CancelCounterShutdown(h, 1); }, 6, notAllowed},
        {"changeColorDevice", [](void* h, DeviceStatus*) { return ChangeColor(h, 1, 2, 3, 1); }, 6, notAllowed},
        {"getDevice", [](void* h, DeviceStatus* s) { return GetStatus(h, s, 0); }, 6, notAllowed},
        {"manualDevShutdown", [](void* h, DeviceStatus*) { return ManualShutdown(h, 1); }, 5, notAllowed - 1},
        {"manualDevShutdown", [](void* h, DeviceStatus*) { return ManualShutdown(h, 1); }, 5},
        {"cancelDevShutdown", [](void* h, DeviceStatus*) { return CancelCounterShutdown(h, 1); }, 5},
        {"changeColorDevice", [](void* h, DeviceStatus*) { return ChangeColor(h, 1, 2, 3, 1); }, 5},
        {"getDevice", [](void* h, DeviceStatus* s) { return GetStatus(h, s, 0); }, 5},
        {"getRegressiveCounter", [](void* h, DeviceStatus* s) { return GetStatus(h, s, 0); }, 5},
        {"getDeviceCount", [](void* h, DeviceStatus*) { return ManualShutdown(h, 0); }, 1},
        {"getDeviceCount", [](void* h, DeviceStatus* s) { return GetStatus(h, s, 0); }, 1},
        {"getDeviceCount", [](void* h, DeviceStatus*) { return BatteryFullDischarge(h, 0); }, 1},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(std::string(c.failing) + " answering " + std::to_string(c.answer));
        answer(c.failing, c.answer);
        DeviceStatus record;
        std::memset(&record, 0x5A, sizeof record);
        const DeviceStatus before = record;
        global_last_error = UNSET;
        EXPECT_EQ(c.call(handle, &record), 0);
        EXPECT_EQ(global_last_error, c.code);
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
        // Resets the fixture so the scripted failure does not carry over to the next case.
        fixtureSymbol<void()>(install.file("client.so"), "fixtureReset")();
    }
    // With the count failing, GetDevice returns an empty text and, as with a null handle, leaves
    // the error unchanged.
    answer("getDeviceCount", -1);
    global_last_error = TAVAPI_ERROR_SERVICE_FAILED;
    EXPECT_STREQ(GetDevice(handle, 0), "");
    EXPECT_EQ(global_last_error, TAVAPI_ERROR_SERVICE_FAILED);
}

// Stop releases the client handle whether or not the disconnect succeeds.
TEST_F(ApiOverFixtureClient, StopReleasesTheClientEvenWhenTheDisconnectFails)
{
    answer("disconnectCli", -1);
    global_last_error = UNSET;
    EXPECT_EQ(Stop(handle), 1);
    // Cleared so TearDown does not stop the handle a second time.
    handle = nullptr;
    EXPECT_EQ(global_last_error, TAVAPI_ERROR_NONE);
    const std::string calls = journal();
    const size_t disconnect = calls.find("disconnectCli(");
    ASSERT_NE(disconnect, std::string::npos) << calls;
    // closeCli must come after disconnectCli in the journal. The search starts at the disconnect
    // to check that order.
    EXPECT_NE(calls.find("closeCli(", disconnect), std::string::npos) << calls;
}

}  // namespace
