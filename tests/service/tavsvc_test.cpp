// tavsvc end to end: starts, countdowns, a clean stop and a killed one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "model/telvaconfig.h"
#include "support/private_lan.h"
#include "tavsvc_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace tavsvctest;

TEST_F(TavsvcTest, WithTheEngineSwitchedOffTavsvcEndsWithStatus1)
{
    sandbox::setIniValue(install.file("conf/telva.conf"), "enable", "0");
    sandbox::Program service(install, "tavsvc");
    EXPECT_TRUE(exitedWith(service.wait(EVENT_LIMIT), 1)) << service.output();
    EXPECT_NE(logText().find("[FATAL] {tavsvc} TavService: <start> Error getting Tarvello configuration: "
                             "Library libtelva not loaded."),
              std::string::npos)
        << logText();
}

// Without conf/telva.conf the service runs on the built-in defaults, whose
// log level writes fatal lines only: it says so, once, on standard error,
// since its log stays empty. On the defaults it takes the shipped port: it
// runs in a network namespace of the test's own, on a thread of its own, so
// nothing of the machine's network (nor of this program's other tests) is
// touched. The sandbox keeps the program's standard output and error in one
// file; the configuration library writes its lines to standard error.
TEST_F(TavsvcTest, WithoutItsConfigurationFileTheServiceSaysSoOnStandardError)
{
    const std::string telvaConf = install.file("conf/telva.conf");
    ASSERT_EQ(std::rename(telvaConf.c_str(), (telvaConf + ".moved").c_str()), 0);
    std::string noNamespace;
    std::string output;
    std::thread([&] {
        PrivateLan network("10.214.0.1", {});
        if (network.refused()) {
            noNamespace = network.reason();
            return;
        }
        ASSERT_TRUE(network.ready()) << network.reason();
        sandbox::Program service(install, "tavsvc");
        const unsigned int port = tarvello::TelvaConfig().web.tcpPort;
        // Listed once the engine has read the UPS and the service copied it:
        // the service and the engine have each read their configuration.
        EXPECT_TRUE(waitUntil(
            [&] {
                return !service.isRunning() ||
                       testhttp::request("GET", testhttp::url(port, UPS_PATH)).status == 200;
            },
            30s));
        EXPECT_TRUE(exitedWith(service.stop(SIGTERM, 10s), 0));
        output = service.output();
    }).join();
    if (!noNamespace.empty())
        GTEST_SKIP() << "No network namespace here: " << noNamespace;

    const std::string told = "[WARNING] {config} \"" + telvaConf + "\" is missing: the built-in defaults are in "
                             "force; their log level writes fatal lines only, so log/tavsvc.log stays empty unless "
                             "the service fails";
    EXPECT_NE(output.find(told), std::string::npos) << output;
    EXPECT_EQ(output.find(told), output.rfind(told)) << "once:\n" << output;
    EXPECT_EQ(logText(), "") << "as the line says";
}

// The device list answers from the moment the port accepts until the UPS is
// listed; empty when the service ended before it answered.
std::vector<testhttp::Reply> deviceListsFromTheFirstAnswer(sandbox::Program& service, unsigned int port)
{
    std::vector<testhttp::Reply> replies;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (service.isRunning() && std::chrono::steady_clock::now() < end) {
        const testhttp::Reply reply = testhttp::request("GET", testhttp::url(port, "/mon/1.1/device"));
        if (reply.ok) {
            replies.push_back(reply);
            if (reply.body.find(UPS) != std::string::npos)
                break;
        }
        std::this_thread::sleep_for(replies.empty() ? 2ms : 50ms);
    }
    return replies;
}

TEST_F(TavsvcTest, FromItsFirstAnswerTheServiceKnowsThisComputerAndTheEnginesDevices)
{
    // A new install: no device until the engine's first tick meets the UPS.
    // Then a restart: the engine starts with the UPS it has stored.
    for (const bool stored : {false, true}) {
        SCOPED_TRACE(stored ? "the UPS stored" : "a new install");
        sandbox::Program service(install, "tavsvc");
        const std::vector<testhttp::Reply> replies = deviceListsFromTheFirstAnswer(service, install.port());
        ASSERT_FALSE(replies.empty()) << service.output() << logText();
        for (const testhttp::Reply& reply : replies)
            EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_NE(replies.back().body.find(UPS), std::string::npos) << replies.back().body;
        if (stored) {
            EXPECT_EQ(replies.size(), 1U) << "the first answer lists the UPS";
        }
        EXPECT_TRUE(exitedWith(service.stop(SIGTERM, 10s), 0)) << service.output();
    }
}

TEST_F(TavsvcTest, MainsFailureCountsDownAndAManualShutdownOrdersTheUpsOffOnce)
{
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    ASSERT_EQ(http("POST", UPS_PATH + "/shutcfg",
                   wholeRecord<tarvello::DeviceShutCfg>(
                       R"({"enabled":1,"counterOpBattery":1,"counterManual":3,"devShutEnabled":1})"))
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
        EVENT_LIMIT))
        << getJson(UPS_PATH).toString();
    EXPECT_LE(first, 60000);
    EXPECT_TRUE(waitUntil([&] { return countdown().value("value").toDouble() < first; }, EVENT_LIMIT));

    // Mains back: the countdown goes idle.
    ups.write({sandbox::SimulatedUps::device(UPS)});
    EXPECT_TRUE(waitUntil([&] { return countdown().value("value") == qel::JsonValue(-1); }, EVENT_LIMIT))
        << countdown().toString();

    EXPECT_EQ(http("PUT", UPS_PATH + "/shutdown", "{}").status, 400);
    ASSERT_EQ(http("PUT", UPS_PATH + "/shutdown", R"({"confirm":1})").status, 200);
    EXPECT_TRUE(waitUntil([&] { return shutdownOrders() > 0; }, EVENT_LIMIT)) << logText();
    // A countdown at zero stays there for a tick; no second order follows.
    std::this_thread::sleep_for(7s);
    EXPECT_EQ(shutdownOrders(), 1);
    EXPECT_EQ(service->stop(SIGTERM, 10s).has_value(), true);
}

// At the shipped levels the log tells a manual shutdown once step by step at
// WARNING, and then nothing for a minute: while the zero is held and
// released, the UPS waits out its delay, and the configuration is read again.
// The run's start and its stop are a WARNING line each, so that one run is
// told from the next.
TEST_F(TavsvcTest, AManualShutdownIsToldAtTheShippedLevelsOnceEachStep)
{
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    ASSERT_EQ(http("POST", UPS_PATH + "/shutcfg",
                   wholeRecord<tarvello::DeviceShutCfg>(
                       R"({"enabled":1,"counterManual":3,"devShutEnabled":1,"devShutTimer":120})"))
                  .status,
              200);
    ASSERT_EQ(http("PUT", UPS_PATH + "/shutdown", R"({"confirm":1})").status, 200);
    ASSERT_TRUE(waitUntil([&] { return shutdownOrders() > 0 && logLines("[WARNING]").size() >= 3; }, 30s))
        << logText();

    std::this_thread::sleep_for(60s);
    const std::string device = "[WARNING] {devicetelva} DeviceTelva: <id=" + UPS + ">: ";
    using testing::HasSubstr;
    const std::string started = "[WARNING] {tavsvc} TavService: <start> Tarvello 8.10.0 started, serving port " +
                                std::to_string(install.port()) + ".";
    EXPECT_THAT(logLines("[WARNING]"),
                testing::ElementsAre(HasSubstr(started),
                                     HasSubstr(device + "Shutdown countdown <Manual> (manual shutdown) started: 3 s"),
                                     HasSubstr(device + "Shutdown countdown <Manual> (manual shutdown) at zero."),
                                     HasSubstr(device + "The UPS was ordered to shut down, after its delay of 120 s.")))
        << logText();
    EXPECT_EQ(shutdownOrders(), 1);
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    const std::vector<std::string> warnings = logLines("[WARNING]");
    EXPECT_EQ(warnings.size(), 5U) << logText();
    EXPECT_THAT(warnings.back(), HasSubstr("[WARNING] {tavsvc} TavService: <stop> Tarvello stopped.")) << logText();
}

// The simulated driver says why it refuses its state file in its own log,
// device.log: a file refused from the start, and one that turns bad under
// the running service.
TEST_F(TavsvcTest, ARefusedSimulatorStateFileIsExplainedInTheDriversLog)
{
    const auto refusals = [&] {
        std::ifstream in(install.file("log/device.log"));
        int lines = 0;
        for (std::string line; std::getline(in, line);)
            lines += line.find("the last good state stays in force") != std::string::npos ? 1 : 0;
        return lines;
    };
    ups.writeText("{\"devices\": [");
    sandbox::Program service(install, "tavsvc");
    ASSERT_TRUE(sandbox::waitForService(install, service)) << service.output() << logText();
    EXPECT_TRUE(waitUntil([&] { return refusals() == 1; }, EVENT_LIMIT)) << "refusals: " << refusals();

    ups.write({sandbox::SimulatedUps::device(UPS)});
    ASSERT_TRUE(waitUntil([&] { return http("GET", UPS_PATH).status == 200; }, EVENT_LIMIT));
    ups.writeText("[]");
    EXPECT_TRUE(waitUntil([&] { return refusals() == 2; }, EVENT_LIMIT)) << "refusals: " << refusals();
    EXPECT_TRUE(exitedWith(service.stop(SIGTERM, 10s), 0));
}

TEST_F(TavsvcTest, SettingsAndEveryTickSurviveACleanStop)
{
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    ASSERT_EQ(http("POST", "/mon/1.1/tavcfg", wholeRecord<tarvello::TavConfig>(R"({"theme":2,"style":3})")).status,
              200);
    ASSERT_EQ(
        http("POST", "/mon/1.1/notifycfg", wholeRecord<tarvello::NotifyConfig>(R"({"option":1,"valPercent":30})"))
            .status,
        200);
    ASSERT_EQ(
        http("POST", UPS_PATH + "/shutcfg", wholeRecord<tarvello::DeviceShutCfg>(R"({"enabled":1,"counterManual":45})"))
            .status,
        200);
    ASSERT_EQ(http("POST", UPS_PATH + "/mailcfg", R"({"server":"smtp.example","port":2525})").status, 200);
    // A switch that is neither 0 nor 1 refuses the whole write, stop or no stop.
    std::string wrongSwitch = wholeRecord<tarvello::DeviceShutCfg>(R"({"enabled":1,"counterManual":46})");
    wrongSwitch.replace(wrongSwitch.find(R"("enabled":1)"), 11, R"("enabled":2)");
    const testhttp::Reply refused = http("POST", UPS_PATH + "/shutcfg", wrongSwitch);
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body, R"({"error":"enabled out of range"})");

    const auto stopping = std::chrono::steady_clock::now();
    const long long stopSecond =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 30s), 0)) << service->output();
    // Within a tick or two even on a loaded machine; a stop held up by
    // something that never comes would only end at the kill.
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 15s);

    EXPECT_EQ(query("PRAGMA integrity_check;"), "ok\n");
    // The tick before the stop is in the database.
    EXPECT_GE(number(query("SELECT max(dt) FROM HISTLOGHOUR WHERE id = '" + UPS + "';")), stopSecond - 4);

    ASSERT_NO_FATAL_FAILURE(service = startService());
    EXPECT_EQ(getJson("/mon/1.1/tavcfg").value("theme"), qel::JsonValue(2));
    EXPECT_EQ(getJson("/mon/1.1/notifycfg").value("valPercent"), qel::JsonValue(30));
    EXPECT_EQ(getJson(UPS_PATH + "/shutcfg").value("counterManual"), qel::JsonValue(45));
    EXPECT_EQ(getJson(UPS_PATH + "/mailcfg").value("server"), qel::JsonValue("smtp.example"));

    // Each start writes a start row for every device it knows, and a stop
    // row copying the device's newest row of the run before.
    const EventRows second = eventRows();
    EXPECT_GE(second.starts, 1);
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    waitForTheNextSecond();
    ASSERT_NO_FATAL_FAILURE(service = startService());
    const EventRows third = eventRows();
    EXPECT_EQ(third.stops, second.stops + 1);
    EXPECT_EQ(third.starts, second.starts + 1);
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

// What a second service could change in an install directory: which files
// there are, and which file each name is; the logs, to which an idle first
// service writes nothing, by their sizes too (the database grows all along).
// The programs' output (log/*.out) is the test's own.
std::map<std::string, std::string> filesOf(const std::string& directory)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(directory)) {
        const std::filesystem::path& path = entry.path();
        if (!entry.is_regular_file() || path.extension() == ".out")
            continue;
        struct stat status {};
        stat(path.c_str(), &status);
        std::string& description = files[path.string()] = "inode " + std::to_string(status.st_ino);
        if (path.parent_path().filename() == "log")
            description += ", " + std::to_string(status.st_size) + " bytes";
    }
    return files;
}

TEST_F(TavsvcTest, ASecondServiceOnATakenPortEndsBeforeItTouchesTheUpsOrTheDatabase)
{
    std::unique_ptr<sandbox::Program> first;
    ASSERT_NO_FATAL_FAILURE(first = startService());
    const std::map<std::string, std::string> before = filesOf(install.path());
    const std::vector<QJsonObject> journal = ups.journal();

    sandbox::Program second(install, "tavsvc");
    EXPECT_TRUE(exitedWith(second.wait(EVENT_LIMIT), 1)) << second.output();
    // Said on its standard error, and nowhere in the log the first writes.
    EXPECT_NE(second.output().find("Failed to create listener: failed to open listener (port " +
                                   std::to_string(install.port()) + ": Address already in use)"),
              std::string::npos)
        << second.output();
    EXPECT_EQ(ups.journal(), journal);
    EXPECT_EQ(filesOf(install.path()), before);

    EXPECT_TRUE(exitedWith(first->stop(SIGTERM, 10s), 0)) << first->output();
    EXPECT_EQ(query("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(logText().find("Failed to create listener"), std::string::npos) << logText();
}

TEST_F(TavsvcTest, AKilledServiceLosesAtMostItsUncommittedTicks)
{
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    // The engine commits every 8 ticks, starting with its first: once the
    // history shows a ninth tick, the rows of the first eight are committed.
    // A commit waits for the disk, which other work on the machine can keep
    // busy for seconds: each cycle has the fixture's own bound.
    waitForCycles(9);
    const std::vector<long long> seconds = hourSeconds();
    ASSERT_GE(seconds.size(), 9u) << "the history shows the ticks at the seconds "
                                  << ::testing::PrintToString(seconds);
    const long long newest = seconds[7];
    const std::string committed = "8|" + std::to_string(newest) + "\n";
    ASSERT_TRUE(service->stop(SIGKILL, 10s).has_value());

    ASSERT_NO_FATAL_FAILURE(service = startService());
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0)) << service->output();
    EXPECT_EQ(query("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(query(hourRows(newest)), committed);
}

}  // namespace
