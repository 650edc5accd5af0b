#include <gtest/gtest.h>

#include <sys/wait.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "cloud/fixtures/connector_stage.h"
#include "model/devicesettings.h"
#include "qel/json.h"
#include "qel/fixtures/http_client.h"
#include "support/mqtt_broker.h"
#include "support/sandbox.h"
#include "support/started_program.h"
#include "support/wait_until.h"

// The whole road: the simulated UPS behind a real tavsvc, nimsvc between the
// service and a mosquitto of the test's own, and a test client in the cloud's
// place.
namespace {

using namespace std::chrono_literals;
using cloudtest::ConnectorStage;
using cloudtest::countOf;
using cloudtest::readText;
using testmqtt::ReceivedMessage;

const std::string ID = "SIM1200001";
const char* const SUFFIXES[] = {"/userName", "/userProd", "/last",   "/flags",
                                "/vars",     "/fail",     "/events", "/regressive"};

QJsonObject objectOf(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

class NimsvcWithServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        stage.configureClients(stage.install().port());
        ups.write({sandbox::SimulatedUps::device(ID)});
        probe = stage.probe();
    }

    // The service, once it answers and knows the device.
    void startService()
    {
        service = stage.run("tavsvc");
        ASSERT_TRUE(waitUntil([&] { return testhttp::get(url("/mon")).status == 200; }, 20s))
            << readText(stage.path("tavsvc.out"));
        ASSERT_TRUE(waitUntil([&] { return testhttp::get(url("/mon/1.1/device/" + ID)).status == 200; }, 20s));
    }

    void TearDown() override
    {
        if (nimsvc) {
            const int status = nimsvc->stop(10s);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readText(stage.path("nimsvc.out"));
        }
        if (service)
            service->stop(10s);
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(stage.install().port()) + path;
    }

    QJsonObject eventHistory() { return objectOf(testhttp::get(url("/mon/1.1/device/" + ID + "/eventapp")).body); }

    QJsonObject countdown()
    {
        const QJsonObject detail = objectOf(testhttp::get(url("/mon/1.1/device/" + ID)).body);
        return detail.value("device").toObject().value("regressive").toObject();
    }

    // A confirmed command to the device, as the web page sends it.
    long command(const std::string& suffix)
    {
        return testhttp::request("PUT", url("/mon/1.1/device/" + ID + suffix), R"({"confirm": 1})").status;
    }

    // The orders the simulated UPS took after the first `skipped`.
    std::vector<QJsonObject> ordersSince(size_t skipped) const
    {
        std::vector<QJsonObject> orders = ups.journal();
        orders.erase(orders.begin(), orders.begin() + static_cast<std::ptrdiff_t>(std::min(skipped, orders.size())));
        return orders;
    }

    // The topic base the connector publishes the device under: "ups/", the
    // device id and the 13-digit computer id.
    std::string topicBase()
    {
        const std::vector<ReceivedMessage> received = probe->waitForMessages(1, 20s);
        if (received.empty())
            return "";
        return received[0].topic.substr(0, received[0].topic.rfind('/'));
    }

    ConnectorStage stage;
    sandbox::SimulatedUps ups{stage.install()};
    std::unique_ptr<testmqtt::MqttProbe> probe;
    std::unique_ptr<sandbox::StartedProgram> service;
    std::unique_ptr<sandbox::StartedProgram> nimsvc;
};

TEST_F(NimsvcWithServiceTest, TopicsEventsAndCommandsEndToEnd)
{
    ASSERT_NO_FATAL_FAILURE(startService());
    nimsvc = stage.run("nimsvc");
    const std::string base = topicBase();
    ASSERT_TRUE(std::regex_match(base, std::regex("ups/" + ID + "[0-9]{13}"))) << base << "\n" << stage.log();
    const std::vector<ReceivedMessage> first = probe->waitForMessages(8, 10s);
    ASSERT_EQ(first.size(), 8u);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(first[i].topic, base + SUFFIXES[i]);
        EXPECT_EQ(first[i].qos, 1);
        EXPECT_FALSE(first[i].retained);
    }
    const QJsonObject device = objectOf(testhttp::get(url("/mon/1.1/device/" + ID)).body);
    EXPECT_EQ(first[0].payload, device.value("userName").toString().toStdString());
    EXPECT_EQ(first[3].payload.rfind("connected=1,inShutdown=0,opStartup=0,opBattery=0,", 0), 0u) << first[3].payload;
    EXPECT_EQ(first[7].payload.rfind("active=", 0), 0u) << first[7].payload;

    // A mains failure: events 10 (on battery) and 24 (no input) reach the
    // service's history on the odd tick after the publishing that saw them.
    ups.write({sandbox::SimulatedUps::device(ID, R"("connected": 1, "opBattery": 1, "noVInput": 1)")});
    ASSERT_TRUE(waitUntil([&] { return eventHistory().value("idEvent1").toInt() == 24; }, 30s))
        << QJsonDocument(eventHistory()).toJson().toStdString() << stage.log();
    EXPECT_EQ(eventHistory().value("idEvent2").toInt(), 10);

    // Only the engine's start has told the driver anything so far: its
    // detection setting, which names no device.
    const std::vector<QJsonObject> atStart = ups.journal();
    ASSERT_EQ(atStart.size(), 1u);
    EXPECT_EQ(atStart[0].value("command").toString(), "discoveryStatus");

    // One command waits at a time, and a newer one takes its place, so each
    // is published once the one before has been carried out. Those that
    // order the device reach the simulator; the others reach the service only.
    std::string color(25, '\0');
    color[0] = 1;
    color[8] = 2;
    color[16] = 3;
    probe->publish(base + "/setcolor", color);
    ASSERT_TRUE(waitUntil([&] { return ordersSince(atStart.size()).size() >= 1; }, 15s)) << stage.log();
    probe->publish(base + "/discharge", "on");
    ASSERT_TRUE(waitUntil([&] { return ordersSince(atStart.size()).size() >= 2; }, 15s)) << stage.log();

    // "off" cancels the countdown a person started at the computer. Only an
    // enabled policy lets a countdown run: without one the engine resets the
    // requested countdown on its next tick, before the service's refresh may
    // have seen it. Long enough that it never reaches zero here.
    tarvello::DeviceShutCfg policy;
    policy.id = ID;
    policy.enabled = 1;
    policy.counterManual = 600;
    ASSERT_EQ(testhttp::request("POST", url("/mon/1.1/device/" + ID + "/shutcfg"),
                                qel::JsonDocument(policy.toJson()).toJson(false))
                  .status,
              200);
    ASSERT_EQ(command("/shutdown"), 200);
    ASSERT_TRUE(waitUntil([&] { return countdown().value("active").toInt() == 1; }, 15s));
    probe->publish(base + "/setshutdown", "off");
    EXPECT_TRUE(waitUntil([&] { return countdown().value("active").toInt() == 0; }, 15s))
        << QJsonDocument(countdown()).toJson().toStdString() << stage.log();

    // The byte 1 empties the history the service keeps for the device.
    probe->publish(base + "/clearevents", std::string(1, '\x01'));
    EXPECT_TRUE(waitUntil([&] { return eventHistory().value("idEvent1").toInt() == 0; }, 15s))
        << QJsonDocument(eventHistory()).toJson().toStdString() << stage.log();

    const std::vector<QJsonObject> orders = ordersSince(atStart.size());
    ASSERT_EQ(orders.size(), 2u) << "nothing else reached the device";
    EXPECT_EQ(stage.log().find("Error"), std::string::npos) << stage.log();
}

// At boot the connector may start before the service. It waits for it, says
// so once with the address, in its log and on the terminal, and publishes
// once the service answers.
TEST_F(NimsvcWithServiceTest, AConnectorStartedBeforeTheServiceWaitsForItAndThenPublishes)
{
    const std::string address = "http://127.0.0.1:" + std::to_string(stage.install().port());
    const std::string absent = "The service at " + address + " does not answer; trying again every 3 s";
    nimsvc = stage.run("nimsvc");
    ASSERT_TRUE(waitUntil([&] { return countOf(readText(stage.path("nimsvc.out")), absent) == 1; }, 10s))
        << readText(stage.path("nimsvc.out")) << stage.log();
    // The service comes ten seconds later: a few more ticks find nobody.
    std::this_thread::sleep_for(10s);
    ASSERT_FALSE(nimsvc->waitForExit(0ms).has_value()) << readText(stage.path("nimsvc.out"));

    ASSERT_NO_FATAL_FAILURE(startService());
    const std::string base = topicBase();
    ASSERT_TRUE(std::regex_match(base, std::regex("ups/" + ID + "[0-9]{13}"))) << base << "\n" << stage.log();
    const std::vector<ReceivedMessage> first = probe->waitForMessages(8, 10s);
    ASSERT_EQ(first.size(), 8u);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(first[i].topic, base + SUFFIXES[i]);

    const std::string log = stage.log();
    EXPECT_EQ(countOf(log, "[ERROR] {nimsvc} CloudService: <start> " + absent + "\n"), 1u) << log;
    EXPECT_EQ(countOf(log, "does not answer"), 1u) << log;
    EXPECT_EQ(countOf(log, "The service at " + address + " answers.\n"), 1u) << log;
    EXPECT_EQ(log.find("Failed reading devices"), std::string::npos) << log;
    EXPECT_EQ(log.find("[FATAL]"), std::string::npos) << log;
    EXPECT_EQ(countOf(readText(stage.path("nimsvc.out")), absent), 1u);
}

}  // namespace
