/*
 * Drives the service through the client library and the simulated UPS, then checks what the
 * sandbox records: power.log, the marker file written by the policy's user command, and the UPS
 * journal. Each road connects a client once the service lists the UPS, writes a shutdown policy
 * and waits until the service reports it back, then sets off a shutdown by a mains failure, a
 * manual order or a Daskor order. Each road then expects exactly one user command run and one
 * power action, along with the UPS orders that road's journal check counts. MainRoadServiceTest
 * keeps the service in an optional, so TearDown stops only a service that startService created.
 */
#include "mainroad.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "bindings/libclient.h"
#include "http_client.h"
#include "model/countdown.h"
#include "model/device.h"
#include "model/devicesettings.h"
#include "model/telvaconfig.h"
#include "qel/exception.h"
#include "qel/json.h"
#include "support/wait_until.h"

// Defined outside the anonymous namespace so the header's extern declaration links to it; UPS
// below is only a local alias.
const char* const MAIN_ROAD_UPS = "SIM1200001";

namespace {

using namespace std::chrono_literals;

const char* const UPS = MAIN_ROAD_UPS;

// A missing file leaves the stream with nothing to copy, so the result is an empty string, which
// the waits below read as "not yet".
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int ordersOf(const sandbox::SimulatedUps& ups, const char* command)
{
    int orders = 0;
    for (const QJsonObject& entry : ups.journal()) {
        // Each matching entry adds the bool as 0 or 1: two "shutdown" entries for this UPS and one
        // for another id give 2.
        orders += entry.value("command").toString() == command && entry.value("id").toString() == UPS;
    }
    return orders;
}

int shutdownOrders(const sandbox::SimulatedUps& ups)
{
    return ordersOf(ups, "shutdown");
}

}  // namespace

namespace {

// The test's own client of the service, once the service sees the UPS.
void connectOnceTheUpsIsSeen(tarvello::LibClient& client, const sandbox::InstallDir& dir)
{
    client.load(dir.file("client.so"));
    client.start(tarvello::Url("http://127.0.0.1:" + std::to_string(dir.port())));
    const auto serviceSeesTheUps = [&] {
        try {
            // Until the service answers, the call throws, which counts as not seen, so the wait
            // retries for up to 30 s.
            return client.devices().count(UPS) == 1;
        } catch (const qel::Exception&) {
            return false;
        }
    };
    ASSERT_TRUE(waitUntil(serviceSeesTheUps, 30s));
}

// On battery the UPS is cut at once, a manual shutdown after
// `manualSeconds`; the computer goes down a second after the user's command.
void setPolicy(tarvello::LibClient& client, int manualSeconds = 1)
{
    tarvello::DeviceShutCfg settings = client.devShutdownConfig(UPS);
    settings.enabled = 1;
    // Zero makes a mains failure cut the UPS without any countdown.
    settings.counterOpBattery = 0;
    settings.counterManual = manualSeconds;
    settings.devShutEnabled = 1;
    settings.cliShutEnabled = 1;
    settings.cliHibernate = 0;
    settings.cliShutTimer = 1;
    // The command appends, so a second run would leave "ran\nran\n" and fail the marker check.
    settings.cliRun = "echo ran >> marker";
    settings.counterDasko = 3;
    client.updDevShutdownConfig(UPS, &settings);
    // The policy counts as applied only once the service returns the new command string.
    ASSERT_TRUE(waitUntil([&] { return client.devShutdownConfig(UPS).cliRun == settings.cliRun; }, 60s));
}

// One run of the user's command and one shutdown of the computer, once
// the agent has acted (within `limit`), and nothing more a tick later.
void expectOneCommandAndOnePowerAction(const sandbox::InstallDir& dir, std::chrono::seconds limit = 60s)
{
    ASSERT_TRUE(waitUntil([&] { return !readFile(dir.file("power.log")).empty(); }, limit))
        << readFile(dir.file("log/haltsvc.log"));
    // One more tick of every part: nothing is run twice.
    std::this_thread::sleep_for(4s);
    // The exact text also catches a second power action recorded during the extra tick.
    EXPECT_EQ(readFile(dir.file("power.log")), "shutdown now\n");
    EXPECT_EQ(readFile(dir.file("marker")), "ran\n");
}

void expectOneOrderOneCommandAndOnePowerAction(tarvello::LibClient& client, const sandbox::InstallDir& dir,
                                               const sandbox::SimulatedUps& ups)
{
    // The engine holds an acted countdown at zero for a few ticks.
    const auto countdownAtZero = [&] {
        // Polls at most every 100 ms; the few ticks held at zero are long enough for such a poll
        // to see it.
        std::this_thread::sleep_for(100ms);
        try {
            return client.counter(UPS).value() == 0;
        } catch (const qel::Exception&) {
            return false;
        }
    };
    ASSERT_TRUE(waitUntil(countdownAtZero, 60s)) << readFile(dir.file("log/tavsvc.out"));
    ASSERT_NO_FATAL_FAILURE(expectOneCommandAndOnePowerAction(dir));
    EXPECT_EQ(shutdownOrders(ups), 1);
}

}  // namespace

std::string readWholeFile(const std::string& path)
{
    return readFile(path);
}

void stageMainRoad(sandbox::InstallDir& dir, sandbox::SimulatedUps& ups)
{
    std::filesystem::copy_file(HALTSVC_RECORDING, dir.file("haltsvc"),
                               std::filesystem::copy_options::overwrite_existing);
    // Written with the device's default state; the main road rewrites it on battery and without
    // input to make the mains failure.
    ups.write({sandbox::SimulatedUps::device(MAIN_ROAD_UPS)});
}

void expectMainRoadEndsInItsPowerAction(sandbox::InstallDir& dir, sandbox::SimulatedUps& ups)
{
    tarvello::LibClient client;
    ASSERT_NO_FATAL_FAILURE(connectOnceTheUpsIsSeen(client, dir));
    ASSERT_NO_FATAL_FAILURE(setPolicy(client));

    // Started only after the policy is confirmed, so the agent's first look already finds it.
    sandbox::Program agent(dir, "haltsvc");
    // Battery with no input is the mains failure that, with counterOpBattery at 0, ends the
    // countdown at once.
    ups.write({sandbox::SimulatedUps::device(UPS, R"("connected": 1, "opBattery": 1, "noVInput": 1)")});
    ASSERT_NO_FATAL_FAILURE(expectOneOrderOneCommandAndOnePowerAction(client, dir, ups));

    client.unload();
    EXPECT_EQ(agent.stop(SIGTERM, 10s), 0) << agent.output();
}

void expectManualShutdownEndsInItsPowerAction(sandbox::InstallDir& dir, sandbox::SimulatedUps& ups)
{
    tarvello::LibClient client;
    ASSERT_NO_FATAL_FAILURE(connectOnceTheUpsIsSeen(client, dir));
    ASSERT_NO_FATAL_FAILURE(setPolicy(client));
    client.manualDevShutdown(UPS);
    ASSERT_NO_FATAL_FAILURE(expectOneOrderOneCommandAndOnePowerAction(client, dir, ups));
    client.unload();
}

void orderManualShutdown(sandbox::InstallDir& dir, int seconds)
{
    tarvello::LibClient client;
    ASSERT_NO_FATAL_FAILURE(connectOnceTheUpsIsSeen(client, dir));
    // `seconds` becomes counterManual, the length of the manual countdown, such as 30 in the flood
    // tests.
    ASSERT_NO_FATAL_FAILURE(setPolicy(client, seconds));
    client.manualDevShutdown(UPS);
    client.unload();
}

void expectTheAgentActsOnceOnItsOwn(const sandbox::InstallDir& dir, const sandbox::SimulatedUps& ups,
                                    std::chrono::seconds limit)
{
    ASSERT_NO_FATAL_FAILURE(expectOneCommandAndOnePowerAction(dir, limit));
    EXPECT_EQ(shutdownOrders(ups), 1);
}

void MainRoadServiceTest::startService(const std::vector<std::string>& environment)
{
    stageMainRoad(dir, ups);
    service.emplace(dir, "tavsvc", std::vector<std::string>{"--nodaemon"}, environment);
    ASSERT_TRUE(sandbox::waitForService(dir, *service)) << service->output();
}

void MainRoadServiceTest::TearDown()
{
    // Empty when the test skipped or failed before startService created the service.
    if (service) {
        EXPECT_EQ(service->stop(SIGTERM, std::chrono::seconds(10)), 0) << service->output();
    }
}

void expectDaskorCancelledAtOnceEndsInItsPowerAction(sandbox::InstallDir& dir, sandbox::SimulatedUps& ups)
{
    tarvello::LibClient client;
    ASSERT_NO_FATAL_FAILURE(connectOnceTheUpsIsSeen(client, dir));
    ASSERT_NO_FATAL_FAILURE(setPolicy(client));
    sandbox::Program agent(dir, "haltsvc");

    const std::string device = testhttp::url(dir.port(), std::string("/mon/1.1/device/") + UPS);
    // Counter 3 matches the policy's counterDasko, so the service accepts the order and the UPS
    // journals one progDaskor.
    ASSERT_EQ(testhttp::request("PUT", device + "/daskor", R"({"confirm":1,"status":1,"restart":1,"counter":3})")
                  .status,
              200);
    const testhttp::Reply cancel = testhttp::request("DELETE", device + "/shutdown", R"({"confirm":1})");
    // The cancel must be refused with 409, and its JSON body must name "daskor" as the cause.
    EXPECT_EQ(cancel.status, 409) << cancel.body;
    qel::JsonDocument answer;
    answer.fromJson(cancel.body);
    EXPECT_EQ(answer.object().value("cause"), qel::JsonValue("daskor")) << cancel.body;

    ASSERT_NO_FATAL_FAILURE(expectOneCommandAndOnePowerAction(dir));
    EXPECT_EQ(ordersOf(ups, "progDaskor"), 1);
    EXPECT_EQ(shutdownOrders(ups), 0) << "the UPS times its Daskor order itself";
    client.unload();
    EXPECT_EQ(agent.stop(SIGTERM, 10s), 0) << agent.output();
}
