/*
 * Checks TavService against FakeLibraries. The fake records each call the service makes into the
 * config library and the engine as a line of text, can be told to fail a named call, and runs
 * hooks inside some calls. Each case gets a temporary install directory, a free loopback port for
 * the REST server and a fresh fake that already lists device UPS1. service() builds the service
 * from these on first use, and running() starts it and fills its cache once. Cases drive it
 * through its methods or over HTTP, and judge it by the fake's call list, the replies and the
 * lines in log/tavsvc.log.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_libraries.h"
#include "http_client.h"
#include "qel/exception.h"
#include "qel/json.h"
#include "service/tavservice.h"
#include "support/sandbox.h"
#include "support/wait_until.h"

using namespace tarvello;

namespace {

// Parses the raw text into a JSON object, for settings bodies handed straight to the service's
// methods rather than sent over HTTP.
qel::JsonObject json(const std::string& text)
{
    // The whole text is handed over with its size, so the parse does not depend on a terminating
    // zero.
    qel::JsonDocument document;
    document.fromRawData(text.data(), text.size());
    return document.object();
}

// A whole shutdown policy, as a settings write must carry it.
std::string policyBody(uint32_t enabled, uint32_t counterOpBattery, uint32_t counterManual = 20)
{
    // A default-constructed record with three fields set, serialised whole, so a write carries
    // every field and not only the ones a case cares about. For example, policyBody(1, 2) gives
    // enabled 1, counterOpBattery 2, counterManual 20 and the type's defaults for the rest.
    DeviceShutCfg policy;
    policy.enabled = enabled;
    policy.counterOpBattery = counterOpBattery;
    policy.counterManual = counterManual;
    return qel::JsonDocument(policy.toJson()).toJson(false);
}

// A device record whose name is "Sim " followed by the id. For example, device("UPS1") is named
// "Sim UPS1", which the detail read in the refresh case expects to see.
Device device(const std::string& id)
{
    Device record;
    record.id = id;
    record.name = "Sim " + id;
    return record;
}

// The cases refresh the data cache by hand, between steps that count the
// engine calls or change what the engine lists: the service's own timer
// would slip a refresh in between whenever a loaded machine holds a case
// longer than the 3 s after its start.
constexpr unsigned long NO_REFRESH_WITHIN_A_CASE_MS = 24UL * 3600 * 1000;

// The service on the fake libraries, in an install directory of its own, its
// REST server on a free port and every log line of the service written.
class TavServiceTest : public testing::Test {
protected:
    // The port is chosen once, before any service exists. The configuration is placed in the fake
    // so that the service's start reads it from there, as it would read it from the config
    // library.
    TavServiceTest() : libraries(std::make_shared<FakeLibraries>()), port(sandbox::freeLoopbackPort())
    {
        TelvaConfig config;
        config.web.tcpPort = port;
        // The file names are relative: the service puts them under log/ in the install directory,
        // as the start case checks with dir() + "log/tavsvc.log".
        config.debug.deviceTelvaFilename = "tavsvc.log";
        config.debug.deviceTelvaLevel = qel::LOG_LEVEL_TRACE;
        config.debug.deviceManagerFilename = "device.log";
        config.debug.deviceManagerLevel = qel::LOG_LEVEL_WARNING;
        config.debug.wirelinkFilename = "wirelink.log";
        config.debug.wirelinkLevel = qel::LOG_LEVEL_ERROR;
        libraries->setTelvaConfig(config);
        // Every case begins with UPS1 listed. A later setDevice with another id adds to the list,
        // so the start case sees reads for both UPS0 and UPS1, and the first-answer case counts
        // two devices.
        libraries->setDevice(device("UPS1"));
    }

    // The service is destroyed before the logger is quieted, so that whatever its stop writes
    // still reaches this case's log.
    void TearDown() override
    {
        // The explicit reset ends the service, and with it its server and timer, while the fake
        // and the install directory it uses are still members of the fixture.
        fService.reset();
        // The logger is looked up by name, so it outlives the fixture. Setting it to FATAL with no
        // output keeps it from writing into this case's install directory, which is removed with
        // the fixture.
        qel::Logger::getLogger("tavsvc")->configure(
            qel::LoggerConfig("tavsvc", qel::LOG_LEVEL_FATAL, qel::LOG_OUTPUT_NONE));
    }

    // Ends in a slash, so that file names can be appended directly, as in dir() + "config.so".
    std::string dir() const { return install.path().toStdString() + "/"; }

    // The service is built on first use, not in the constructor, so a case can still change
    // refreshIntervalMs or the fake before that point. The setup is read only at construction.
    TavService& service()
    {
        // Only the first call builds the service; later calls return the same instance, so
        // settings changed after that point no longer reach it.
        if (!fService) {
            TavServiceSetup setup;
            setup.installDirectory = dir();
            setup.libraries = libraries;
            setup.refreshIntervalMs = refreshIntervalMs;
            fService = std::make_unique<TavService>(setup);
        }
        return *fService;
    }

    // Started, with the data cache filled once.
    TavService& running()
    {
        // A start that throws is reported with getMessage() and then rethrown, so the case stops
        // instead of going on with a service that is not running.
        try {
            service().start();
        } catch (const qel::Exception& e) {
            // what() gives only the exception's kind.
            ADD_FAILURE() << "the start failed: " << e.getMessage();
            throw;
        }
        // With a refresh interval of a day, this explicit refresh is the only one that fills the
        // cache before the case goes on.
        service().onTimer();
        return service();
    }

    // Replaces the whole configuration in the fake, keeping only the port. The debug file names
    // and levels set by the constructor are therefore dropped for the rest of the case.
    void switchEngine(bool on)
    {
        TelvaConfig config;
        config.web.tcpPort = port;
        config.general.telvaEnable = on;
        libraries->setTelvaConfig(config);
    }

    // Always addresses the fixture's port on loopback, which the service sees as a request from
    // this computer.
    testhttp::Reply http(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return testhttp::request(method, testhttp::url(port, path), body);
    }

    // A status other than 200 is recorded as a failure, but the case goes on and the body is
    // parsed anyway.
    qel::JsonObject getJson(const std::string& path)
    {
        const testhttp::Reply reply = http("GET", path);
        EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
        return json(reply.body);
    }

    // The lines of the service's log that hold the text.
    std::vector<std::string> logLines(const std::string& text) const
    {
        // The whole log is read again on each call, so counts include the lines from every earlier
        // step of the case. An empty text matches every line.
        std::vector<std::string> lines;
        // If the file does not exist, the stream fails and the result is empty, which is what the
        // taken-port case expects.
        std::ifstream in(dir() + "log/tavsvc.log");
        for (std::string line; std::getline(in, line);) {
            if (line.find(text) != std::string::npos)
                lines.push_back(line);
        }
        return lines;
    }

    // Looks for the level tag and the logger name immediately before the text. This separates, for
    // example, a FATAL line from a WARNING line with the same words.
    bool logged(const std::string& level, const std::string& text) const
    {
        for (const std::string& line : logLines(text)) {
            // Built as "[LEVEL] {tavsvc} " plus the text, so the text must start exactly where
            // that prefix ends.
            if (line.find("[" + level + "] {tavsvc} " + text) != std::string::npos)
                return true;
        }
        return false;
    }

    // Deleted together with its contents when the fixture ends. That is why TearDown redirects the
    // named logger first.
    QTemporaryDir install;
    std::shared_ptr<FakeLibraries> libraries;
    // Constant for the fixture's lifetime, so a service rebuilt or restarted in the same case
    // serves on the same address.
    const uint16_t port;
    // A case may lower this before the first service() call, as the own-timer case does with 20.
    unsigned long refreshIntervalMs = NO_REFRESH_WITHIN_A_CASE_MS;

private:
    // Private, so cases reach the service only through service() and running(), which build it
    // from the current setup.
    std::unique_ptr<TavService> fService;
};

// UPS0 is added beside the UPS1 from the constructor, and a policy for UPS1 is stored in the fake
// before the start.
TEST_F(TavServiceTest, StartLoadsBothLibrariesStartsTheEngineAndTakesItsSettings)
{
    libraries->setDevice(device("UPS0"));
    DeviceShutCfg policy;
    policy.id = "UPS1";
    policy.enabled = 1;
    libraries->setShutCfg(policy);

    service().start();

    // The config library is loaded, read and closed before the engine is loaded. The engine's
    // loggers are fetched both before and after the engine starts. The settings reads come device
    // by device, all five for UPS0 before those for UPS1.
    const std::vector<std::string> expected = {
        "loadConfig " + dir() + "config.so",
        "openTelvaConfig",
        "getTelvaConfig",
        "closeTelvaConfig",
        "loadEngine " + dir() + "telva.so",
        "isRunning",
        "logger devicetelva",
        "logger devicemanager",
        "logger wirelink",
        "start",
        "logger devicetelva",
        "logger devicemanager",
        "logger wirelink",
        "tarvelloConfig",
        "notifyConfig",
        "devices",
        "devMailConfig UPS0",
        "devEventApp UPS0",
        "devDialerConfig UPS0",
        "devShutdownConfig UPS0",
        "devSchedule UPS0",
        "devMailConfig UPS1",
        "devEventApp UPS1",
        "devDialerConfig UPS1",
        "devShutdownConfig UPS1",
        "devSchedule UPS1",
    };
    const std::vector<std::string> calls = libraries->calls();
    // Only this prefix is compared. Calls after the last settings read, such as countdown reads
    // while the cache fills, are left unchecked.
    ASSERT_GE(calls.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + expected.size()), expected);

    EXPECT_TRUE(service().isRunning());
    // The policy stored in the fake reached the service's own copy during the start, without any
    // refresh.
    EXPECT_EQ(service().getDeviceShutCfg(nullptr, "UPS1").enabled, 1u);
    EXPECT_TRUE(logged("TRACE", "TavService: <start> Server up: <port = " + std::to_string(port) + ">."));
    // The REST server answers once start has returned.
    EXPECT_EQ(http("GET", "/mon").status, 200);

    // Each logger writes to its file in log/ at its level, the driver's ones
    // too, which only the started engine can give.
    const qel::LoggerConfig own = service().logger()->getConfig();
    EXPECT_EQ(own.file, dir() + "log/tavsvc.log");
    EXPECT_EQ(own.level, qel::LOG_LEVEL_TRACE);
    EXPECT_EQ(own.output, qel::LOG_OUTPUT_FILE);
    const qel::LoggerConfig wirelink = libraries->engineLogger("wirelink")->getConfig();
    EXPECT_EQ(wirelink.file, dir() + "log/wirelink.log");
    EXPECT_EQ(wirelink.level, qel::LOG_LEVEL_ERROR);
    EXPECT_EQ(libraries->engineLogger("devicemanager")->getConfig().file, dir() + "log/device.log");
}

// The same start repeated once for each call the fake can fail.
TEST_F(TavServiceTest, EachStartFailureIsLoggedOnceAndEndsTheStart)
{
    const struct {
        const char* operation;
        const char* logText;
    } cases[] = {
        {"loadConfig", "TavService: <start> Error: "},
        {"getTelvaConfig", "TavService: <start> Error: "},
        {"loadEngine", "TavService: <start> Error: "},
        {"start", "TavService: <start> Error: "},
        {"tarvelloConfig", "TavService: <start> Error getting Tarvello configuration: "},
        {"notifyConfig", "TavService: <start> Error getting Notify configuration: "},
        {"devMailConfig", "TavService: <start> Error getting email configuration: "},
        {"devEventApp", "TavService: <start> Error getting event app: "},
        {"devDialerConfig", "TavService: <start> Error getting dialer configuration: "},
        {"devShutdownConfig", "TavService: <start> Error getting shutdown configuration: "},
        {"devSchedule", "TavService: <start> Error getting schedule configuration: "},
    };
    // Each case builds its own directory and fake, so the log and the call list of one case cannot
    // mix with another's.
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.operation);
        QTemporaryDir caseDir;
        auto caseLibraries = std::make_shared<FakeLibraries>();
        TelvaConfig config;
        config.web.tcpPort = port;
        caseLibraries->setTelvaConfig(config);
        caseLibraries->setDevice(device("UPS1"));
        // A failed call throws with the message "<operation> failed.", which the expected log line
        // and exception both contain.
        caseLibraries->fail(failure.operation);
        // Built from the directory and the fake alone, so the refresh interval takes its default.
        // The fixture's own service is never created in this case, so nothing listens on the port
        // except what this start might open.
        TavService failing({caseDir.path().toStdString(), caseLibraries});

        const std::string message = std::string(failure.operation) + " failed.";
        try {
            failing.start();
            ADD_FAILURE() << "the start went through";
        } catch (const qel::Exception& e) {
            EXPECT_EQ(e.getMessage(), message);
        }
        // A failure at any step, including the reads after the engine started, leaves the service
        // not running.
        EXPECT_FALSE(failing.isRunning());
        EXPECT_FALSE(http("GET", "/mon").ok) << "the REST server runs";

        std::ifstream log(caseDir.path().toStdString() + "/log/tavsvc.log");
        int fatalLines = 0;
        // Every line in the log must be the fatal line for this failure, and there must be exactly
        // one, so no other line may come before or after it.
        for (std::string line; std::getline(log, line);) {
            EXPECT_NE(line.find(std::string("[FATAL] {tavsvc} ") + failure.logText + message), std::string::npos)
                << line;
            ++fatalLines;
        }
        EXPECT_EQ(fatalLines, 1);
    }
}

// With telvaEnable false, the start ends at the read of the Tarvello configuration.
TEST_F(TavServiceTest, WithTheEngineSwitchedOffTheStartEndsWithoutLoadingIt)
{
    switchEngine(false);
    try {
        service().start();
        ADD_FAILURE() << "the start went through";
    } catch (const qel::Exception& e) {
        // This message comes from the service's side, not from a failed call in the fake.
        EXPECT_EQ(e.getMessage(), "Library libtelva not loaded.");
    }
    EXPECT_TRUE(
        logged("FATAL", "TavService: <start> Error getting Tarvello configuration: Library libtelva not loaded."));
    // The engine library is never loaded.
    EXPECT_FALSE(libraries->engineLoaded());
    EXPECT_FALSE(service().isRunning());
    EXPECT_FALSE(http("GET", "/mon").ok);
}

// No loggers from the engine and a failing device list both let the start go on.
TEST_F(TavServiceTest, StartGoesOnWithoutEngineLoggersOrDeviceList)
{
    libraries->giveNoLoggers();
    // With the device list failing, the per-device settings reads are skipped entirely, as the
    // loop below confirms.
    libraries->fail("devices");
    service().start();
    EXPECT_TRUE(service().isRunning());
    for (const std::string& call : libraries->calls())
        EXPECT_EQ(call.find("devMailConfig"), std::string::npos) << "settings read for a device nobody listed";
}

// The first service uses a directory and fake of its own, but the same port as the fixture's
// service.
TEST_F(TavServiceTest, ATakenPortEndsTheStart)
{
    // Another server holds the port first.
    auto holder = std::make_shared<FakeLibraries>();
    TelvaConfig config;
    config.web.tcpPort = port;
    holder->setTelvaConfig(config);
    QTemporaryDir holderDir;
    TavService first({holderDir.path().toStdString(), holder});
    // This start must succeed and hold the port, so that the second start meets a taken port.
    first.start();

    // Standard error is captured because, as the comment below says, that is the only place this
    // failure is reported.
    testing::internal::CaptureStderr();
    EXPECT_THROW(service().start(), qel::Exception);
    const std::string standardError = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(service().isRunning());
    // The port is known to be taken before anything of the engine happens.
    EXPECT_FALSE(libraries->engineLoaded());
    // The log file may be the one of the instance holding the port: the
    // failure is told on standard error only.
    EXPECT_TRUE(logLines("").empty());
    // The full text includes the port number and the system's message for a port that is already
    // in use.
    EXPECT_NE(standardError.find("[FATAL] {tavsvc} TavService: <start> Error: Failed to create listener: failed to "
                                 "open listener (port " +
                                 std::to_string(port) + ": Address already in use)"),
              std::string::npos)
        << standardError;
}

// The countdown is started at 120000 and checked to be above 100000. This leaves room for it to
// run down between the start and the read.
TEST_F(TavServiceTest, RefreshPutsEachDeviceWithCountdownCatalogueAndPolicyInTheCache)
{
    Regressive countdown(ShutdownCause::EndAutonomy);
    countdown.start(120000);
    DeviceConfig catalogue;
    catalogue.name = "Tarvello Sim 1200";
    libraries->setDevice(device("UPS1"), countdown, catalogue);
    DeviceShutCfg policy;
    policy.id = "UPS1";
    policy.enabled = 1;
    policy.counterOpBattery = 2;
    libraries->setShutCfg(policy);

    running();

    const qel::JsonObject detail = getJson("/mon/1.1/device/UPS1").value("device").toObject();
    EXPECT_EQ(detail.value("name"), qel::JsonValue("Sim UPS1"));
    const qel::JsonObject regressive = detail.value("regressive").toObject();
    EXPECT_EQ(regressive.value("cause"), qel::JsonValue(static_cast<int>(ShutdownCause::EndAutonomy)));
    EXPECT_GT(regressive.value("value").toDouble(), 100000);
    EXPECT_EQ(detail.value("shutdown").toObject().value("counterOpBattery"), qel::JsonValue(2));
    EXPECT_EQ(getJson("/mon/1.1/device/UPS1/config").value("config").toObject().value("name"),
              qel::JsonValue("Tarvello Sim 1200"));

    // The same under the server's own address.
    const qel::JsonArray computers = getJson("/mon/1.1/computer").value("computers").toArray();
    // The computer list holds exactly one entry, whose address is then used as a path.
    ASSERT_EQ(computers.size(), 1);
    const std::string ownAddress = computers.at(0).toObject().value("ip").toString();
    EXPECT_EQ(http("GET", "/mon/1.1/computer/" + ownAddress + "/device/UPS1").status, 200);

    // A countdown the engine cannot give leaves the device listed, idle,
    // and is told once while it lasts and once when it has ended.
    const std::string countdownRead = "TavService: <refresh> <id=UPS1>: ";
    // Trace of the failing countdown: the first refresh fails and logs the error. The second also
    // fails and logs nothing new. After clearFailures, the third succeeds and logs that it works
    // again after 2 failures. The fourth logs nothing. That gives the two lines counted below.
    libraries->fail("counter");
    service().onTimer();
    const qel::JsonObject idle = getJson("/mon/1.1/device/UPS1").value("device").toObject();
    // While the countdown cannot be read, the device stays in the cache with a countdown value of
    // -1.
    EXPECT_EQ(idle.value("regressive").toObject().value("value"), qel::JsonValue(-1));
    service().onTimer();
    libraries->clearFailures();
    service().onTimer();
    service().onTimer();
    EXPECT_EQ(logLines(countdownRead).size(), 2u);
    EXPECT_TRUE(logged("ERROR", countdownRead + "Error reading the device's countdown: counter failed."));
    EXPECT_TRUE(logged("WARNING", countdownRead + "Works again after 2 failures: reading the device's countdown."));

    // A device list that fails keeps the cache; a device the engine dropped
    // leaves it.
    libraries->removeDevice("UPS1");
    // The device is removed and the list read fails in the same refresh. The failure keeps the
    // cached UPS1, so it still answers 200.
    libraries->fail("devices");
    service().onTimer();
    EXPECT_EQ(http("GET", "/mon/1.1/device/UPS1").status, 200);
    libraries->clearFailures();
    // Once the list is read again, UPS1 is gone from both the detail and the list.
    service().onTimer();
    EXPECT_EQ(http("GET", "/mon/1.1/device/UPS1").status, 404);
    EXPECT_EQ(getJson("/mon/1.1/device").value("devices").toArray().size(), 0);
}

TEST_F(TavServiceTest, TheServiceRefreshesOnItsOwnTimer)
{
    // A short interval set before the first service() call, so the service's own timer does the
    // refreshing here.
    refreshIntervalMs = 20;
    service().start();
    // UPS2 is added only after the start, so only a refresh made by the timer can put it in the
    // cache.
    libraries->setDevice(device("UPS2"));
    EXPECT_TRUE(waitUntil([&] { return http("GET", "/mon/1.1/device/UPS2").status == 200; }, std::chrono::seconds(10)));
}

// The levels and files of the service's and the engine's loggers follow an
// edit of the [debug] part from the next configuration read, every eighth
// refresh, without a restart; a read that finds them as they were touches no
// logger.
TEST_F(TavServiceTest, ALoggerEditCountsFromTheNextConfigurationReadWithoutARestart)
{
    // running() has already read the configuration once during the start.
    TavService& svc = running();
    const auto count = [&](const std::string& call) {
        const std::vector<std::string> calls = libraries->calls();
        return std::count(calls.begin(), calls.end(), call);
    };
    // A setting made by hand shows whether a read set the logger again.
    qel::Logger* driver = libraries->engineLogger("devicemanager");
    qel::LoggerConfig byHand = driver->getConfig();
    byHand.level = qel::LOG_LEVEL_DEBUG;
    driver->configure(byHand);

    libraries->clearCalls();
    // 16 refreshes with a read every eighth give the 2 configuration reads expected below.
    for (int refresh = 0; refresh < 16; ++refresh)
        svc.onTimer();
    EXPECT_EQ(count("getTelvaConfig"), 2) << "two reads in 16 refreshes of 3 s";
    EXPECT_EQ(driver->getConfig().level, qel::LOG_LEVEL_DEBUG) << "nothing changed, nothing set";

    TelvaConfig edited;
    edited.web.tcpPort = port;
    edited.debug.deviceTelvaFilename = "tavsvc.log";
    edited.debug.deviceTelvaLevel = qel::LOG_LEVEL_INFO;
    edited.debug.deviceManagerFilename = "device.log";
    edited.debug.deviceManagerLevel = qel::LOG_LEVEL_TRACE;
    edited.debug.wirelinkFilename = "link.log";
    edited.debug.wirelinkLevel = qel::LOG_LEVEL_ERROR;
    libraries->setTelvaConfig(edited);
    // Called directly, so the case does not have to run eight more refreshes to reach the next
    // read.
    svc.readConfiguration();

    EXPECT_EQ(svc.logger()->getConfig().level, qel::LOG_LEVEL_INFO);
    EXPECT_EQ(libraries->engineLogger("devicetelva")->getConfig().level, qel::LOG_LEVEL_INFO);
    EXPECT_EQ(driver->getConfig().level, qel::LOG_LEVEL_TRACE);
    // The file name change also reaches the engine's logger, now under log/.
    EXPECT_EQ(libraries->engineLogger("wirelink")->getConfig().file, dir() + "log/link.log");
    // Neither start nor stop is called on the engine: the new logger settings apply while it keeps
    // running.
    EXPECT_EQ(count("start"), 0);
    EXPECT_EQ(count("stop"), 0);
    EXPECT_TRUE(svc.isRunning());
}

TEST_F(TavServiceTest, FromItsFirstAnswerTheServiceKnowsThisComputerAndTheEnginesDevices)
{
    // UPS2 is added with a countdown, so the start reads countdowns for two devices and the hook
    // below runs during the fill.
    libraries->setDevice(device("UPS2"), Regressive(ShutdownCause::EndAutonomy), DeviceConfig());
    // A read while the start takes the engine's devices into the cache: the
    // port must not answer before the cache holds them.
    // Settings and computer list reads answer for a running service only: it
    // runs by then.
    std::vector<testhttp::Reply> duringTheFill;
    bool servingDuringTheFill = false;
    // The hook runs inside each countdown read. Each run sends a request bounded by 1000 and
    // overwrites the running flag, so the check below reflects the last read.
    libraries->onCounter([&] {
        duringTheFill.push_back(testhttp::request("GET", testhttp::url(port, "/mon/1.1/device"), "", {}, 1000));
        servingDuringTheFill = service().isRunning() && service().getComputerList().size() == 1;
    });
    service().start();
    libraries->onCounter(nullptr);

    // Without any countdown read, the checks of the replies below would pass with nothing to
    // check.
    ASSERT_FALSE(duringTheFill.empty()) << "the start reads the devices' countdowns";
    for (const testhttp::Reply& reply : duringTheFill)
        EXPECT_FALSE(reply.ok) << reply.status << " " << reply.body;
    EXPECT_TRUE(servingDuringTheFill);
    // After the start returns, both UPS1 and UPS2 are listed.
    EXPECT_EQ(getJson("/mon/1.1/device").value("devices").toArray().size(), 2);
    EXPECT_EQ(http("GET", "/mon/1.1/device/UPS2").status, 200);
    EXPECT_EQ(getJson("/mon/1.1/computer").value("computers").toArray().size(), 1);

    // An engine without devices yet: this computer, with an empty list.
    service().stop();
    libraries->removeDevice("UPS1");
    libraries->removeDevice("UPS2");
    service().start();
    // The start still succeeds and serves an empty device list.
    EXPECT_EQ(getJson("/mon/1.1/device").value("devices").toArray().size(), 0);
}

TEST_F(TavServiceTest, AStartWhosePortIsTakenLeavesTheServiceNotRunning)
{
    // Another program listens on the service's port.
    const int other = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(other, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(other, 1), 0);

    EXPECT_THROW(service().start(), qel::Exception);
    EXPECT_FALSE(service().isRunning());
    // After the failed start, reads return an empty computer list and default settings.
    EXPECT_TRUE(service().getComputerList().empty());
    EXPECT_EQ(service().getTavCfg(nullptr).toString(), TavConfig().toString());
    // Freeing the port lets the same instance start again after its failed start.
    close(other);

    service().start();
    EXPECT_TRUE(service().isRunning());
    // The restarted instance serves UPS1.
    EXPECT_EQ(getJson("/mon/1.1/device").value("devices").toArray().size(), 1);
}

TEST_F(TavServiceTest, TheRefreshReadsACatalogueRecordAgainOnlyForAnotherModel)
{
    // Counts catalogue reads for UPS1 in the fake's call list.
    const auto catalogueReads = [&] {
        int reads = 0;
        for (const std::string& call : libraries->calls())
            reads += call == "config UPS1" ? 1 : 0;
        return reads;
    };
    DeviceConfig first;
    first.family = 1;
    first.model = 1;
    first.name = "Tarvello Sim 1200";
    Device ups = device("UPS1");
    ups.family = 1;
    ups.model = 1;
    // Family 1, model 1, with a catalogue record to match.
    libraries->setDevice(ups, Regressive(), first);
    TavService& svc = running();
    svc.onTimer();
    // running() made a start and one refresh, and one more refresh followed. Across all of these
    // the record was read once.
    EXPECT_EQ(catalogueReads(), 1);

    DeviceConfig second = first;
    second.model = 2;
    second.name = "Tarvello Sim 2200";
    ups.model = 2;
    // Only the model changes, from 1 to 2.
    libraries->setDevice(ups, Regressive(), second);
    svc.onTimer();
    svc.onTimer();
    // Two more refreshes add one read, not two: the record is read again when the model changes,
    // and not on the next refresh.
    EXPECT_EQ(catalogueReads(), 2);
    EXPECT_EQ(getJson("/mon/1.1/device/UPS1/config").value("config").toObject().value("name"),
              qel::JsonValue("Tarvello Sim 2200"));
}

TEST_F(TavServiceTest, CommandsReachTheEngineForThisComputerOnly)
{
    using Command = std::function<void(TavService&, const char* host)>;
    // One entry per command. engineCall is the call the fake must record, with its arguments. The
    // name before its first space is also the operation the fake is told to fail.
    const struct {
        const char* logName;
        const char* traceText;  // with the host 127.0.0.1 and the device UPS1
        const char* engineCall;
        Command command;
    } commands[] = {
        {"delDevice", "Delete Device <host=127.0.0.1, deviceId=UPS1>", "deleteDevice UPS1",
         [](TavService& s, const char* h) { s.delDevice(h, "UPS1"); }},
        {"putDeviceUser", "User configuration <host=127.0.0.1, deviceId=UPS1>", "changeUserDevice UPS1 Ana Servers",
         [](TavService& s, const char* h) { s.putDeviceUser(h, "UPS1", "Ana", "Servers"); }},
        {"putDeviceShutdown", "Manual Shutdown <host=127.0.0.1, deviceId=UPS1>", "manualDevShutdown UPS1",
         [](TavService& s, const char* h) { s.putDeviceShutdown(h, "UPS1"); }},
        {"delDeviceShutdown", "Cancel Shutdown <host=127.0.0.1, deviceId=UPS1>", "cancelDevShutdown UPS1",
         [](TavService& s, const char* h) { s.delDeviceShutdown(h, "UPS1"); }},
        {"putDeviceDischarge", "Device discharge battery <host=127.0.0.1, deviceId=UPS1>", "manualDevDischarge UPS1 2",
         [](TavService& s, const char* h) { s.putDeviceDischarge(h, "UPS1", 2); }},
        {"putDeviceSetICBattery", "Device IC Battery <host=127.0.0.1, deviceId=UPS1>", "deviceSetICBattery UPS1 40",
         [](TavService& s, const char* h) { s.putDeviceSetICBattery(h, "UPS1", 40); }},
        {"putDeviceSetLineSense", "Device Line Sense <host=127.0.0.1, deviceId=UPS1>", "deviceSetLineSense UPS1 3",
         [](TavService& s, const char* h) { s.putDeviceSetLineSense(h, "UPS1", 3); }},
        {"putDeviceProgDaskor", "Device Daskor <host=127.0.0.1, deviceId=UPS1>", "deviceProgDaskor UPS1 1 2 9000000000",
         [](TavService& s, const char* h) { s.putDeviceProgDaskor(h, "UPS1", 1, 2, 9000000000L); }},
        {"putChangeColor", "Change device LED Color <host=127.0.0.1>", "changeColorDevice UPS1 10 20 30 random",
         [](TavService& s, const char* h) { s.putDeviceChangeColor(h, "UPS1", 10, 20, 30, true); }},
        {"putClearEvents", "Clear device Events <host=127.0.0.1>", "clearEventsDevice UPS1",
         [](TavService& s, const char* h) { s.putDeviceClearEvents(h, "UPS1"); }},
    };
    // The service is started and refreshed once before any command is sent.
    TavService& svc = running();
    for (const auto& command : commands) {
        SCOPED_TRACE(command.logName);
        const std::string prefix = std::string("TavService: <") + command.logName + "> ";
        // The command, then the reads that show what it did.
        for (const char* local : {static_cast<const char*>(nullptr), "", "127.0.0.1"}) {
            libraries->clearCalls();
            command.command(svc, local);
            EXPECT_EQ(libraries->calls(), (std::vector<std::string>{command.engineCall, "device UPS1", "counter UPS1"}));
        }
        EXPECT_TRUE(logged("TRACE", prefix + command.traceText));

        for (const char* remote : {"192.168.0.7", "localhost", "127.0.0.2"}) {
            libraries->clearCalls();
            command.command(svc, remote);
            EXPECT_TRUE(libraries->calls().empty()) << remote;
        }

        // For example, "deviceProgDaskor UPS1 1 2 9000000000" makes the fake fail
        // deviceProgDaskor. That expected call also shows that a value wider than 32 bits reaches
        // the engine unchanged.
        const std::string operation = command.engineCall;
        libraries->fail(operation.substr(0, operation.find(' ')));
        EXPECT_THROW(command.command(svc, nullptr), qel::NotFoundException);
        // Exactly one fatal line per command. Each command's prefix is different, so lines from
        // earlier commands do not count here.
        EXPECT_EQ(logLines("[FATAL] {tavsvc} " + prefix + "Error: ").size(), 1u);
        libraries->clearFailures();
    }
}

// A read right after a command shows what it did, and a refresh that read
// the engine before the command never puts its older copy back; the command
// never waits for the refresh either.
TEST_F(TavServiceTest, ACommandShowsAtOnceAndNoEarlierRefreshHidesIt)
{
    // A running manual countdown, so an idle one after the cancel shows up as -1.
    Regressive counting(ShutdownCause::Manual);
    counting.start(600000);
    libraries->setDevice(device("UPS1"), counting);
    TavService& svc = running();
    const auto countdownValue = [&] {
        return getJson("/mon/1.1/device/UPS1")
            .value("device")
            .toObject()
            .value("regressive")
            .toObject()
            .value("value")
            .toDouble();
    };
    ASSERT_GT(countdownValue(), 0);

    // A refresh that has read the running countdown, held before it stores.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Only the first countdown read blocks. Later reads, including the one the cancel triggers,
    // pass through the hook straight away.
    std::atomic<bool> first{true};
    libraries->onCounter([&] {
        if (!first.exchange(false))
            return;
        // Signals that the refresh has read the countdown and is now held before it stores it.
        entered.set_value();
        released.wait();
    });
    std::thread refresh([&] { svc.onTimer(); });
    // The cancel is sent only once the refresh holds its older copy.
    entered.get_future().wait();

    // The engine stopped the countdown for the cancel.
    libraries->setDevice(device("UPS1"));
    // The body carries a confirmation, and the request is bounded by 20000 so that a cancel
    // waiting on the held refresh fails the case instead of hanging it.
    const testhttp::Reply cancel =
        testhttp::request("DELETE", testhttp::url(port, "/mon/1.1/device/UPS1/shutdown"), R"({"confirm":1})", {}, 20000);
    EXPECT_EQ(cancel.status, 204) << cancel.body;
    EXPECT_EQ(countdownValue(), -1) << "the read right after the answer";
    // The refresh goes on with the countdown it read before the cancel.
    release.set_value();
    refresh.join();
    libraries->onCounter(nullptr);
    // Even so, the value stays at -1: the held refresh did not store its older copy over the
    // command's result.
    EXPECT_EQ(countdownValue(), -1) << "the refresh that read before the cancel";

    // A refresh that reads after it shows what the engine has from then on.
    libraries->setDevice(device("UPS1"), counting);
    svc.onTimer();
    EXPECT_GT(countdownValue(), 0);
}

// A cancel too late for the shutdown is the engine's answer: it reaches the
// REST layer as such, and the service logs no failure for it, but a warning
// that the shutdown goes on.
TEST_F(TavServiceTest, ACancelTooLateIsPassedOnWithoutAFailureLine)
{
    TavService& svc = running();
    // The fake answers every cancel with CancelTooLate for the Daskor cause.
    libraries->answerCancelsTooLate(tarvello::CancelTooLate::Cause::Daskor);
    try {
        svc.delDeviceShutdown(nullptr, "UPS1");
        ADD_FAILURE() << "answered as done";
    } catch (const tarvello::CancelTooLate& e) {
        // The exception reaches the caller with its cause unchanged.
        EXPECT_EQ(e.cause(), tarvello::CancelTooLate::Cause::Daskor);
    }
    // The message after << is evaluated only when the check fails, so front() is only ever called
    // on a non-empty list.
    EXPECT_TRUE(logLines("[FATAL]").empty()) << logLines("[FATAL]").front();
    // The warning ends with the exception's own message.
    EXPECT_TRUE(logged("WARNING", "TavService: <delDeviceShutdown> Cancel Shutdown <host=127.0.0.1, deviceId=UPS1>: " +
                                      tarvello::CancelTooLate(tarvello::CancelTooLate::Cause::Daskor).getMessage()));
}

// So is a start refused while a zero is held.
TEST_F(TavServiceTest, AStartRefusedDuringAHeldZeroIsPassedOnWithoutAFailureLine)
{
    TavService& svc = running();
    // The fake refuses every start with ZeroHeld.
    libraries->answerStartsHeld();
    EXPECT_THROW(svc.putDeviceShutdown(nullptr, "UPS1"), tarvello::ZeroHeld);
    EXPECT_TRUE(logLines("[FATAL]").empty()) << logLines("[FATAL]").front();
    EXPECT_TRUE(logged("WARNING", "TavService: <putDeviceShutdown> Manual Shutdown <host=127.0.0.1, deviceId=UPS1>: " +
                                      tarvello::ZeroHeld().getMessage()));
}

// A request repeated by the thousand writes a few lines per kind of line and
// device, and one line that counts the rest: the last, partial minute's
// count when the service stops.
TEST_F(TavServiceTest, TheLinesOfARepeatedRequestAreCappedAndCounted)
{
    using Request = std::function<void(TavService&)>;
    // Each entry is a request that always fails, the level of its line, the line itself, and the
    // count line. The count names the subject the lines are counted under: the device, the host
    // for a settings write, or the family and model for the catalogue.
    const struct {
        const char* name;
        Request request;
        const char* level;
        std::string line;
        std::string countLine;
    } cases[] = {
        {"a too-late cancel", [](TavService& s) { s.delDeviceShutdown(nullptr, "UPS1"); }, "WARNING",
         "TavService: <delDeviceShutdown> Cancel Shutdown <host=127.0.0.1, deviceId=UPS1>: Too late to cancel",
         "TavService: <delDeviceShutdown> 7 more warnings about <UPS1> were not logged."},
        {"a command whose driver call fails", [](TavService& s) { s.putDeviceSetLineSense(nullptr, "UPS1", 3); },
         "FATAL", "TavService: <putDeviceSetLineSense> Error: deviceSetLineSense failed.",
         "TavService: <putDeviceSetLineSense> 7 more failures about <UPS1> were not logged."},
        {"a refused settings write", [](TavService& s) { s.postTavCfg(nullptr, qel::JsonObject()); }, "FATAL",
         "TavService: <postTavCfg> Error: updTarvelloConfig failed.",
         "TavService: <postTavCfg> 7 more failures about <127.0.0.1> were not logged."},
        {"a catalogue that cannot be opened", [](TavService& s) { s.getDeviceConfig(1, 2); }, "FATAL",
         "TavService: <getDeviceConfig> Error: openDevicesConfig failed.",
         "TavService: <getDeviceConfig> 7 more failures about <family=1, model=2> were not logged."},
    };
    TavService& svc = running();
    // Cancels are answered as too late, and the other three operations are made to fail. All four
    // requests then throw every time.
    libraries->answerCancelsTooLate(tarvello::CancelTooLate::Cause::Zero);
    for (const char* operation : {"deviceSetLineSense", "updTarvelloConfig", "openDevicesConfig"})
        libraries->fail(operation);
    for (const auto& test : cases) {
        // Ten repeats each. Three lines are logged and the remaining 10 - 3 = 7 are left to the
        // count line.
        for (int i = 0; i < 10; ++i)
            EXPECT_THROW(test.request(svc), qel::Exception) << test.name;
    }
    // The stop writes the count for the unfinished minute. Without it, no count line would exist
    // yet.
    svc.stop();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        // Exactly three lines of the request, and exactly one count line at the same level.
        EXPECT_EQ(logLines(test.line).size(), 3u);
        EXPECT_TRUE(logged(test.level, test.line));
        EXPECT_EQ(logLines(test.countLine).size(), 1u);
        EXPECT_TRUE(logged(test.level, test.countLine));
    }
}

TEST_F(TavServiceTest, ASettingsWriteChangesTheCopyOnlyOnceTheEngineHasTakenIt)
{
    using Write = std::function<void(TavService&, const char* host, qel::JsonObject)>;
    using Read = std::function<qel::JsonObject(TavService&)>;
    // One entry per settings write. engineStore is the engine call that stores the record, key is
    // the field being written, and first and second are two values for it.
    const struct {
        const char* logName;
        const char* traceText;
        const char* engineStore;
        const char* key;
        qel::JsonValue first;
        qel::JsonValue second;
        Write write;
        Read read;
        // The engine read that gives the copy, when the engine may store
        // another record than the one sent.
        const char* storedForm = nullptr;
    } writes[] = {
        {"putDeviceSetSchedule", "Put Device Schedule <host=127.0.0.1, deviceId=UPS1>", "updDevSchedule", "houron", 7,
         9, [](TavService& s, const char* h, qel::JsonObject b) { s.putDeviceSetSchedule(h, "UPS1", b); },
         [](TavService& s) { return s.getDeviceSchedule(nullptr, "UPS1").toJson(); }, "devSchedule UPS1"},
        {"postDeviceMailCfg", "Posting Device Email <host=127.0.0.1>", "updDevMailConfig", "server", "smtp.a", "smtp.b",
         [](TavService& s, const char* h, qel::JsonObject b) { s.postDeviceMailCfg(h, "UPS1", b); },
         [](TavService& s) { return s.getDeviceMailCfg(nullptr, "UPS1").toJson(); }},
        {"postDeviceEventApp", "Posting Device EventApp <host=127.0.0.1>", "updDevEventApp", "idEvent1", 3, 4,
         [](TavService& s, const char* h, qel::JsonObject b) { s.postDeviceEventApp(h, "UPS1", b); },
         [](TavService& s) { return s.getDeviceEventApp(nullptr, "UPS1").toJson(); }},
        {"postDeviceDialCfg", "Post Device Dialer <host=127.0.0.1>", "updDevDialerConfig", "phone1", "555", "666",
         [](TavService& s, const char* h, qel::JsonObject b) { s.postDeviceDialCfg(h, "UPS1", b); },
         [](TavService& s) { return s.getDeviceDialCfg(nullptr, "UPS1").toJson(); }},
        {"postDeviceShutdown", "Post Device Shutdown <host=127.0.0.1>", "updDevShutdownConfig", "enabled", 1, 0,
         [](TavService& s, const char* h, qel::JsonObject b) { s.postDeviceShutCfg(h, "UPS1", b); },
         [](TavService& s) { return s.getDeviceShutCfg(nullptr, "UPS1").toJson(); }},
        {"postTavCfg", "Change Tarvello options <host=127.0.0.1>", "updTarvelloConfig", "detect", 2, 3,
         [](TavService& s, const char* h, qel::JsonObject b) { s.postTavCfg(h, b); },
         [](TavService& s) { return s.getTavCfg(nullptr).toJson(); }},
        {"postNotifyCfg", "Change Notify options <host=127.0.0.1>", "updNotifyConfig", "option", 1, 2,
         [](TavService& s, const char* h, qel::JsonObject b) { s.postNotifyCfg(h, b); },
         [](TavService& s) { return s.getNotifyCfg(nullptr).toJson(); }},
    };
    TavService& svc = running();
    for (const auto& write : writes) {
        SCOPED_TRACE(write.logName);
        const std::string prefix = std::string("TavService: <") + write.logName + "> ";
        // Single-field bodies. The read-back compares only this field.
        qel::JsonObject first;
        first.setValue(write.key, write.first);
        qel::JsonObject second;
        second.setValue(write.key, write.second);

        libraries->clearCalls();
        // A null host stands for this computer, so the write reaches the engine.
        write.write(svc, nullptr, first);
        // The service's copy shows the value once the write has returned.
        EXPECT_EQ(write.read(svc).value(write.key), write.first);
        // One call, the store. For the schedule write, a second call reads back the form the
        // engine actually stored.
        EXPECT_EQ(libraries->calls().size(), write.storedForm ? 2u : 1u);
        if (write.storedForm) {
            EXPECT_EQ(libraries->calls().back(), write.storedForm);
        }
        EXPECT_TRUE(logged("TRACE", prefix + write.traceText));

        // Refused by the engine: the copy keeps what the engine has.
        libraries->fail(write.engineStore);
        // A failed store throws, and the copy keeps the first value.
        EXPECT_THROW(write.write(svc, nullptr, second), qel::NotFoundException);
        EXPECT_EQ(write.read(svc).value(write.key), write.first);
        // Exactly one fatal line for this write, naming the call that failed.
        EXPECT_EQ(logLines("[FATAL] {tavsvc} " + prefix + "Error: " + write.engineStore + " failed.").size(), 1u);
        libraries->clearFailures();

        // Another computer's settings are not this service's to keep.
        libraries->clearCalls();
        // A write for another host makes no engine call and leaves the copy as it was.
        write.write(svc, "192.168.0.7", second);
        EXPECT_TRUE(libraries->calls().empty());
        EXPECT_EQ(write.read(svc).value(write.key), write.first);
    }
}

TEST_F(TavServiceTest, ClearingTheEventsEmptiesTheHistoryServedOnceTheEngineHasTakenTheCommand)
{
    TavService& svc = running();
    // Event settings for two devices, so the check at the end can show that clearing one device
    // leaves the other untouched.
    svc.postDeviceEventApp(nullptr, "UPS1", json(R"({"idEvent1":24,"idEvent2":10})"));
    svc.postDeviceEventApp(nullptr, "UPS2", json(R"({"idEvent1":24})"));

    // Clearing fails at the engine, so the history is kept.
    libraries->fail("clearEventsDevice");
    EXPECT_THROW(svc.putDeviceClearEvents(nullptr, "UPS1"), qel::NotFoundException);
    EXPECT_EQ(svc.getDeviceEventApp(nullptr, "UPS1").idEvent1, 24u) << "the engine still has it";
    libraries->clearFailures();

    // A clear sent for another computer leaves the history as it is.
    svc.putDeviceClearEvents("192.168.0.7", "UPS1");
    EXPECT_EQ(svc.getDeviceEventApp(nullptr, "UPS1").idEvent1, 24u) << "another computer's command";

    svc.putDeviceClearEvents(nullptr, "UPS1");
    // After a successful clear, both the direct read and the REST answer show the default, empty
    // record.
    EXPECT_EQ(svc.getDeviceEventApp(nullptr, "UPS1").toJson(), DeviceEventApp().toJson());
    EXPECT_EQ(getJson("/mon/1.1/device/UPS1/eventapp"), DeviceEventApp().toJson());
    EXPECT_EQ(svc.getDeviceEventApp(nullptr, "UPS2").idEvent1, 24u);
}

TEST_F(TavServiceTest, AShutdownPolicyTheEngineRefusesIsNotServedOverRest)
{
    running();
    // The write is accepted, and the fake then holds counterOpBattery 2.
    ASSERT_EQ(http("POST", "/mon/1.1/device/UPS1/shutcfg", policyBody(1, 2)).status, 200);
    EXPECT_EQ(libraries->shutCfg("UPS1").counterOpBattery, 2u);

    libraries->fail("updDevShutdownConfig");
    // policyBody(0, 30) is refused. The reply is 500, and its body carries the engine's failure
    // message.
    const testhttp::Reply refused = http("POST", "/mon/1.1/device/UPS1/shutcfg", policyBody(0, 30));
    EXPECT_EQ(refused.status, 500);
    EXPECT_NE(refused.body.find("updDevShutdownConfig failed."), std::string::npos) << refused.body;
    // The REST read still serves what the engine holds: enabled 1 and counterOpBattery 2.
    const qel::JsonObject kept = getJson("/mon/1.1/device/UPS1/shutcfg");
    EXPECT_EQ(kept.value("enabled"), qel::JsonValue(1));
    EXPECT_EQ(kept.value("counterOpBattery"), qel::JsonValue(2));
}

// The shutdown agent reads the policy from the device detail every cycle: a
// stored policy is there at once, not only after the next refresh.
TEST_F(TavServiceTest, TheDeviceDetailShowsAStoredPolicyAtOnce)
{
    running();
    const auto shownPolicy = [&] { return getJson("/mon/1.1/device/UPS1").value("device").toObject().value("shutdown"); };
    // Before any write, the detail shows the policy with enabled 0.
    EXPECT_EQ(shownPolicy().toObject().value("enabled"), qel::JsonValue(0));

    // policyBody(1, 7, 45): the detail shows all three values straight after the reply, with no
    // refresh in between.
    ASSERT_EQ(http("POST", "/mon/1.1/device/UPS1/shutcfg", policyBody(1, 7, 45)).status, 200);
    const qel::JsonObject shown = shownPolicy().toObject();
    EXPECT_EQ(shown.value("enabled"), qel::JsonValue(1));
    EXPECT_EQ(shown.value("counterOpBattery"), qel::JsonValue(7));
    EXPECT_EQ(shown.value("counterManual"), qel::JsonValue(45));
    // The policy endpoint and the policy inside the device detail serve the same object.
    EXPECT_EQ(qel::JsonValue(getJson("/mon/1.1/device/UPS1/shutcfg")), shownPolicy());

    // A refused write shows nothing new.
    libraries->fail("updDevShutdownConfig");
    // After a refused write, the detail still shows counterManual 45.
    EXPECT_EQ(http("POST", "/mon/1.1/device/UPS1/shutcfg", policyBody(0, 30)).status, 500);
    EXPECT_EQ(shownPolicy().toObject().value("counterManual"), qel::JsonValue(45));
}

// The engine's records after it took up its database: a device's policy and
// the general settings with their theme.
void engineHolds(FakeLibraries& libraries, const DeviceShutCfg& policy, uint32_t theme)
{
    // The record is put into the fake, and the general settings go to the fake engine directly.
    // The service learns of neither until it reads them again.
    libraries.setShutCfg(policy);
    TavConfig general;
    general.theme = theme;
    libraries.engine().updTarvelloConfig(&general);
}

// After a start on a telva.db that another program held, the engine runs on
// defaults and takes up the stored settings once the file is free. The next
// refresh serves them: the copies, and the policy of the device detail that
// the shutdown agent acts on; the mail test flag, the service's own, stays.
// Until the engine says it took them up, nothing is read again.
TEST_F(TavServiceTest, SettingsTheEngineTakesUpFromItsDatabaseAreServedFromTheNextRefresh)
{
    TavService& svc = running();
    // Sets the mail test flag before the take-up, so the end of the case can check that the flag
    // survived it.
    svc.putDeviceMailTest(nullptr, "UPS1");
    DeviceShutCfg stored;
    stored.id = "UPS1";
    stored.enabled = 1;
    stored.cliHibernate = 0;
    // The engine now holds a policy with enabled 1 and cliHibernate 0, and a theme of 7.
    engineHolds(*libraries, stored, 7);
    // A stored device, which the engine tracks from the take-up on.
    libraries->setDevice(device("UPS2"));
    // The same record is reused for UPS2, with counterManual 45 added.
    stored.id = "UPS2";
    stored.counterManual = 45;
    libraries->setShutCfg(stored);
    const auto shownPolicy = [&](const std::string& id) {
        return getJson("/mon/1.1/device/" + id).value("device").toObject().value("shutdown").toObject();
    };

    // A refresh before the generation is raised reads none of the stored settings: the copy stays
    // at enabled 0, and the detail still shows cliHibernate 1.
    svc.onTimer();
    EXPECT_EQ(svc.getDeviceShutCfg(nullptr, "UPS1").enabled, 0u);
    EXPECT_EQ(shownPolicy("UPS1").value("cliHibernate"), qel::JsonValue(1));

    // Raising the generation is how the fake says the engine took up its database. The next
    // refresh reads all the settings again.
    libraries->raiseSettingsGeneration();
    svc.onTimer();
    EXPECT_EQ(shownPolicy("UPS1").value("enabled"), qel::JsonValue(1));
    EXPECT_EQ(shownPolicy("UPS1").value("cliHibernate"), qel::JsonValue(0));
    EXPECT_EQ(getJson("/mon/1.1/device/UPS1/shutcfg").value("cliHibernate"), qel::JsonValue(0));
    EXPECT_EQ(shownPolicy("UPS2").value("counterManual"), qel::JsonValue(45));
    EXPECT_EQ(svc.getDeviceShutCfg(nullptr, "UPS2").counterManual, 45u);
    EXPECT_EQ(svc.getTavCfg(nullptr).theme, 7u);
    // The flag is still 1. The take-up did not reset this value, which lives in the service.
    EXPECT_EQ(svc.getDeviceMailCfg(nullptr, "UPS1").test, 1u);
}

// A write answered while the refresh reads the settings the engine took up
// stands: what the refresh read before it is not served after it.
TEST_F(TavServiceTest, AWriteAnsweredWhileTheRefreshTakesUpTheStoredSettingsStands)
{
    TavService& svc = running();
    DeviceShutCfg stored;
    stored.id = "UPS1";
    stored.counterManual = 45;
    // The engine holds counterManual 45 and a theme of 7, and the generation is raised, so the
    // next refresh reads them.
    engineHolds(*libraries, stored, 7);
    libraries->raiseSettingsGeneration();
    // Runs once the refresh has read the policy with counterManual 45. The hook removes itself
    // first, so the write it sends does not trigger it again.
    libraries->afterPolicyRead([&] {
        libraries->afterPolicyRead(nullptr);
        // The write of 90 is answered while that refresh is still under way.
        EXPECT_EQ(http("POST", "/mon/1.1/device/UPS1/shutcfg", policyBody(1, 7, 90)).status, 200);
    });

    svc.onTimer();
    // 90 stands: the refresh did not store the 45 it read before the write, either in the copy or
    // in the detail.
    EXPECT_EQ(svc.getDeviceShutCfg(nullptr, "UPS1").counterManual, 90u);
    EXPECT_EQ(getJson("/mon/1.1/device/UPS1").value("device").toObject().value("shutdown").toObject().value(
                  "counterManual"),
              qel::JsonValue(90));
    // The next refresh reads them again, the write among them.
    svc.onTimer();
    // The fake now stores 90 from the write, so the next full read serves 90 as well.
    EXPECT_EQ(svc.getDeviceShutCfg(nullptr, "UPS1").counterManual, 90u);
    // The theme taken up in the earlier refresh is kept.
    EXPECT_EQ(svc.getTavCfg(nullptr).theme, 7u);
}

// The engine keeps its schedule when it takes none: the reads say so, and
// do not show a schedule that is not there.
TEST_F(TavServiceTest, AScheduleReadAnswersWhatTheEngineKept)
{
    TavService& svc = running();
    // hourOff 22 and weekday 1 are stored, and the read returns them.
    svc.putDeviceSetSchedule(nullptr, "UPS1", json(R"({"houroff":22,"utcoff":1765000000,"allweekday":[1]})"));
    EXPECT_EQ(svc.getDeviceSchedule(nullptr, "UPS1").hourOff, 22u);

    // From now on the fake keeps its schedule and ignores what it is sent.
    libraries->keepSchedules();
    // A write of 23 that the engine does not take.
    svc.putDeviceSetSchedule(nullptr, "UPS1", json(R"({"houroff":23,"utcoff":0})"));
    const DeviceSchedule kept = svc.getDeviceSchedule(nullptr, "UPS1");
    // The read shows what the engine kept, 22, not the 23 that was sent.
    EXPECT_EQ(kept.hourOff, 22u);
    EXPECT_EQ(kept.allWeekDay, 1u);
    // The kept record also carries the device's id.
    EXPECT_EQ(kept.id, "UPS1");
}

// The same under the computer's own address, whose answers the loopback
// name shares.
TEST_F(TavServiceTest, BothNamesOfThisComputerShowAStoredPolicyAtOnce)
{
    // UPS1 is set again, replacing the constructor's record with an identical one.
    libraries->setDevice(device("UPS1"));
    running();
    const qel::JsonArray computers = getJson("/mon/1.1/computer").value("computers").toArray();
    ASSERT_EQ(computers.size(), 1);
    const std::string ownAddress = computers.at(0).toObject().value("ip").toString();
    ASSERT_EQ(http("POST", "/mon/1.1/device/UPS1/shutcfg", policyBody(1, 7, 45)).status, 200);
    // Both the plain path and the path under the computer's own address show the new values
    // straight after the write.
    for (const std::string& base : {std::string("/mon/1.1"), "/mon/1.1/computer/" + ownAddress}) {
        const qel::JsonObject shutdown =
            getJson(base + "/device/UPS1").value("device").toObject().value("shutdown").toObject();
        EXPECT_EQ(shutdown.value("counterOpBattery"), qel::JsonValue(7)) << base;
        EXPECT_EQ(shutdown.value("enabled"), qel::JsonValue(1)) << base;
    }
}

TEST_F(TavServiceTest, ADeviceSettingsRecordIsStoredUnderTheDeviceOfThePath)
{
    TavService& svc = running();
    // The body names UPS9, but the record is stored under UPS1, the device of the path.
    svc.postDeviceShutCfg(nullptr, "UPS1", json(R"({"id":"UPS9","enabled":1})"));
    EXPECT_EQ(libraries->shutCfg("UPS1").id, "UPS1");
    // Nothing is stored under UPS9: its record in the fake keeps an empty id.
    EXPECT_EQ(libraries->shutCfg("UPS9").id, "");
    EXPECT_EQ(svc.getDeviceShutCfg(nullptr, "UPS1").id, "UPS1");
    svc.postDeviceMailCfg(nullptr, "UPS1", json(R"({"server":"smtp.a"})"));
    // The same holds for the mail settings.
    EXPECT_EQ(libraries->mailCfg("UPS1").id, "UPS1");
}

TEST_F(TavServiceTest, ReadsAnswerDefaultsForUnknownDevicesAndWhileStopped)
{
    DeviceShutCfg policy;
    policy.id = "UPS1";
    policy.enabled = 1;
    // The fake has the policy enabled before the service starts.
    libraries->setShutCfg(policy);
    TavService& svc = service();
    // A service that was built but never started answers with defaults and an empty computer list,
    // even though the fake holds the policy.
    EXPECT_EQ(svc.getDeviceShutCfg(nullptr, "UPS1").enabled, 0u);
    EXPECT_TRUE(svc.getComputerList().empty());

    svc.start();
    EXPECT_EQ(svc.getDeviceShutCfg(nullptr, "UPS1").enabled, 1u);
    // An unknown device gets a default record with an empty id.
    EXPECT_EQ(svc.getDeviceShutCfg(nullptr, "NEW").id, "");
    EXPECT_EQ(svc.getComputerList().size(), 1u);

    svc.stop();
    // After a stop, the reads return defaults again.
    EXPECT_EQ(svc.getDeviceShutCfg(nullptr, "UPS1").enabled, 0u);
    EXPECT_EQ(svc.getTavCfg(nullptr).toJson(), TavConfig().toJson());
    EXPECT_TRUE(svc.getComputerList().empty());
}

TEST_F(TavServiceTest, TheMailTestFlagStaysInTheService)
{
    TavService& svc = running();
    libraries->clearCalls();
    // The flag is set even for another computer's host, and no engine call is made.
    svc.putDeviceMailTest("192.168.0.7", "UPS1");
    EXPECT_EQ(svc.getDeviceMailCfg(nullptr, "UPS1").test, 1u);
    EXPECT_TRUE(
        logged("TRACE", "TavService: <putDeviceMailTest> Setting email test <host=192.168.0.7, deviceId=UPS1>"));
    svc.delDeviceMailTest(nullptr, "UPS1");
    EXPECT_EQ(svc.getDeviceMailCfg(nullptr, "UPS1").test, 0u);
    // Neither setting nor clearing the flag made any engine call.
    EXPECT_TRUE(libraries->calls().empty());
}

TEST_F(TavServiceTest, LogReadsAskTheEngineWhileRunning)
{
    LogEntry entry;
    entry.id = "UPS1";
    // Two entries, so each of the four reads below returns two.
    libraries->setLogs({entry, entry});
    TavService& svc = running();
    libraries->clearCalls();
    // This read is passed to the engine even for the host 10.0.0.1.
    EXPECT_EQ(svc.getDeviceLog("10.0.0.1", "UPS1").size(), 2u);
    EXPECT_EQ(svc.getDeviceLogHour(nullptr, "UPS1").size(), 2u);
    EXPECT_EQ(svc.getDeviceLogDay(nullptr, "UPS1").size(), 2u);
    EXPECT_EQ(svc.getDeviceLogMonth(nullptr, "UPS1").size(), 2u);
    EXPECT_EQ(libraries->calls(), (std::vector<std::string>{"deviceLog UPS1", "deviceLogHour UPS1", "deviceLogDay UPS1",
                                                            "deviceLogMonth UPS1"}));

    libraries->fail("deviceLogDay");
    // A failing daily log read is answered over REST with 500.
    EXPECT_EQ(http("GET", "/mon/1.1/device/UPS1/histlog/day").status, 500);

    svc.stop();
    libraries->clearCalls();
    // Once stopped, log reads return empty without asking the engine.
    EXPECT_TRUE(svc.getDeviceLog(nullptr, "UPS1").empty());
    EXPECT_TRUE(libraries->calls().empty());
}

TEST_F(TavServiceTest, TheCatalogueIsClosedAfterEveryRead)
{
    DeviceConfig record;
    record.name = "Tarvello Sim 2200";
    // The record the fake returns for any catalogue read.
    libraries->setCatalogue(record);
    TavService& svc = running();
    libraries->clearCalls();
    // Each read opens the catalogue and then closes it.
    EXPECT_EQ(svc.getDeviceConfig(1, 2).name, "Tarvello Sim 2200");
    EXPECT_TRUE(logged("TRACE", "TavService: <getDeviceConfig> Getting config for <family=1, model=2>"));

    // A model the open catalogue lacks is the caller's question: not found,
    // and no failure of the service in its log.
    libraries->fail("getDeviceConfig");
    try {
        // Even when the read fails, the catalogue is still closed, as the expected call list
        // shows.
        svc.getDeviceConfig(1, 3);
        ADD_FAILURE() << "an unlisted model was found";
    } catch (const ModelNotListed& e) {
        EXPECT_EQ(e.getMessage(), "Device config not found. (family=1, model=3)");
    }
    EXPECT_EQ(libraries->calls(),
              (std::vector<std::string>{"openDevicesConfig", "getDeviceConfig 1 2", "closeDevicesConfig",
                                        "openDevicesConfig", "getDeviceConfig 1 3", "closeDevicesConfig"}));
    // No fatal line is written for a model the catalogue does not list.
    EXPECT_TRUE(logLines("[FATAL]").empty());

    // A catalogue that cannot be opened is the service's failure.
    libraries->fail("openDevicesConfig");
    // getDeviceConfig is still failing from above, but the open fails first.
    try {
        svc.getDeviceConfig(1, 2);
        ADD_FAILURE() << "a catalogue that cannot be opened gave a record";
    } catch (const ModelNotListed&) {
        ADD_FAILURE() << "a catalogue that cannot be opened taken for one without the model";
    } catch (const qel::NotFoundException& e) {
        EXPECT_EQ(e.getMessage(), "openDevicesConfig failed.");
    }
    EXPECT_TRUE(logged("FATAL", "TavService: <getDeviceConfig> Error: openDevicesConfig failed."));
}

TEST_F(TavServiceTest, StopEndsTheServerUnloadsTheEngineAndReleasesExec)
{
    TavService& svc = running();
    // exec() runs on a separate thread and blocks while the service runs. The 50 wait shows it has
    // not returned yet.
    auto exec = std::async(std::launch::async, [&] { return svc.exec(); });
    EXPECT_EQ(exec.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    libraries->clearCalls();
    svc.stop();
    // Bounded only so that an exec that never returns fails the case.
    ASSERT_EQ(exec.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(exec.get(), 0);
    // The stop makes one call into the fake, unload.
    EXPECT_EQ(libraries->calls(), std::vector<std::string>{"unload"});
    EXPECT_TRUE(logged("TRACE", "TavService: <stop> Server is down."));
    EXPECT_FALSE(http("GET", "/mon").ok);

    // Stopped is stopped: nothing more, and exec returns at once.
    svc.stop();
    EXPECT_EQ(libraries->calls(), std::vector<std::string>{"unload"});
    // Once stopped, exec returns 0 straight away.
    EXPECT_EQ(svc.exec(), 0);

    // And it starts again.
    svc.start();
    // After the stop, the same instance serves again.
    EXPECT_EQ(http("GET", "/mon").status, 200);
}

TEST_F(TavServiceTest, RestReadsDoNotWaitForARefreshThatWaitsForTheEngine)
{
    TavService& svc = running();
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Every countdown read waits for the release, but only the first one signals that the refresh
    // has entered.
    libraries->onCounter([&, once = std::make_shared<std::once_flag>()] {
        std::call_once(*once, [&] { entered.set_value(); });
        released.wait();
    });
    // The refresh runs on a separate thread and is held inside the engine's countdown read.
    std::thread refresh([&] { svc.onTimer(); });
    entered.get_future().wait();

    // The refresh waits until the reads are done: a read that waited for it
    // would never be answered, so the bound only keeps such a fault from
    // hanging the case, and a machine that stalls a second fails nothing.
    for (const char* path : {"/mon/1.1/device", "/mon/1.1/device/UPS1", "/mon/1.1/device/UPS1/shutcfg",
                             "/mon/1.1/tavcfg", "/mon/1.1/computer"}) {
        // Each of these reads must be answered while the refresh is held.
        const testhttp::Reply reply = testhttp::request("GET", testhttp::url(port, path), "", {}, 20000);
        EXPECT_TRUE(reply.ok) << path;
        EXPECT_EQ(reply.status, 200) << path;
    }
    // The refresh is let go only after all the reads have been answered, and the hook is removed
    // once it has finished.
    release.set_value();
    refresh.join();
    libraries->onCounter(nullptr);
}

}  // namespace
