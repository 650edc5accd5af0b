// tavsvc end to end: the program, the engine and one simulated UPS in an
// install directory staged from the build tree, on a free port, driven over
// the REST interface and through the simulator's files.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "http_client.h"
#include "model/countdown.h"
#include "qel/json.h"
#include "support/sandbox.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

const std::string UPS = "UPS0000001";
const std::string UPS_PATH = "/mon/1.1/device/" + UPS;

qel::JsonObject json(const std::string& text)
{
    qel::JsonDocument document;
    document.fromRawData(text.data(), text.size());
    return document.object();
}

bool exitedWith(const std::optional<int>& status, int code)
{
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

long long number(const std::string& text)
{
    try {
        return std::stoll(text);
    } catch (const std::exception&) {
        return -1;
    }
}

class TavsvcTest : public testing::Test {
protected:
    TavsvcTest() : ups(install) { ups.write({sandbox::SimulatedUps::device(UPS)}); }

    // tavsvc in the foreground, answering, with the UPS in its device list.
    std::unique_ptr<sandbox::Program> startService()
    {
        auto service = std::make_unique<sandbox::Program>(install, "tavsvc");
        EXPECT_TRUE(sandbox::waitForService(install, *service)) << service->output() << logText();
        // The engine reads the UPS on its first tick, the refresh copies it
        // on the next one: about 6 s.
        EXPECT_TRUE(waitUntil([&] { return http("GET", UPS_PATH).status == 200; }, 20s))
            << "the UPS is not listed: " << http("GET", "/mon/1.1/device").body;
        return service;
    }

    testhttp::Reply http(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return testhttp::request(method, testhttp::url(install.port(), path), body);
    }

    qel::JsonObject getJson(const std::string& path)
    {
        const testhttp::Reply reply = http("GET", path);
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
        return json(reply.body);
    }

    qel::JsonObject countdown() { return getJson(UPS_PATH).value("device").toObject().value("regressive").toObject(); }

    std::string logText() const
    {
        std::ifstream in(install.file("log/tavsvc.log"));
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string query(const std::string& statement) { return sandbox::sqlite(install.file("telva.db"), statement); }

    int shutdownOrders() const
    {
        int orders = 0;
        for (const QJsonObject& entry : ups.journal())
            orders += entry.value("command").toString() == "shutdown" ? 1 : 0;
        return orders;
    }

    struct EventRows {
        int stops = 0;
        int starts = 0;
    };

    // The engine's stop and start rows in the UPS's event log.
    EventRows eventRows()
    {
        EventRows rows;
        const qel::JsonArray logs = getJson(UPS_PATH + "/log").value("logs").toArray();
        for (int i = 0; i < logs.size(); ++i) {
            const qel::JsonValue event = logs.at(i).toObject().value("event");
            rows.stops += event == qel::JsonValue(1) ? 1 : 0;
            rows.starts += event == qel::JsonValue(0) ? 1 : 0;
        }
        return rows;
    }

    sandbox::InstallDir install;
    sandbox::SimulatedUps ups;
};

TEST_F(TavsvcTest, WithTheEngineSwitchedOffTavsvcEndsWithStatus1)
{
    sandbox::setIniValue(install.file("conf/telva.conf"), "enable", "0");
    sandbox::Program service(install, "tavsvc");
    EXPECT_TRUE(exitedWith(service.wait(20s), 1)) << service.output();
    EXPECT_NE(logText().find("[FATAL] {tavsvc} TavService: <start> Error getting Tarvello configuration: "
                             "Library libtelva not loaded."),
              std::string::npos)
        << logText();
}

TEST_F(TavsvcTest, MainsFailureCountsDownAndAManualShutdownOrdersTheUpsOffOnce)
{
    const auto service = startService();
    ASSERT_EQ(http("POST", UPS_PATH + "/shutcfg",
                   R"({"enabled":1,"counterOpBattery":1,"counterManual":3,"devShutEnabled":1})")
                  .status,
              200);

    ups.write({sandbox::SimulatedUps::device(UPS, R"("connected": 1, "opBattery": 1)")});
    const int endAutonomy = static_cast<int>(tarvello::ShutdownCause::EndAutonomy);
    double first = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            const qel::JsonObject now = countdown();
            first = now.value("value").toDouble();
            return now.value("cause") == qel::JsonValue(endAutonomy) && first > 0;
        },
        20s))
        << getJson(UPS_PATH).toString();
    EXPECT_LE(first, 60000);
    EXPECT_TRUE(waitUntil([&] { return countdown().value("value").toDouble() < first; }, 10s));

    // Mains back: the countdown goes idle.
    ups.write({sandbox::SimulatedUps::device(UPS)});
    EXPECT_TRUE(waitUntil([&] { return countdown().value("value") == qel::JsonValue(-1); }, 15s))
        << countdown().toString();

    EXPECT_EQ(http("PUT", UPS_PATH + "/shutdown", "{}").status, 400);
    ASSERT_EQ(http("PUT", UPS_PATH + "/shutdown", R"({"confirm":1})").status, 200);
    EXPECT_TRUE(waitUntil([&] { return shutdownOrders() > 0; }, 25s)) << logText();
    // A countdown at zero stays there for a tick; no second order follows.
    std::this_thread::sleep_for(7s);
    EXPECT_EQ(shutdownOrders(), 1);
    EXPECT_EQ(service->stop(SIGTERM, 10s).has_value(), true);
}

TEST_F(TavsvcTest, SettingsAndEveryTickSurviveACleanStop)
{
    auto service = startService();
    ASSERT_EQ(http("POST", "/mon/1.1/tavcfg", R"({"theme":2,"style":3})").status, 200);
    ASSERT_EQ(http("POST", "/mon/1.1/notifycfg", R"({"option":1,"valPercent":30})").status, 200);
    ASSERT_EQ(http("POST", UPS_PATH + "/shutcfg", R"({"enabled":1,"counterManual":45})").status, 200);
    ASSERT_EQ(http("POST", UPS_PATH + "/mailcfg", R"({"server":"smtp.example","port":2525})").status, 200);

    const auto stopping = std::chrono::steady_clock::now();
    const long long stopSecond =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0)) << service->output();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2500ms);

    EXPECT_EQ(query("PRAGMA integrity_check;"), "ok\n");
    // The tick before the stop is in the database.
    EXPECT_GE(number(query("SELECT max(dt) FROM HISTLOGHOUR WHERE id = '" + UPS + "';")), stopSecond - 4);

    service = startService();
    EXPECT_EQ(getJson("/mon/1.1/tavcfg").value("theme"), qel::JsonValue(2));
    EXPECT_EQ(getJson("/mon/1.1/notifycfg").value("valPercent"), qel::JsonValue(30));
    EXPECT_EQ(getJson(UPS_PATH + "/shutcfg").value("counterManual"), qel::JsonValue(45));
    EXPECT_EQ(getJson(UPS_PATH + "/mailcfg").value("server"), qel::JsonValue("smtp.example"));

    // Each start writes a start row for every device it knows, and a stop
    // row copying the device's newest row of the run before.
    const EventRows second = eventRows();
    EXPECT_GE(second.starts, 1);
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    service = startService();
    const EventRows third = eventRows();
    EXPECT_EQ(third.stops, second.stops + 1);
    EXPECT_EQ(third.starts, second.starts + 1);
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

TEST_F(TavsvcTest, AKilledServiceLosesAtMostItsUncommittedTicks)
{
    auto service = startService();
    const std::string committedRows = "SELECT count(*), max(dt) FROM HISTLOGHOUR WHERE id = '" + UPS + "';";
    std::string committed;
    // The engine commits every 8 ticks.
    ASSERT_TRUE(waitUntil(
        [&] {
            committed = query(committedRows);
            return number(committed) > 0;
        },
        40s))
        << committed;
    const std::string newest = std::to_string(number(committed.substr(committed.find('|') + 1)));
    ASSERT_TRUE(service->stop(SIGKILL, 10s).has_value());

    service = startService();
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0)) << service->output();
    EXPECT_EQ(query("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(query("SELECT count(*), max(dt) FROM HISTLOGHOUR WHERE id = '" + UPS + "' AND dt <= " + newest + ";"),
              committed);
}

}  // namespace
