#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer's own count; GCC ships no header for it.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "cloud/cloudcommands.h"
#include "cloud/cloudcycle.h"
#include "cloud/mqttlink.h"
#include "fixtures/recording_service.h"
#include "qel/logger.h"
#include "support/mqtt_broker.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using testmqtt::MosquittoBroker;
using testmqtt::MqttProbe;
using testmqtt::ReceivedMessage;

const std::string USER = "nimsvc-test";
const std::string PASSWORD = "Kx93tPq0vLm2";
const std::string ID = "SIM1200001";
const std::string BASE = "ups/SIM12000011700000000000";

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t countOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The bytes the process has allocated and not freed.
size_t heapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

tarvello::Device device(const std::string& id, const std::string& status)
{
    qel::JsonDocument document;
    document.fromJson(R"({"id": ")" + id + R"(", "idPc": "1700000000000", "userName": "Rack 2",
        "userProd": "File server", "vars": {"vInput": 0, "vOutput": 119.5, "cBattery": 87},
        "status": )" + status + R"(, "failures": {"overload": 0}})");
    tarvello::Device made;
    made.fromJson(document.object());
    made.last = 1765432100123;
    return made;
}

tarvello::Regressive countdown()
{
    qel::JsonDocument document;
    document.fromJson(R"({"cause": 2, "value": 41000, "active": 1})");
    tarvello::Regressive made;
    made.fromJson(document.object());
    return made;
}

// The cycle against a recording service, with a mosquitto and a test client
// of its own; the test runs the cycle's ticks by hand.
class CloudCycleTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        broker = std::make_unique<MosquittoBroker>(dir.path().toStdString(), USER, PASSWORD);
        broker->start();
        writeCredentials("username=" + USER + "\npassword=" + PASSWORD + "\n");
        qel::LoggerConfig config("cloudcycle", qel::LOG_LEVEL_TRACE, qel::LOG_OUTPUT_FILE);
        config.file = path("nimsvc.log");
        logger.configure(config);
        cycle.configure({broker->uri(), "tarvello_test", path("broker.credentials")}, &logger);
        probe = std::make_unique<MqttProbe>(broker->uri(), USER, PASSWORD);
        service.knownDevices[ID] = device(ID, R"({"connected": 1})");
        service.countdowns[ID] = countdown();
    }

    std::string path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }

    void writeCredentials(const std::string& content, mode_t mode = 0600)
    {
        std::ofstream(path("broker.credentials"), std::ios::trunc) << content;
        chmod(path("broker.credentials").c_str(), mode);
    }

    std::string log() const { return readText(path("nimsvc.log")); }

    // Runs ticks until the condition holds; each tick alternates the parity.
    bool tickUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s)
    {
        return waitUntil(
            [&] {
                cycle.run();
                if (condition())
                    return true;
                std::this_thread::sleep_for(20ms);
                return false;
            },
            limit);
    }

    // The first two ticks: nothing pending on the odd one, then the first
    // publishing, which subscribes the command topics.
    void startPublishing()
    {
        cycle.run();
        cycle.run();
        ASSERT_TRUE(link.isConnected());
    }

    size_t ordersCount() const { return service.orders().size(); }

    QTemporaryDir dir;
    std::unique_ptr<MosquittoBroker> broker;
    std::unique_ptr<MqttProbe> probe;
    qel::Logger logger{"cloudcycle"};
    cloudtest::RecordingService service;
    tarvello::CloudCommandBox commands;
    tarvello::MqttLink link{commands};
    tarvello::CloudCycle cycle{service, link, commands};
};

TEST_F(CloudCycleTest, PublishesTheDeviceAsEightTopicsInOrder)
{
    tarvello::DeviceEventApp stored;
    stored.dateEvent1 = 1700000000;
    stored.idEvent1 = 5;
    service.histories[ID] = stored;
    service.knownDevices[ID] = device(ID, R"({"connected": 1, "opBattery": 1})");
    const tarvello::Device& sent = service.knownDevices[ID];

    cycle.run();
    EXPECT_TRUE(probe->messages().empty()) << "the first tick is odd";
    cycle.run();
    const std::vector<ReceivedMessage> received = probe->waitForMessages(8);
    ASSERT_EQ(received.size(), 8u);
    const std::pair<std::string, std::string> expected[] = {
        {"/userName", "Rack 2"},
        {"/userProd", "File server"},
        {"/last", "1765432100123"},
        {"/flags", sent.flags.toString()},
        {"/vars", sent.vars.toString()},
        {"/fail", sent.fail.toString()},
        {"/events", ""},
        {"/regressive", countdown().toString()},
    };
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(received[i].topic, BASE + expected[i].first);
        if (!expected[i].second.empty()) {
            EXPECT_EQ(received[i].payload, expected[i].second) << expected[i].first;
        }
        EXPECT_EQ(received[i].qos, 1) << expected[i].first;
        EXPECT_FALSE(received[i].retained) << expected[i].first;
    }
    EXPECT_EQ(received[3].payload.rfind("connected=1,inShutdown=0,opStartup=0,opBattery=1,", 0), 0u);
    // First sight: the service's history goes on, with event 10 (on battery)
    // as the newest pair.
    EXPECT_NE(received[6].payload.find(",idEvent1=10,dateEvent2=1700000000,idEvent2=5,"), std::string::npos)
        << received[6].payload;
    EXPECT_EQ(service.calls, (std::vector<std::string>{"devices()", "counters()", "devEventApp(SIM1200001)"}));

    // Nothing is retained for a client that subscribes later.
    MqttProbe late(broker->uri(), USER, PASSWORD);
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(late.messages().empty());
}

// A service that cannot be read is told once while it lasts.
TEST_F(CloudCycleTest, PublishesNothingWithoutDevicesAndCountdowns)
{
    service.countdowns.clear();
    cycle.run();
    cycle.run();
    service.failing = {"devices"};
    for (int i = 0; i < 4; ++i)
        cycle.run();
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(probe->messages().empty());
    EXPECT_EQ(service.calls, (std::vector<std::string>{"devices()", "counters()", "devices()", "devices()"}));
    EXPECT_EQ(countOf(log(), "[ERROR] {cloudcycle} CloudService: <onTimer> Failed reading devices"), 1u);

    service.failing.clear();
    cycle.run();
    cycle.run();
    service.failing = {"counters"};
    cycle.run();
    cycle.run();
    EXPECT_EQ(countOf(log(), "CloudService: <onTimer> Failed reading devices"), 2u) << "a new fault after a good read";
}

// A device the service stops reporting goes on being published with its
// last state; a second device follows the first, each in its own order.
TEST_F(CloudCycleTest, EveryDeviceKnownSoFarIsPublished)
{
    const std::string second = "SIM1200002";
    service.knownDevices[second] = device(second, R"({"connected": 1})");
    service.countdowns[second] = countdown();
    startPublishing();
    ASSERT_EQ(probe->waitForMessages(16).size(), 16u);
    service.knownDevices.erase(ID);
    service.countdowns.erase(ID);
    probe->clear();
    cycle.run();
    cycle.run();
    const std::vector<ReceivedMessage> received = probe->waitForMessages(15);
    ASSERT_EQ(received.size(), 15u) << "no countdown left for the device the service lost";
    EXPECT_EQ(received[0].topic, BASE + "/userName");
    EXPECT_EQ(received[6].topic, BASE + "/events");
    EXPECT_EQ(received[7].topic, "ups/" + second + "1700000000000/userName");
    EXPECT_EQ(received[14].topic, "ups/" + second + "1700000000000/regressive");
}

TEST_F(CloudCycleTest, EventsAreUploadedOnTheNextOddTick)
{
    service.knownDevices[ID] = device(ID, R"({"connected": 1, "opBattery": 1})");
    startPublishing();
    EXPECT_TRUE(service.uploads.empty());
    cycle.run();
    ASSERT_EQ(service.uploads.size(), 1u);
    EXPECT_EQ(service.uploads[0].first, ID);
    EXPECT_EQ(service.uploads[0].second.idEvent1, 10u);
    EXPECT_EQ(service.uploads[0].second.id, ID);

    cycle.run();
    cycle.run();
    EXPECT_EQ(service.uploads.size(), 1u) << "nothing new to upload";

    service.knownDevices[ID] = device(ID, R"({"connected": 1})");
    cycle.run();
    cycle.run();
    ASSERT_EQ(service.uploads.size(), 2u);
    EXPECT_EQ(service.uploads[1].second.idEvent1, 11u);
    EXPECT_EQ(service.uploads[1].second.idEvent2, 10u);

    // A failed upload is not repeated: the history goes up with the next event.
    service.knownDevices[ID] = device(ID, R"({"connected": 1, "opBattery": 1})");
    service.failing = {"updDevEventApp"};
    cycle.run();
    cycle.run();
    EXPECT_EQ(countOf(log(), "CloudService: <onTimer>  Updating events: Error executing libclient::updDevEventApp()."),
              1u);
    service.failing.clear();
    cycle.run();
    cycle.run();
    EXPECT_EQ(service.uploads.size(), 2u);
}

TEST_F(CloudCycleTest, TheFourCommandsReachTheService)
{
    startPublishing();
    std::string color(25, '\0');
    color[0] = '\xff';
    color[8] = '\x10';
    color[16] = '\x20';
    const struct {
        const char* command;
        std::string payload;
        const char* order;
    } cases[] = {
        {"/discharge", "on", "manualDevDischarge(SIM1200001,1)"},
        {"/discharge", "fast", "manualDevDischarge(SIM1200001,2)"},
        {"/setshutdown", "off", "cancelDevShutdown(SIM1200001)"},
        {"/setcolor", color, "changeColorDevice(SIM1200001,255,16,32,0)"},
        {"/clearevents", std::string(1, '\x01'), "clearEventsDevice(SIM1200001)"},
    };
    for (const auto& c : cases) {
        const size_t before = ordersCount();
        probe->publish(BASE + c.command, c.payload);
        ASSERT_TRUE(tickUntil([&] { return ordersCount() > before; })) << c.command << " " << c.payload;
        EXPECT_EQ(service.orders().back(), c.order);
        EXPECT_EQ(ordersCount(), before + 1);
    }

    // "on" keeps a countdown and "off" ends no discharge test: nothing to do.
    probe->publish(BASE + "/setshutdown", "on");
    probe->publish(BASE + "/discharge", "off");
    EXPECT_FALSE(tickUntil([&] { return ordersCount() > 5; }, 500ms));

    // A failed command is logged and dropped.
    service.failing = {"cancelDevShutdown"};
    probe->publish(BASE + "/setshutdown", "off");
    ASSERT_TRUE(tickUntil([&] { return service.calls.back() == "cancelDevShutdown(SIM1200001)"; }));
    cycle.run();
    cycle.run();
    size_t cancels = 0;
    for (const std::string& call : service.calls)
        cancels += countOf(call, "cancelDevShutdown");
    EXPECT_EQ(cancels, 2u) << "the failed one is not repeated";
    EXPECT_NE(log().find("CloudService: <onTimer>  Cancel Shutdown: Error executing libclient::cancelDevShutdown()."),
              std::string::npos);
}

TEST_F(CloudCycleTest, ClearingEventsEmptiesTheLocalHistoryToo)
{
    service.knownDevices[ID] = device(ID, R"({"connected": 1, "opBattery": 1})");
    startPublishing();
    probe->publish(BASE + "/clearevents", std::string(1, '\x01'));
    // The odd tick with an upload pending leaves the command waiting.
    cycle.run();
    EXPECT_EQ(service.orders(), (std::vector<std::string>{"updDevEventApp(SIM1200001)"}));
    ASSERT_TRUE(tickUntil([&] { return ordersCount() == 2; }));
    EXPECT_EQ(service.orders().back(), "clearEventsDevice(SIM1200001)");

    probe->clear();
    ASSERT_TRUE(tickUntil([&] { return probe->messages().size() >= 7; }));
    const std::vector<ReceivedMessage> received = probe->waitForMessages(7);
    EXPECT_EQ(received[6].topic, BASE + "/events");
    EXPECT_EQ(received[6].payload.rfind("dateEvent1=0,idEvent1=0,", 0), 0u) << received[6].payload;
}

// Payloads too short or of no known form, and commands nobody knows, on
// every command topic: nothing reaches the service, even after the same
// commands were carried out before with good payloads.
TEST_F(CloudCycleTest, ShortAndMalformedPayloadsChangeNothing)
{
    startPublishing();
    probe->publish(BASE + "/clearevents", std::string(1, '\x01'));
    ASSERT_TRUE(tickUntil([&] { return ordersCount() == 1; }));

    const std::pair<const char*, std::string> malformed[] = {
        {"/clearevents", ""},
        {"/clearevents", "1"},
        {"/setcolor", std::string(24, '\x01')},
        {"/setcolor", ""},
        {"/setshutdown", "o"},
        {"/setshutdown", ""},
        {"/setshutdown", "no"},
        {"/discharge", "fas"},
        {"/discharge", ""},
        {"/discharge", "o"},
        {"/reboot", "on"},
    };
    for (const auto& [command, payload] : malformed)
        probe->publish(BASE + command, payload);
    // The test client sees its own last message after the broker has sent
    // every earlier one on to the connector.
    probe->publish(BASE + "/userName", "marker");
    ASSERT_TRUE(waitUntil([&] { return !probe->messages().empty() && probe->messages().back().payload == "marker"; }));
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 4; ++i)
        cycle.run();
    EXPECT_EQ(service.orders(), (std::vector<std::string>{"clearEventsDevice(SIM1200001)"}));

    probe->publish(BASE + "/discharge", "on");
    ASSERT_TRUE(tickUntil([&] { return ordersCount() == 2; })) << "the link still carries good commands";
}

TEST_F(CloudCycleTest, WrongPasswordGivesNoConnectionAndOneClearLine)
{
    writeCredentials("username=" + USER + "\npassword=wrong-" + PASSWORD + "\n");
    for (int i = 0; i < 3; ++i)
        cycle.run();
    EXPECT_FALSE(link.isConnected());
    EXPECT_TRUE(service.calls.empty()) << "nothing happens without the broker";
    std::string text = log();
    EXPECT_EQ(countOf(text, "CloudService: <onTimer> Error while reconnecting mqtt. <" + broker->uri() +
                                "> refused by the broker: "),
              1u)
        << text;
    EXPECT_EQ(text.find(PASSWORD), std::string::npos);
    EXPECT_EQ(text.find(USER), std::string::npos);

    // Credentials that others can read are not used at all.
    writeCredentials("username=" + USER + "\npassword=" + PASSWORD + "\n", 0644);
    cycle.run();
    EXPECT_FALSE(link.isConnected());
    text = log();
    EXPECT_EQ(countOf(text, "Error while reconnecting mqtt. Credentials refused: \"" + path("broker.credentials") +
                                "\" is readable by group or others"),
              1u)
        << text;

    chmod(path("broker.credentials").c_str(), 0600);
    cycle.run();
    EXPECT_TRUE(link.isConnected());
    text = log();
    EXPECT_EQ(countOf(text, "CloudService: <onTimer> Connected to mqtt <" + broker->uri() + ">."), 1u) << text;
    EXPECT_EQ(text.find(PASSWORD), std::string::npos);
}

// The library reports each message the broker acknowledged by its token.
TEST_F(CloudCycleTest, EveryAcknowledgedMessageIsReportedDelivered)
{
    EXPECT_EQ(link.deliveredToken(), 0);
    startPublishing();
    ASSERT_TRUE(waitUntil([&] { return link.deliveredToken() > 0; }, 10s));
    const int published = link.deliveredToken();
    ASSERT_EQ(link.publish(BASE + "/test", "one more"), 0);
    EXPECT_TRUE(waitUntil([&] { return link.deliveredToken() != published; }, 10s));
}

TEST_F(CloudCycleTest, ReconnectsAndSubscribesAgainAfterTheBrokerRestarts)
{
    startPublishing();
    probe->publish(BASE + "/discharge", "on");
    ASSERT_TRUE(tickUntil([&] { return ordersCount() == 1; }));

    probe.reset();
    broker->kill();
    ASSERT_TRUE(tickUntil([&] { return !link.isConnected(); }, 5s));
    for (int i = 0; i < 5; ++i)
        cycle.run();

    broker->start();
    ASSERT_TRUE(tickUntil([&] { return link.isConnected(); }, 10s));
    // The restarted broker knows no subscription; the next publishing run
    // makes them again.
    probe = std::make_unique<MqttProbe>(broker->uri(), USER, PASSWORD);
    probe->publish(BASE + "/discharge", "fast");
    const auto started = std::chrono::steady_clock::now();
    bool carried = false;
    while (!carried && std::chrono::steady_clock::now() - started < 15s) {
        carried = tickUntil([&] { return ordersCount() == 2; }, 1s);
        if (!carried)
            probe->publish(BASE + "/discharge", "fast");
    }
    ASSERT_TRUE(carried);
    EXPECT_EQ(service.orders().back(), "manualDevDischarge(SIM1200001,2)");
    const std::string text = log();
    EXPECT_EQ(countOf(text, "Error while reconnecting mqtt."), 1u) << text;
    EXPECT_EQ(countOf(text, "Connected to mqtt"), 1u) << text;
}

// Every reconnection releases the client before it makes the next one.
TEST_F(CloudCycleTest, FailedReconnectionsLeaveNothingBehind)
{
    startPublishing();
    probe.reset();
    broker->kill();
    ASSERT_TRUE(tickUntil([&] { return !link.isConnected(); }, 5s));
    for (int i = 0; i < 20; ++i)
        cycle.run();
    const size_t before = heapInUse();
    for (int i = 0; i < 40; ++i)
        cycle.run();
    const size_t after = heapInUse();
    EXPECT_LT(after, before + 64 * 1024) << "grew by " << (after - before) << " bytes in 40 reconnections";
}

// A broker that stops answering costs one publishing run five seconds, and
// later runs nothing; uploads still happen, memory stays put, and publishing
// goes on once the broker answers again.
TEST_F(CloudCycleTest, BrokerThatStopsAnsweringOnlySlowsPublishing)
{
    const std::string second = "SIM1200002";
    service.knownDevices[second] = device(second, R"({"connected": 1})");
    service.countdowns[second] = countdown();
    startPublishing();
    ASSERT_EQ(probe->waitForMessages(16).size(), 16u);
    cycle.run();  // odd, nothing pending

    broker->pause();
    service.knownDevices[ID] = device(ID, R"({"connected": 1, "opBattery": 1})");
    const size_t before = heapInUse();
    auto timed = [this] {
        const auto started = std::chrono::steady_clock::now();
        cycle.run();
        return std::chrono::steady_clock::now() - started;
    };
    // The run that meets the silence waits PUBLISH_WAIT_MS once, not once per
    // device; the runs after it wait for nothing, so half that wait is far
    // from both a run that waits again and a run on a busy machine.
    const auto first = timed();
    EXPECT_GE(first, 4500ms);
    EXPECT_LT(first, 8s) << "the second device waits for nothing";
    EXPECT_LT(timed(), 2500ms);
    ASSERT_EQ(service.uploads.size(), 1u) << "the event went up while the broker was silent";
    EXPECT_EQ(service.uploads[0].second.idEvent1, 10u);
    for (int i = 0; i < 4; ++i)
        EXPECT_LT(timed(), 2500ms);
    EXPECT_LT(heapInUse(), before + 256 * 1024);

    broker->resume();
    probe->clear();
    ASSERT_TRUE(tickUntil(
        [&] {
            for (const ReceivedMessage& message : probe->messages()) {
                if (message.topic == "ups/" + second + "1700000000000/regressive")
                    return true;
            }
            return false;
        },
        20s));
}

}  // namespace
