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

std::string devicePath(const std::string& id)
{
    return "/mon/1.1/device/" + id;
}

class TavsvcRequestsTest : public TavsvcTest {
protected:
    // Stores the device's whole shutdown policy, read from a partial one;
    // the answer's status.
    long storePolicy(const std::string& id, const std::string& partial)
    {
        return http("POST", devicePath(id) + "/shutcfg", wholeRecord<tarvello::DeviceShutCfg>(partial)).status;
    }
};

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
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    for (const std::string& id : ids) {
        ASSERT_TRUE(waitUntil([&] { return http("GET", devicePath(id)).status == 200; }, EVENT_LIMIT)) << id;
        // A countdown that would run out, and order the UPS off, within
        // the test.
        ASSERT_EQ(storePolicy(id, R"({"enabled":1,"counterManual":6,"devShutEnabled":1})"), 200);
    }
    // The tries begin with the policies stored, nothing else waiting, and
    // the engine some cycles past its start.
    ASSERT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    ASSERT_NO_FATAL_FAILURE(service = startService());
    for (const std::string& id : ids)
        ASSERT_TRUE(waitUntil([&] { return http("GET", devicePath(id)).status == 200; }, EVENT_LIMIT)) << id;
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

// Event rows written slowly: a trigger of the test's own makes every insert
// into the event log work for a few tenths of a second. The cycle that
// carries out four starts writes their rows one after the other; a cancel
// answered while it writes the first ones finds the last start running, and
// stops it, so that nothing runs once it is answered.
TEST_F(TavsvcRequestsTest, ACancelWhileEarlierRowsAreWrittenLeavesNoCountdown)
{
    std::vector<std::string> ids;
    std::vector<std::string> devices{sandbox::SimulatedUps::device(UPS)};
    for (int i = 1; i <= 4; ++i) {
        ids.push_back("UPS000001" + std::to_string(i));
        devices.push_back(sandbox::SimulatedUps::device(ids.back()));
    }
    ups.write(devices);
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    for (const std::string& id : ids) {
        ASSERT_TRUE(waitUntil([&] { return http("GET", devicePath(id)).status == 200; }, EVENT_LIMIT)) << id;
        ASSERT_EQ(storePolicy(id, R"({"enabled":1,"counterManual":600})"), 200);
    }
    ASSERT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    query("CREATE TABLE ballast (x INTEGER);"
          "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 160) "
          "INSERT INTO ballast SELECT x FROM n;"
          "CREATE TRIGGER slow_event_rows AFTER INSERT ON EVENTLOG BEGIN "
          "SELECT count(*) FROM ballast a, ballast b, ballast c WHERE a.x + b.x + c.x < 0; END;");
    const double restartedAtMs =
        1000.0 * std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // The engine starts on a database whose event rows are now slow to
    // write, before the service answers: on a busy machine that start has
    // taken more than 20 s.
    ASSERT_NO_FATAL_FAILURE(service = startService(120s));
    // Listed from the start, the devices take commands once the engine has
    // read them again.
    const auto allConnected = [&] {
        const qel::JsonArray listed = getJson("/mon/1.1/device").value("devices").toArray();
        int connected = 0;
        for (int i = 0; i < listed.size(); ++i)
            connected += listed.at(i).toObject().value("connected") == qel::JsonValue(true) ? 1 : 0;
        return connected == static_cast<int>(devices.size());
    };
    ASSERT_TRUE(waitUntil(allConnected, 30s)) << getJson("/mon/1.1/device").toString();
    const auto hasRowSince = [&](const std::string& id, int event, double sinceMs) {
        const qel::JsonArray rows = getJson(devicePath(id) + "/log").value("logs").toArray();
        for (int i = 0; i < rows.size(); ++i) {
            const qel::JsonObject row = rows.at(i).toObject();
            if (row.value("event") == qel::JsonValue(event) && row.value("dateTime").toDouble() >= sinceMs)
                return true;
        }
        return false;
    };
    const auto hasRow = [&](const std::string& id, int event) { return hasRowSince(id, event, 0); };
    // A few cycles after connecting, each device's connection is told settled
    // in a slow row of its own; the starts go in once this run has written
    // those, so that the rows below are the only slow work of the cycles.
    const int connectionSettled = 31;
    std::vector<std::string> everyId = ids;
    everyId.push_back(UPS);
    for (const std::string& id : everyId)
        ASSERT_TRUE(waitUntil([&] { return hasRowSince(id, connectionSettled, restartedAtMs); }, 60s)) << id;

    for (const std::string& id : ids)
        ASSERT_EQ(http("PUT", devicePath(id) + "/shutdown", R"({"confirm":1})").status, 200) << id;
    ASSERT_TRUE(waitUntil([&] { return hasRow(ids.front(), 37); }, EVENT_LIMIT)) << "the first start's row";
    EXPECT_FALSE(hasRow(ids.back(), 37)) << "the rows took no time: the cancel came after them";
    EXPECT_EQ(http("DELETE", devicePath(ids.back()) + "/shutdown", R"({"confirm":1})").status, 204);

    ASSERT_TRUE(waitUntil([&] { return hasRow(ids.back(), 37); }, EVENT_LIMIT)) << "the last start's row";
    EXPECT_TRUE(waitUntil([&] { return hasRow(ids.back(), 50); }, 30s)) << "the cancel stopped the countdown";
    const auto countdownOf = [&](const std::string& id) {
        return getJson(devicePath(id)).value("device").toObject().value("regressive").toObject();
    };
    EXPECT_EQ(countdownOf(ids.back()).value("value"), qel::JsonValue(-1)) << countdownOf(ids.back()).toString();
    EXPECT_EQ(countdownOf(ids.front()).value("cause"), qel::JsonValue(1)) << "the other starts stand";
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

// A read right after a command's answer shows what it did, never what the
// last refresh copied before it: the countdown a cancel stopped is gone, the
// one a Daskor order started is there.
TEST_F(TavsvcRequestsTest, AReadRightAfterACommandShowsItsEffect)
{
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    ASSERT_EQ(storePolicy(UPS, R"({"enabled":1,"counterManual":600,"counterDasko":600})"), 200);
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_EQ(http("PUT", UPS_PATH + "/shutdown", R"({"confirm":1})").status, 200);
        ASSERT_TRUE(waitUntil([&] { return countdown().value("cause") == qel::JsonValue(1); }, EVENT_LIMIT));
        ASSERT_EQ(http("DELETE", UPS_PATH + "/shutdown", R"({"confirm":1})").status, 204);
        EXPECT_EQ(countdown().value("value").toDouble(), -1) << attempt << ": " << countdown().toString();
    }
    ASSERT_EQ(http("PUT", UPS_PATH + "/daskor", R"({"confirm":1,"status":1,"restart":1,"counter":600})").status, 200);
    EXPECT_EQ(countdown().value("cause"), qel::JsonValue(6)) << countdown().toString();
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

// A write is in force from its answer on: a read right after a name write
// shows the new name, never the one the last refresh copied. A policy the
// engine would take otherwise than it reads (a UPS delay the driver cannot
// take whole, as it takes an int; half a minute on battery, which would be
// cut to an immediate zero; a length written as text) is refused, naming the
// field, and leaves the stored policy as it was.
TEST_F(TavsvcRequestsTest, AReadRightAfterANameWriteShowsItAndAPolicyTakenOtherwiseIsRefused)
{
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    for (int attempt = 0; attempt < 3; ++attempt) {
        const std::string name = "Rack " + std::to_string(attempt);
        ASSERT_EQ(http("PUT", UPS_PATH + "/user", R"({"userName":")" + name + R"(","userProd":"Shelf"})").status, 200);
        EXPECT_EQ(getJson(UPS_PATH).value("device").toObject().value("userName").toStr(), name) << attempt;
    }
    ASSERT_EQ(storePolicy(UPS, R"({"enabled":1,"devShutEnabled":1,"devShutTimer":2147483647,"counterOpBattery":7})"),
              200);
    const std::string stored = http("GET", UPS_PATH + "/shutcfg").body;
    const struct {
        const char* key;
        const char* value;
        const char* error;
    } refusals[] = {
        {"devShutTimer", "2147483648", R"({"error":"devShutTimer out of range"})"},
        {"counterOpBattery", "0.5", R"({"error":"counterOpBattery is not a whole number"})"},
        {"counterOpBattery", R"("5")", R"({"error":"counterOpBattery is not a number"})"},
    };
    for (const auto& refusal : refusals) {
        qel::JsonDocument value;
        value.fromJson(std::string("[") + refusal.value + "]");
        qel::JsonObject policy = json(stored);
        policy.setValue(refusal.key, value.array().at(0));
        const testhttp::Reply refused = http("POST", UPS_PATH + "/shutcfg", qel::JsonDocument(policy).toJson(false));
        EXPECT_EQ(refused.status, 400) << refusal.key << " " << refusal.value;
        EXPECT_EQ(refused.body, refusal.error);
        EXPECT_EQ(http("GET", UPS_PATH + "/shutcfg").body, stored) << refusal.key << " " << refusal.value;
    }
    EXPECT_EQ(getJson(UPS_PATH + "/shutcfg").value("counterOpBattery").toDouble(), 7.0);
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

// A cancel after the zero's hold answers by what the zero ordered: while the
// UPS counts down the shutdown ordered then, too late, as during the hold;
// with a policy that does not order the UPS off, there is nothing to cancel.
TEST_F(TavsvcRequestsTest, ACancelAfterTheHoldIsTooLateWhileTheUpsCountsDown)
{
    struct Case {
        int devShutEnabled;
        long status;
        const char* cause;  // of a 409; none for a 204
        int orders;         // shutdown orders the UPS took so far
    };
    // The UPS not ordered off first: the other's order runs in the UPS for
    // the rest of the test.
    const Case cases[] = {{0, 204, "", 0}, {1, 409, "zero", 1}};
    // Polled: on a busy machine an answer may come too slowly for one poll,
    // which then only does not count.
    const auto countdownIs = [&](int value) {
        const testhttp::Reply reply = http("GET", UPS_PATH);
        return reply.status == 200 &&
               json(reply.body).value("device").toObject().value("regressive").toObject().value("value") ==
                   qel::JsonValue(value);
    };
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    for (const Case& c : cases) {
        SCOPED_TRACE("devShutEnabled " + std::to_string(c.devShutEnabled));
        ASSERT_EQ(storePolicy(UPS, R"({"enabled":1,"counterManual":3,"devShutEnabled":)" +
                                       std::to_string(c.devShutEnabled) + R"(,"devShutTimer":120,"cliShutEnabled":0})"),
                  200);
        ASSERT_EQ(http("PUT", UPS_PATH + "/shutdown", R"({"confirm":1})").status, 200);
        ASSERT_TRUE(waitUntil([&] { return countdownIs(0); }, 30s)) << "no zero";
        ASSERT_TRUE(waitUntil([&] { return countdownIs(-1); }, 30s)) << "the hold never ended";
        EXPECT_EQ(shutdownOrders(), c.orders) << logText();
        const testhttp::Reply cancel = http("DELETE", UPS_PATH + "/shutdown", R"({"confirm":1})");
        EXPECT_EQ(cancel.status, c.status) << cancel.body;
        EXPECT_EQ(json(cancel.body).value("cause").toString(), c.cause) << cancel.body;
    }
    const qel::JsonObject reading = getJson(UPS_PATH).value("device").toObject();
    EXPECT_EQ(reading.value("status").toObject().value("shutdownTimerActive"), qel::JsonValue(1))
        << "the UPS counts its delay down: " << reading.toString();
    EXPECT_GT(reading.value("vars").toObject().value("shutdownTimer").toDouble(), 60) << reading.toString();
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

// What runs out during the held zero of a manual shutdown: a Daskor
// countdown of 3 s ordered then is told at its zero, and low battery, which
// starts its countdown then, reaches its zero after the hold while the UPS
// still counts down the first order: told too, and the UPS is ordered off
// once.
TEST_F(TavsvcRequestsTest, WhatRunsOutDuringAHeldZeroIsToldAndTheUpsIsOrderedOffOnce)
{
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    ASSERT_EQ(storePolicy(UPS, R"({"enabled":1,"counterManual":3,"counterLoBattery":6,"counterDasko":3,)"
                               R"("devShutEnabled":1,"devShutTimer":120,"cliShutEnabled":0})"),
              200);
    ASSERT_EQ(http("PUT", UPS_PATH + "/shutdown", R"({"confirm":1})").status, 200);
    ASSERT_TRUE(waitUntil([&] { return countdown().value("value") == qel::JsonValue(0); }, 30s)) << "no zero";
    ASSERT_EQ(http("PUT", UPS_PATH + "/daskor", R"({"confirm":1,"status":1,"restart":1,"counter":3})").status, 200);
    // A cycle into the hold the battery runs low, while the UPS counts down
    // the order of the zero.
    waitForCycles(1);
    ups.write({sandbox::SimulatedUps::device(UPS, R"("connected": 1, "loBattery": 1, "shutdownTimerActive": 1)")});
    const std::string device = "DeviceTelva: <id=" + UPS + ">: Shutdown countdown ";
    EXPECT_TRUE(waitUntil([&] { return !logLines(device + "<LoBattery> (low battery) at zero").empty(); }, 40s))
        << logText();
    EXPECT_EQ(logLines(device + "<Daskor> (Daskor) at zero").size(), 1U) << logText();
    waitForCycles(4);
    EXPECT_EQ(shutdownOrders(), 1) << logText();
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

// Eight different records written together, and the service killed as soon
// as the cycle after the last answer has ended: the restart finds all eight.
// Served one a cycle, as they once were, most of them would be lost.
TEST_F(TavsvcRequestsTest, EightRecordsWrittenTogetherSurviveAKillAfterTheNextCycle)
{
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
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

    ASSERT_NO_FATAL_FAILURE(service = startService());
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
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    ASSERT_EQ(storePolicy(UPS, R"({"enabled":0,"counterManual":45,"counterFailure":99})"), 200);
    const qel::JsonObject policy = getJson(UPS_PATH + "/shutcfg");
    EXPECT_EQ(policy.value("enabled"), qel::JsonValue(0));
    EXPECT_EQ(policy.value("counterManual"), qel::JsonValue(20)) << policy.toString();
    EXPECT_EQ(policy.value("counterFailure"), qel::JsonValue(20)) << policy.toString();
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

}  // namespace
