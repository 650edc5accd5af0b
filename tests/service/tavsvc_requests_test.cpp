// tavsvc end to end: an answered cancel always wins over the start it
// follows, and every write answered 200 is on disk within a cycle, however
// many come together.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tavsvc_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace tavsvctest;

using TavsvcRequestsTest = TavsvcTest;

std::string devicePath(const std::string& id)
{
    return "/mon/1.1/device/" + id;
}

// One UPS for each gap between a start and its cancel, all tried at once:
// whatever cycle the engine runs meanwhile, no countdown is left and the
// UPS is never ordered off.
TEST_F(TavsvcRequestsTest, ACancelAnsweredAtAnyGapAfterAStartLeavesNothingRunning)
{
    const std::vector<std::chrono::milliseconds> gaps = {0ms, 100ms, 300ms, 600ms, 1000ms, 2900ms};
    std::vector<std::string> ids;
    std::vector<std::string> devices;
    for (size_t i = 0; i < gaps.size(); ++i) {
        ids.push_back("UPS000001" + std::to_string(i));
        devices.push_back(sandbox::SimulatedUps::device(ids.back()));
    }
    devices.push_back(sandbox::SimulatedUps::device(UPS));
    ups.write(devices);
    auto service = startService();
    for (const std::string& id : ids) {
        ASSERT_TRUE(waitUntil([&] { return http("GET", devicePath(id)).status == 200; }, 20s)) << id;
        // A countdown that would run out, and order the UPS off, within
        // the test.
        ASSERT_EQ(http("POST", devicePath(id) + "/shutcfg",
                       wholeRecord<tarvello::DeviceShutCfg>(R"({"enabled":1,"counterManual":6,"devShutEnabled":1})"))
                      .status,
                  200);
    }
    // The tries begin with the policies stored, nothing else waiting, and
    // the engine some cycles past its start.
    ASSERT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    service = startService();
    for (const std::string& id : ids)
        ASSERT_TRUE(waitUntil([&] { return http("GET", devicePath(id)).status == 200; }, 20s)) << id;
    waitForCycles(3);
    std::vector<std::thread> tries;
    std::vector<int> answers(2 * ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        tries.emplace_back([&, i] {
            answers[2 * i] = http("PUT", devicePath(ids[i]) + "/shutdown", R"({"confirm":1})").status;
            std::this_thread::sleep_for(gaps[i]);
            answers[2 * i + 1] = http("DELETE", devicePath(ids[i]) + "/shutdown", R"({"confirm":1})").status;
        });
    }
    for (std::thread& attempt : tries)
        attempt.join();
    for (size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(answers[2 * i], 200) << ids[i];
        EXPECT_EQ(answers[2 * i + 1], 204) << ids[i];
    }

    // Three cycles after the last cancel: a start that outlived it would
    // have run out by then.
    waitForCycles(3);
    for (const std::string& id : ids) {
        const qel::JsonObject countdown =
            getJson(devicePath(id)).value("device").toObject().value("regressive").toObject();
        EXPECT_EQ(countdown.value("value"), qel::JsonValue(-1)) << id << ": " << countdown.toString();
    }
    EXPECT_EQ(shutdownOrders(), 0);
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

// Eight different records written together, and the service killed as soon
// as the cycle after the last answer has ended: the restart finds all eight.
// Served one a cycle, as they once were, most of them would be lost.
TEST_F(TavsvcRequestsTest, EightRecordsWrittenTogetherSurviveAKillAfterTheNextCycle)
{
    auto service = startService();
    const std::string utcOff = std::to_string(std::time(nullptr) + 30 * 86400);
    struct Write {
        const char* method;
        std::string path;
        std::string body;
        const char* key;
        qel::JsonValue value;
    };
    const std::vector<Write> writes = {
        {"POST", "/mon/1.1/tavcfg", wholeRecord<tarvello::TavConfig>(R"({"theme":5})"), "theme", qel::JsonValue(5)},
        {"POST", "/mon/1.1/notifycfg", wholeRecord<tarvello::NotifyConfig>(R"({"option":1,"valPercent":33})"),
         "valPercent", qel::JsonValue(33)},
        {"POST", UPS_PATH + "/mailcfg",
         wholeRecord<tarvello::DeviceMailCfg>(R"({"server":"smtp.example","port":2525})"), "server",
         qel::JsonValue("smtp.example")},
        {"POST", UPS_PATH + "/eventapp", wholeRecord<tarvello::DeviceEventApp>(R"({"idEvent1":17})"), "idEvent1",
         qel::JsonValue(17)},
        {"POST", UPS_PATH + "/dialcfg", wholeRecord<tarvello::DeviceDialCfg>(R"({"trigger":3})"), "trigger",
         qel::JsonValue(3)},
        {"POST", UPS_PATH + "/shutcfg", wholeRecord<tarvello::DeviceShutCfg>(R"({"enabled":1,"counterManual":45})"),
         "counterManual", qel::JsonValue(45)},
        {"PUT", UPS_PATH + "/schedule",
         R"({"option":0,"year":0,"month":0,"day":0,"houron":6,"minon":15,"utcon":0,"houroff":23,"minoff":31,)"
         R"("allweekday":[],"allmonth":[],"utcoff":)" +
             utcOff + "}",
         "minoff",
         qel::JsonValue(31)},
        {"PUT", UPS_PATH + "/user", R"({"userName":"Ana","userProd":"Rack 2"})", nullptr, qel::JsonValue("Ana")},
    };
    for (const Write& write : writes)
        ASSERT_EQ(http(write.method, write.path, write.body).status, 200) << write.path;
    // The service's copy of the history lags the engine's by up to one
    // cycle, so the third new row is written by a cycle that began after
    // the cycle serving the writes had ended.
    waitForCycles(3);
    ASSERT_TRUE(service->stop(SIGKILL, 10s).has_value());

    service = startService();
    for (const Write& write : writes) {
        if (write.key == nullptr) {
            EXPECT_EQ(getJson(UPS_PATH).value("device").toObject().value("userName"), write.value) << write.path;
        } else {
            EXPECT_EQ(getJson(write.path).value(write.key), write.value) << write.path;
        }
    }
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

// Regression: the countdowns of a disabled policy are not kept, and the
// service reads such a policy back with its defaults at once.
TEST_F(TavsvcRequestsTest, ADisabledPolicyReadsBackWithItsDefaults)
{
    const auto service = startService();
    ASSERT_EQ(http("POST", UPS_PATH + "/shutcfg",
                   wholeRecord<tarvello::DeviceShutCfg>(R"({"enabled":0,"counterManual":45,"counterFailure":99})"))
                  .status,
              200);
    const qel::JsonObject policy = getJson(UPS_PATH + "/shutcfg");
    EXPECT_EQ(policy.value("enabled"), qel::JsonValue(0));
    EXPECT_EQ(policy.value("counterManual"), qel::JsonValue(20)) << policy.toString();
    EXPECT_EQ(policy.value("counterFailure"), qel::JsonValue(20)) << policy.toString();
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

}  // namespace
