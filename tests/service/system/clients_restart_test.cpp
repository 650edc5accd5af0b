// The service stopped and started again under its running clients: the
// shutdown agent's test build and the cloud connector with a mosquitto of the
// test's own. Neither is restarted; each reaches the new service on its own,
// which shows in what they do after it: the connector publishes the new
// service's readings, the agent shuts the computer down when the new
// service's countdown ends.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "cloud/fixtures/connector_stage.h"
#include "model/devicesettings.h"
#include "qel/json.h"
#include "qel/fixtures/http_client.h"
#include "support/mqtt_broker.h"
#include "support/sandbox.h"
#include "support/started_program.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using cloudtest::ConnectorStage;
using cloudtest::readText;

const std::string ID = "SIM1200001";

class ClientsRestartTest : public testing::Test {
protected:
    ClientsRestartTest()
    {
        // Only the test build of the agent ever runs here.
        fs::copy_file(HALTSVC_RECORDING, stage.path("haltsvc"), fs::copy_options::overwrite_existing);
        const std::string clients = stage.path("conf/client.conf");
        sandbox::setIniValue(clients, "mqtt.enable", "1");
        sandbox::setIniValue(clients, "mqtt.brokerHost", "127.0.0.1");
        sandbox::setIniValue(clients, "mqtt.brokerPort", std::to_string(stage.broker->port()));
        ups.write({sandbox::SimulatedUps::device(ID)});
    }

    std::string url(const std::string& path) const
    {
        return "http://127.0.0.1:" + std::to_string(stage.install().port()) + path;
    }

    // tavsvc in the foreground with the UPS in its device list.
    void startService()
    {
        service = stage.run("tavsvc");
        ASSERT_TRUE(waitUntil([&] { return testhttp::get(url("/mon/1.1/device/" + ID)).status == 200; }, 30s))
            << readText(stage.path("tavsvc.out"));
    }

    // Whether the connector published the device's flags with `flags` at
    // their start within `limit`.
    bool publishesFlags(const std::string& flags, std::chrono::milliseconds limit)
    {
        return waitUntil(
            [&] {
                for (const testmqtt::ReceivedMessage& message : probe->messages()) {
                    const bool isFlags = message.topic.size() > 6 &&
                                         message.topic.compare(message.topic.size() - 6, 6, "/flags") == 0;
                    if (isFlags && message.payload.rfind(flags, 0) == 0)
                        return true;
                }
                return false;
            },
            limit);
    }

    static bool stillRuns(sandbox::StartedProgram& program) { return !program.waitForExit(0ms).has_value(); }

    std::string logs() const
    {
        return "haltsvc:\n" + readText(stage.path("log/haltsvc.log")) + readText(stage.path("haltsvc.out")) +
               "nimsvc:\n" + readText(stage.path("log/nimsvc.log")) + readText(stage.path("nimsvc.out")) +
               "tavsvc:\n" + readText(stage.path("log/tavsvc.log")) + readText(stage.path("tavsvc.out"));
    }

    ConnectorStage stage;
    sandbox::SimulatedUps ups{stage.install()};
    std::unique_ptr<testmqtt::MqttProbe> probe = stage.probe();
    std::unique_ptr<sandbox::StartedProgram> service;
};

TEST_F(ClientsRestartTest, TheAgentAndTheConnectorFollowAServiceThatStartedAgain)
{
    startService();
    // The whole record a write must carry; what it leaves at 0 as before.
    tarvello::DeviceShutCfg whole;
    qel::JsonDocument given;
    given.fromJson(R"({"enabled":1,"counterOpBattery":0,"devShutEnabled":1,"cliShutEnabled":1,)"
                   R"("cliHibernate":0,"cliShutTimer":1})");
    whole.fromJson(given.object());
    const std::string policy = qel::JsonDocument(whole.toJson()).toJson(false);
    ASSERT_EQ(testhttp::request("POST", url("/mon/1.1/device/" + ID + "/shutcfg"), policy).status, 200);
    sandbox::StartedProgram agent(stage.path("haltsvc"), {"--nodaemon"}, stage.path("haltsvc.out"));
    sandbox::StartedProgram connector(stage.path("nimsvc"), {"--nodaemon"}, stage.path("nimsvc.out"));
    ASSERT_TRUE(publishesFlags("connected=1,", 60s)) << logs();

    // A clean stop stores the policy; the clients stay without a service for
    // more than one of their 3 s polls.
    ASSERT_EQ(service->stop(10s), 0);
    std::this_thread::sleep_for(4s);
    ASSERT_TRUE(stillRuns(agent)) << logs();
    ASSERT_TRUE(stillRuns(connector)) << logs();
    probe->clear();
    startService();

    // A mains failure that only the new service sees.
    ups.write({sandbox::SimulatedUps::device(ID, R"("connected": 1, "opBattery": 1, "noVInput": 1)")});
    EXPECT_TRUE(publishesFlags("connected=1,inShutdown=0,opStartup=0,opBattery=1,", 60s)) << logs();
    EXPECT_TRUE(waitUntil([&] { return readText(stage.path("power.log")) == "shutdown now\n"; }, 90s)) << logs();
    EXPECT_TRUE(stillRuns(agent));
    EXPECT_TRUE(stillRuns(connector));

    EXPECT_EQ(connector.stop(), 0) << logs();
    EXPECT_EQ(agent.stop(), 0) << logs();
    EXPECT_EQ(service->stop(10s), 0);
}

}  // namespace
