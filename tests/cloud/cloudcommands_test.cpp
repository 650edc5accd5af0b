/*
 * Tests CloudCommandBox, which matches MQTT topics against per-device topic bases and parses four
 * command forms. It latches their values into one pending CloudCommand that take() hands out once.
 * The fixture registers two bases and feeds receive() exact-size heap copies of topic and payload.
 * The cases cover every accepted form, inputs that must be ignored, last-command-wins, one-time
 * reporting of refused retained commands, the need for a base, and concurrent delivery and taking.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cloud/cloudcommands.h"

namespace {

using tarvello::CloudCommand;
using tarvello::CloudCommandBox;

// The topic bases registered in SetUp; commands arrive as base + "/" + command name.
const std::string BASE = "ups/SIM12000011700000000000";
const std::string OTHER_BASE = "ups/SIM12000021700000000123";

// The payload of a colour command: four values, each the first byte of an
// eight-byte slot.
std::string colorPayload(unsigned char red, unsigned char green, unsigned char blue, unsigned char random)
{
    // Filler bytes make a read at any offset but 0, 8, 16 or 24 show up as a wrong value. 25 bytes
    // is the shortest payload that reaches the fourth slot.
    std::string payload(25, '\xee');
    payload[0] = static_cast<char>(red);
    payload[8] = static_cast<char>(green);
    payload[16] = static_cast<char>(blue);
    payload[24] = static_cast<char>(random);
    return payload;
}

std::string describe(const CloudCommand& c)
{
    // Flattens every field into one string so a single comparison checks the whole command.
    return c.name + "@" + c.deviceId + " shutdown=" + std::to_string(c.shutdown) + " discharge=" +
           std::to_string(c.discharge) + " clear=" + std::to_string(c.clearEvents) + " rgb=" +
           std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
           std::to_string(c.random);
}

class CloudCommandBoxTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Maps each device id to the prefix its command topics use.
        box.setTopicBase("SIM1200001", BASE);
        box.setTopicBase("SIM1200002", OTHER_BASE);
    }

    // Hands the box copies of exactly the topic's and payload's bytes on the
    // heap, as the MQTT library does, so a read past either end is caught by
    // the sanitized build.
    bool receive(const std::string& topic, const std::string& payload)
    {
        const std::unique_ptr<char[]> topicBytes(new char[topic.size()]);
        topic.copy(topicBytes.get(), topic.size());
        const std::unique_ptr<char[]> payloadBytes(new char[payload.size()]);
        payload.copy(payloadBytes.get(), payload.size());
        // An empty payload is passed as a null pointer with size zero, so that case is exercised
        // too.
        return box.receive(topicBytes.get(), topic.size(), payload.empty() ? nullptr : payloadBytes.get(),
                           payload.size());
    }

    CloudCommandBox box;
};

TEST_F(CloudCommandBoxTest, EachCommandFormSetsItsValueAndBecomesPending)
{
    struct Case {
        std::string topic;
        std::string payload;
        std::string expected;
    };
    // The cases run in order on one box, so expected strings carry values latched earlier:
    // shutdown stays 1 after the second case, and colour 1,2,3,4 survives into the clearevents
    // case.
    const Case cases[] = {
        {BASE + "/setshutdown", "off", "setshutdown@SIM1200001 shutdown=0 discharge=0 clear=0 rgb=0,0,0,0"},
        {BASE + "/setshutdown", "on", "setshutdown@SIM1200001 shutdown=1 discharge=0 clear=0 rgb=0,0,0,0"},
        // What follows the word does not matter.
        {BASE + "/setshutdown", "online", "setshutdown@SIM1200001 shutdown=1 discharge=0 clear=0 rgb=0,0,0,0"},
        {BASE + "/discharge", "on", "discharge@SIM1200001 shutdown=1 discharge=1 clear=0 rgb=0,0,0,0"},
        {BASE + "/discharge", "fast", "discharge@SIM1200001 shutdown=1 discharge=2 clear=0 rgb=0,0,0,0"},
        {BASE + "/discharge", "off", "discharge@SIM1200001 shutdown=1 discharge=0 clear=0 rgb=0,0,0,0"},
        {OTHER_BASE + "/setcolor", colorPayload(255, 0, 0, 0),
         "setcolor@SIM1200002 shutdown=1 discharge=0 clear=0 rgb=255,0,0,0"},
        {BASE + "/setcolor", colorPayload(1, 2, 3, 4) + "tail",
         "setcolor@SIM1200001 shutdown=1 discharge=0 clear=0 rgb=1,2,3,4"},
        {BASE + "/clearevents", std::string(1, '\x01'),
         "clearevents@SIM1200001 shutdown=1 discharge=0 clear=1 rgb=1,2,3,4"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(receive(c.topic, c.payload)) << c.topic;
        const CloudCommand taken = box.take();
        EXPECT_EQ(describe(taken), c.expected) << c.topic;
        // take() clears the pending command, so a second take returns an empty name.
        EXPECT_EQ(box.take().name, "") << "taken twice: " << c.topic;
    }
}

// Nothing but a whole command of a known form is taken, and reading never
// passes the bytes the message has: a short "clearevents" after a good one
// must not clear the history again.
TEST_F(CloudCommandBoxTest, AnythingElseChangesNothing)
{
    ASSERT_TRUE(receive(BASE + "/clearevents", std::string(1, '\x01')));
    ASSERT_TRUE(receive(BASE + "/setcolor", colorPayload(9, 8, 7, 6)));
    ASSERT_TRUE(receive(BASE + "/discharge", "fast"));
    ASSERT_TRUE(receive(BASE + "/setshutdown", "on"));
    // Sets every field to a known value, so any ignored message that alters one shows in the final
    // comparison.
    const std::string before = describe(box.take());

    // Covers empty and short payloads (24 colour bytes is one short), prefixes and wrong case of
    // on, off and fast, unknown names, bad separators, unknown bases and a zero byte inside the
    // topic.
    const std::pair<std::string, std::string> ignored[] = {
        {BASE + "/clearevents", ""},
        {BASE + "/clearevents", "1"},
        {BASE + "/clearevents", std::string(1, '\0')},
        {BASE + "/setcolor", ""},
        {BASE + "/setcolor", colorPayload(1, 1, 1, 1).substr(0, 24)},
        {BASE + "/setshutdown", ""},
        {BASE + "/setshutdown", "o"},
        {BASE + "/setshutdown", "of"},
        {BASE + "/setshutdown", "ON"},
        {BASE + "/discharge", ""},
        {BASE + "/discharge", "o"},
        {BASE + "/discharge", "fas"},
        {BASE + "/discharge", "slow"},
        {BASE + "/reboot", "on"},
        {BASE + "/", "on"},
        {BASE + "/discharge/x", "on"},
        {BASE + "discharge", "on"},
        {BASE, "on"},
        {"ups/SIM1200001", "on"},
        {"ups/", "on"},
        {"", "on"},
        {"ups/SIM99999991700000000000/discharge", "on"},
        {"sys/SIM12000011700000000000/discharge", "on"},
        {BASE + std::string(1, '\0') + "/discharge", "on"},
    };
    for (const auto& [topic, payload] : ignored) {
        EXPECT_FALSE(receive(topic, payload)) << topic << " [" << payload << "]";
        EXPECT_EQ(box.take().name, "") << topic << " [" << payload << "]";
    }
    // take() left the name empty but kept the values, so only the name is restored before
    // comparing.
    CloudCommand after = box.take();
    after.name = before.substr(0, before.find('@'));
    EXPECT_EQ(describe(after), before);
}

TEST_F(CloudCommandBoxTest, TheLastCommandWinsAndValuesStayLatched)
{
    ASSERT_TRUE(receive(BASE + "/setcolor", colorPayload(10, 20, 30, 0)));
    ASSERT_TRUE(receive(OTHER_BASE + "/discharge", "on"));
    // Only the last command's name and device are pending, but the first command's colour stays
    // latched. Shutdown is 0 because this box never saw setshutdown.
    EXPECT_EQ(describe(box.take()), "discharge@SIM1200002 shutdown=0 discharge=1 clear=0 rgb=10,20,30,0");
}

// The broker hands a retained command out again on every new subscription:
// it never runs, and each command's first refusal is told once.
TEST_F(CloudCommandBoxTest, ARetainedCommandNeverRunsAndEachIsToldOnce)
{
    const auto refuse = [this](const std::string& topic) { return box.refuseRetained(topic.c_str(), topic.size()); };
    ASSERT_TRUE(receive(BASE + "/discharge", "off"));
    const std::string before = describe(box.take());

    // A known command on a known base is refused each time it arrives. Unknown names, unknown
    // bases and topics with trailing control bytes are not.
    EXPECT_TRUE(refuse(BASE + "/discharge"));
    EXPECT_TRUE(refuse(BASE + "/discharge"));
    EXPECT_TRUE(refuse(OTHER_BASE + "/setcolor"));
    EXPECT_FALSE(refuse(BASE + "/reboot"));
    EXPECT_FALSE(refuse("ups/SIM99999991700000000000/discharge"));
    EXPECT_FALSE(refuse(BASE + "/discharge\x1b[2J"));
    EXPECT_EQ(box.take().name, "");
    // Each refused command is listed once with its device, in first-refusal order.
    EXPECT_EQ(box.takeRefusedRetained(),
              (std::vector<std::string>{"discharge for SIM1200001", "setcolor for SIM1200002"}));

    // Every reconnect brings them again; they were told already.
    EXPECT_TRUE(refuse(BASE + "/discharge"));
    EXPECT_TRUE(refuse(OTHER_BASE + "/setcolor"));
    // Commands already reported are not reported again.
    EXPECT_EQ(box.takeRefusedRetained(), std::vector<std::string>{});
    CloudCommand after = box.take();
    EXPECT_EQ(after.name, "");
    after.name = "discharge";
    // Refusals leave the pending name empty and the latched values unchanged.
    EXPECT_EQ(describe(after), before);
}

TEST_F(CloudCommandBoxTest, NoCommandBeforeTheDeviceHasATopicBase)
{
    CloudCommandBox fresh;
    // Before a base is registered, neither the bare base nor a full command topic matches.
    EXPECT_FALSE(fresh.receive(BASE.c_str(), BASE.size(), "on", 2));
    const std::string topic = BASE + "/discharge";
    EXPECT_FALSE(fresh.receive(topic.c_str(), topic.size(), "on", 2));
    fresh.setTopicBase("SIM1200001", BASE);
    EXPECT_TRUE(fresh.receive(topic.c_str(), topic.size(), "on", 2));
}

// The MQTT library's thread delivers while the cycle's thread takes and sets
// bases; the sanitized and thread-checked builds see any unguarded access.
TEST_F(CloudCommandBoxTest, DeliveryAndTakingRunOnTwoThreads)
{
    // Delivers on a second thread while this thread replaces a third base and takes, so unguarded
    // access is exposed. The interleaving varies, so only at least one taken colour command is
    // required.
    std::thread library([this] {
        for (int i = 0; i < 2000; ++i)
            receive(BASE + "/setcolor", colorPayload(static_cast<unsigned char>(i), 0, 0, 0));
    });
    int taken = 0;
    for (int i = 0; i < 2000; ++i) {
        box.setTopicBase("SIM1200003", "ups/SIM1200003" + std::to_string(i));
        taken += box.take().name == "setcolor" ? 1 : 0;
    }
    library.join();
    // Collects a command delivered after the loop's last take.
    taken += box.take().name == "setcolor" ? 1 : 0;
    EXPECT_GE(taken, 1);
}

}  // namespace
