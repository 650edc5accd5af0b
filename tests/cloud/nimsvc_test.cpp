#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "cloud/refusedchanges.h"
#include "fixtures/connector_stage.h"
#include "support/rest_service_stub.h"
#include "qel/process_unix.h"
#include "qel/string.h"
#include "support/wait_until.h"

// nimsvc as a program: staged with config.so and client.so into an install
// directory of the test's own, reaching a stub of the service's REST
// interface and a mosquitto of the test's own.
namespace {

using namespace std::chrono_literals;
using cloudtest::ConnectorStage;
using cloudtest::countOf;
using cloudtest::readText;
using testmqtt::MqttProbe;
using testmqtt::ReceivedMessage;

const std::string ID = "SIM1200001";
const std::string BASE = "ups/SIM12000011700000000000";

template <class Record>
Record fromJson(const std::string& text)
{
    qel::JsonDocument document;
    document.fromJson(text);
    Record record;
    record.fromJson(document.object());
    return record;
}

// What the record looks like once it crossed the REST interface.
template <class Record>
Record carried(const Record& record)
{
    Record copy;
    copy.fromJson(record.toJson());
    return copy;
}

teststub::StubData serviceData()
{
    teststub::StubData data;
    data.computers["127.0.0.1"] = tarvello::Computer();
    teststub::StubDevice& device = data.devices[ID];
    device.state = fromJson<tarvello::Device>(
        R"({"id": ")" + ID + R"(", "family": 1, "model": 1, "idPc": "1700000000000", "name": "Tarvello Sim 1200",
            "userName": "Rack 2", "userProd": "File server", "last": "2026-03-04T05:06:07.089Z",
            "vars": {"vInput": 0, "vOutput": 119.5, "cBattery": 87, "temperature": 31.5},
            "status": {"connected": 1, "opBattery": 1, "noVInput": 1}, "failures": {}})");
    device.countdown = fromJson<tarvello::Regressive>(R"({"cause": 2, "value": 41000, "active": 1})");
    device.events = fromJson<tarvello::DeviceEventApp>(
        R"({"id": ")" + ID + R"(", "dateEvent1": 1700000000, "idEvent1": 5})");
    return data;
}

class NimsvcTest : public testing::Test {
protected:
    void SetUp() override
    {
        service = std::make_unique<teststub::RestServiceStub>(serviceData());
        service->startOnAnyPort();
        stage.configureClients(service->port());
        probe = stage.probe();
    }

    std::string log() const { return stage.log(); }

    // The requests that changed something in the service, as
    // "METHOD /path body", in order.
    std::vector<std::string> orders()
    {
        for (teststub::Exchange& exchange : service->takeExchanges())
            exchanges.push_back(exchange);
        std::vector<std::string> found;
        for (const teststub::Exchange& exchange : exchanges) {
            if (exchange.method != "GET")
                found.push_back(exchange.request() + " " + exchange.body);
        }
        return found;
    }

    bool requested(const std::string& request)
    {
        orders();
        for (const teststub::Exchange& exchange : exchanges) {
            if (exchange.request() == request)
                return true;
        }
        return false;
    }

    ConnectorStage stage;
    std::unique_ptr<teststub::RestServiceStub> service;
    std::unique_ptr<MqttProbe> probe;
    std::vector<teststub::Exchange> exchanges;
};

// The main road: the device's topics in order, its first-sight event up to
// the service on the next odd tick, a command from the cloud to the service,
// and a clean stop on SIGTERM.
TEST_F(NimsvcTest, PublishesUploadsCarriesACommandAndStops)
{
    const std::unique_ptr<sandbox::StartedProgram> nimsvc = stage.run("nimsvc");
    const std::vector<ReceivedMessage> received = probe->waitForMessages(8, 15s);
    ASSERT_EQ(received.size(), 8u) << log() << readText(stage.path("nimsvc.out"));

    const teststub::StubData data = serviceData();
    const tarvello::Device sent = carried(data.devices.at(ID).state);
    const std::pair<std::string, std::string> expected[] = {
        {"/userName", "Rack 2"},
        {"/userProd", "File server"},
        {"/last", qel::String::intToStr(static_cast<long long>(sent.last))},
        {"/flags", sent.flags.toString()},
        {"/vars", sent.vars.toString()},
        {"/fail", sent.fail.toString()},
        {"/events", ""},
        {"/regressive", carried(data.devices.at(ID).countdown).toString()},
    };
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(received[i].topic, BASE + expected[i].first);
        if (!expected[i].second.empty()) {
            EXPECT_EQ(received[i].payload, expected[i].second) << expected[i].first;
        }
        EXPECT_EQ(received[i].qos, 1);
        EXPECT_FALSE(received[i].retained);
    }
    EXPECT_EQ(received[2].payload, "1772600767089");
    // On battery with no input, after the history the service kept.
    EXPECT_NE(received[6].payload.find(",idEvent1=24,dateEvent2="), std::string::npos) << received[6].payload;
    EXPECT_NE(received[6].payload.find(",idEvent2=10,dateEvent3=1700000000,idEvent3=5,"), std::string::npos)
        << received[6].payload;
    EXPECT_TRUE(requested("GET /mon/1.1/device/" + ID + "/eventapp"));

    ASSERT_TRUE(waitUntil([&] { return !orders().empty(); }, 5s)) << "the upload on the next odd tick";
    EXPECT_EQ(orders()[0].rfind("POST /mon/1.1/device/" + ID + "/eventapp ", 0), 0u) << orders()[0];
    EXPECT_NE(orders()[0].find("\"idEvent1\":24"), std::string::npos) << orders()[0];

    probe->publish(BASE + "/discharge", "fast");
    ASSERT_TRUE(waitUntil([&] { return orders().size() == 2; }, 10s));
    EXPECT_EQ(orders()[1].rfind("PUT /mon/1.1/device/" + ID + "/discharge ", 0), 0u) << orders()[1];
    EXPECT_NE(orders()[1].find("\"discharge\":2"), std::string::npos) << orders()[1];

    const int status = nimsvc->stop(10s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << readText(stage.path("nimsvc.out"));
    EXPECT_EQ(orders().size(), 2u) << "nothing else reached the service";
    const std::string text = log();
    EXPECT_NE(text.find("CloudService: <start> Client connected at: <" + service->address() + ">"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("CloudService: <stop> Client disconnected"), std::string::npos) << text;
    EXPECT_EQ(text.find(ConnectorStage::PASSWORD), std::string::npos);
}

// A command the broker kept (retained) reaches the connector again with every
// new subscription, so after every reconnect: it is not carried out, and
// said once. A command sent while connected still runs.
TEST_F(NimsvcTest, ARetainedCommandIsNotCarriedOutOnConnecting)
{
    probe->publish(BASE + "/discharge", "on", 1, true);
    const std::unique_ptr<sandbox::StartedProgram> nimsvc = stage.run("nimsvc");
    const std::string notice = "Ignored the retained discharge for " + ID;
    ASSERT_TRUE(waitUntil([&] { return log().find(notice) != std::string::npos; }, 15s))
        << log() << readText(stage.path("nimsvc.out"));
    // Two more publishing runs: a command taken on subscribing would have run
    // on the odd tick between them.
    probe->clear();
    ASSERT_EQ(probe->waitForMessages(16, 15s).size(), 16u);
    for (const std::string& order : orders())
        EXPECT_EQ(order.find("/discharge"), std::string::npos) << order;

    probe->publish(BASE + "/discharge", "fast");
    ASSERT_TRUE(waitUntil([&] { return requested("PUT /mon/1.1/device/" + ID + "/discharge"); }, 10s));
    const int status = nimsvc->stop(10s);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(countOf(log(), "[WARNING] {nimsvc} CloudService: <onTimer> " + notice), 1u) << log();
}

TEST_F(NimsvcTest, WrongPasswordIsToldOnceAndNeverShown)
{
    stage.writeCredentials(std::string("username=") + ConnectorStage::USER + "\npassword=not-" +
                           ConnectorStage::PASSWORD + "\n");
    const std::unique_ptr<sandbox::StartedProgram> nimsvc = stage.run("nimsvc");
    ASSERT_TRUE(waitUntil([&] { return log().find("Error while reconnecting mqtt.") != std::string::npos; }, 10s))
        << log();
    std::this_thread::sleep_for(3500ms);
    EXPECT_FALSE(nimsvc->waitForExit(0ms).has_value()) << "still running";
    EXPECT_TRUE(probe->messages().empty());
    EXPECT_TRUE(orders().empty());
    const std::string text = log();
    EXPECT_EQ(countOf(text, "[ERROR] {nimsvc} CloudService: <onTimer> Error while reconnecting mqtt. <" +
                                stage.broker->uri() + "> refused by the broker: "),
              1u)
        << text;
    EXPECT_EQ(text.find(ConnectorStage::PASSWORD), std::string::npos) << text;
    EXPECT_EQ(text.find(ConnectorStage::USER), std::string::npos) << text;
    EXPECT_EQ(WEXITSTATUS(nimsvc->stop(10s)), 0);
}

// A broker that is down is a fault the connector lives with: an ERROR line,
// never a FATAL one, and publishing once the broker is back.
TEST_F(NimsvcTest, ABrokerThatIsDownIsToldAsAnErrorNotAsFatal)
{
    probe.reset();
    stage.broker->kill();
    const std::unique_ptr<sandbox::StartedProgram> nimsvc = stage.run("nimsvc");
    const std::string down = "[ERROR] {nimsvc} CloudService: <onTimer> Error while reconnecting mqtt. <" +
                             stage.broker->uri() + ">";
    ASSERT_TRUE(waitUntil([&] { return log().find(down) != std::string::npos; }, 10s)) << log();

    stage.broker->start();
    probe = stage.probe();
    ASSERT_EQ(probe->waitForMessages(8, 15s).size(), 8u) << log();
    EXPECT_FALSE(nimsvc->waitForExit(0ms).has_value()) << "still running";
    EXPECT_EQ(countOf(log(), down), 1u) << log();
    EXPECT_NE(log().find("[WARNING] {nimsvc} CloudService: <onTimer> Connected to mqtt <"), std::string::npos);
    EXPECT_EQ(log().find("[FATAL]"), std::string::npos) << log();
    EXPECT_EQ(readText(stage.path("nimsvc.out")).find("[FATAL]"), std::string::npos);
    EXPECT_EQ(WEXITSTATUS(nimsvc->stop(10s)), 0);
}

// With publishing off nothing else asks the service anything; each outage
// of the service is still told once, at ERROR, and its end once, as with
// publishing on and as the shutdown agent does.
TEST_F(NimsvcTest, WithMqttOffEachOutageOfTheServiceIsToldOnceAndItsEndOnce)
{
    sandbox::setIniValue(stage.path("conf/client.conf"), "mqtt.enable", "0");
    const unsigned port = service->port();
    const std::unique_ptr<sandbox::StartedProgram> nimsvc = stage.run("nimsvc");
    ASSERT_TRUE(waitUntil([&] { return log().find("CloudService: <start> Client connected at:") != std::string::npos; },
                          15s))
        << log();
    const std::string away = "[ERROR] {nimsvc} CloudService: <onTimer> The service at ";
    const std::string awayEnd = " does not answer; trying again every 3 s";
    const std::string back = " answers.";
    for (size_t outage = 1; outage <= 2; ++outage) {
        SCOPED_TRACE("outage " + std::to_string(outage));
        service.reset();
        EXPECT_TRUE(waitUntil([&] { return countOf(log(), awayEnd) == outage; }, 15s)) << log();
        service = std::make_unique<teststub::RestServiceStub>(serviceData());
        service->qel::HttpServer::start(port);
        EXPECT_TRUE(waitUntil([&] { return countOf(log(), back) == outage; }, 15s)) << log();
    }
    EXPECT_EQ(countOf(log(), away), 2u) << log();
    EXPECT_EQ(countOf(log(), awayEnd), 2u) << "nothing in between" << log();
    EXPECT_EQ(countOf(log(), back), 2u) << log();
    EXPECT_EQ(log().find("[FATAL]"), std::string::npos) << log();
    EXPECT_EQ(WEXITSTATUS(nimsvc->stop(10s)), 0);
}

// Run as a user who is no administrator of the service's computer, the
// connector's changes (its uploads, the cloud's commands) are refused on
// every try: that is told once, when it starts, and once when the service
// takes a change again, not on every cycle; reading and publishing go on.
TEST_F(NimsvcTest, ChangesRefusedToItsUserAreToldOnceAndTheirEndOnce)
{
    service->refuseWrites(true);
    const std::unique_ptr<sandbox::StartedProgram> nimsvc = stage.run("nimsvc");
    const std::string upload = "POST /mon/1.1/device/" + ID + "/eventapp";
    const std::string discharge = "PUT /mon/1.1/device/" + ID + "/discharge";
    ASSERT_TRUE(waitUntil([&] { return requested(upload); }, 15s)) << log();
    probe->publish(BASE + "/discharge", "fast");
    ASSERT_TRUE(waitUntil([&] { return requested(discharge); }, 15s)) << log();
    // Another publishing run: the refusals stop nothing else.
    probe->clear();
    ASSERT_EQ(probe->waitForMessages(8, 15s).size(), 8u) << log();

    service->refuseWrites(false);
    exchanges.clear();
    probe->publish(BASE + "/discharge", "on");
    const std::string end = "[WARNING] {nimsvc} CloudService: <onTimer> The service takes this connector's changes "
                            "again, after 2 refused.";
    ASSERT_TRUE(waitUntil([&] { return log().find(end) != std::string::npos; }, 15s)) << log();
    EXPECT_TRUE(requested(discharge));
    EXPECT_EQ(WEXITSTATUS(nimsvc->stop(10s)), 0);

    const std::string text = log();
    const std::string start = "[ERROR] {nimsvc} CloudService: <onTimer> The service refuses this connector's changes";
    EXPECT_EQ(countOf(text, start), 1u) << text;
    EXPECT_NE(text.find("usermod -aG tarvello " + tarvello::RefusedChanges::runningUserName() +
                        ". Refused: updating the events of " + ID + "."),
              std::string::npos)
        << text;
    EXPECT_EQ(countOf(text, "[ERROR]"), 1u) << "no other failure told" << text;
    EXPECT_EQ(countOf(text, end), 1u) << text;
}

// A client library that cannot be loaded ends the start with 1 and says why,
// in the log and on the terminal, and leaves nothing behind.
TEST_F(NimsvcTest, AMissingClientLibraryEndsTheStartWithOneAndSaysWhy)
{
    std::remove(stage.path("client.so").c_str());
    const std::unique_ptr<sandbox::StartedProgram> nimsvc = stage.run("nimsvc");
    const std::optional<int> status = nimsvc->waitForExit(15s);
    ASSERT_TRUE(status.has_value());
    ASSERT_TRUE(WIFEXITED(*status)) << readText(stage.path("nimsvc.out"));
    EXPECT_EQ(WEXITSTATUS(*status), 1) << readText(stage.path("nimsvc.out"));
    const std::string failure = "[FATAL] {nimsvc} CloudService: <start> Error: ";
    EXPECT_NE(log().find(failure), std::string::npos) << log();
    EXPECT_NE(readText(stage.path("nimsvc.out")).find(failure + "Error loading library "), std::string::npos)
        << readText(stage.path("nimsvc.out"));
    EXPECT_TRUE(probe->messages().empty());
}

// Credentials live in the install directory's file, never in the program.
TEST(Nimsvc, TheProgramHoldsNoCredential)
{
    qel::ProcessLimits limits;
    limits.outputLimit = size_t{256} << 20;
    const qel::ProcessResult strings = qel::runProcess({"strings", "-a", "-n", "8", TAV_NIMSVC}, limits);
    ASSERT_EQ(strings.error, 0) << "strings (Debian package binutils)";
    // A built-in broker account would stand alone as 32 letters and digits;
    // only the program's own type names ("N3qel24...E") look like that.
    const std::regex secret("[A-Za-z]*[0-9][A-Za-z0-9]*");
    const std::regex typeName("N?([0-9]+[A-Za-z_]+)+E");
    std::istringstream lines(strings.output);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.size() == 32 && std::regex_match(line, secret) && !std::regex_match(line, typeName))
            << "looks like a credential: " << line;
    }
}

}  // namespace
