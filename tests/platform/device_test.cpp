#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bindings/libdevice.h"
#include "qel/logger.h"
#include "support/expect_failure.h"

namespace {

namespace fs = std::filesystem;
using tarvello::LibDevice;

const char* const kId = "SIM1200001";

std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string stateWith(const std::string& devices, const std::string& more = "")
{
    return R"({"devices": [)" + devices + "]" + more + "}";
}

// One device's JSON with the given status bits and measurements.
std::string device(const std::string& id, const std::string& status = R"("connected": 1)",
                   const std::string& vars = R"("cBattery": 100)")
{
    return R"({"id": ")" + id + R"(", "family": 1, "model": 1, "status": {)" + status + R"(}, "vars": {)" + vars + "}}";
}

// A staged install directory below a temporary folder: a copy of device.so,
// its simulator folder and, when asked, config.so with the shipped catalogue.
class DeviceSimulatorTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fs::copy_file(DEVICE_LIBRARY, dir() + "device.so");
        fs::create_directory(dir() + "simulator");
        fs::permissions(dir() + "simulator", fs::perms(0755));
    }

    void TearDown() override
    {
        driver.unload();
        // The program's own logger comes back before the library goes.
        if (fOwnLogger)
            qel::Logger::setLogger("devicemanager", fOwnLogger);
    }

    std::string dir() const { return fDir.path().toStdString() + "/"; }
    std::string statePath() const { return dir() + "simulator/devices.json"; }
    std::string journalPath() const { return dir() + "simulator/journal.jsonl"; }
    std::string logPath() const { return dir() + "device.log"; }

    void writeState(const std::string& text, mode_t mode = 0644)
    {
        const std::string temporary = statePath() + ".new";
        std::ofstream(temporary) << text;
        ASSERT_EQ(chmod(temporary.c_str(), mode), 0);
        fs::rename(temporary, statePath());
    }

    // The real configuration library with the shipped catalogue.
    void installCatalogue()
    {
        fs::copy_file(CONFIG_LIBRARY, dir() + "config.so");
        fs::create_directory(dir() + "conf");
        fs::copy_file(SHIPPED_CATALOGUE, dir() + "conf/devices.json");
    }

    // Loads and starts the driver, its log lines going to a file.
    void startDriver()
    {
        driver.load(dir() + "device");
        fOwnLogger = qel::Logger::getLogger("devicemanager");
        qel::Logger* log = driver.logger("devicemanager");
        ASSERT_NE(log, nullptr);
        qel::LoggerConfig config("devicemanager", qel::LOG_LEVEL_TRACE, qel::LOG_OUTPUT_FILE);
        config.file = logPath();
        log->configure(config);
        driver.start();
    }

    // The journal's lines without their time stamps.
    std::vector<std::string> journal() const
    {
        std::vector<std::string> lines;
        std::ifstream in(journalPath());
        for (std::string line; std::getline(in, line);) {
            QJsonObject entry = QJsonDocument::fromJson(QByteArray::fromStdString(line)).object();
            EXPECT_TRUE(entry.value("time").isString()) << line;
            entry.remove("time");
            lines.push_back(QJsonDocument(entry).toJson(QJsonDocument::Compact).toStdString());
        }
        return lines;
    }

    LibDevice driver;

private:
    QTemporaryDir fDir;
    qel::Logger* fOwnLogger = nullptr;
};

TEST_F(DeviceSimulatorTest, ShowsTheStateFileAsItIsAtEachRead)
{
    writeState(stateWith(device(kId)));
    driver.load(dir() + "device");
    EXPECT_TRUE(driver.devices().empty()) << "no devices before the driver starts";
    driver.start();
    EXPECT_TRUE(driver.isRunning());
    auto devices = driver.devices();
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_TRUE(devices.at(kId).flags.connected);
    EXPECT_EQ(devices.at(kId).vars.cBattery, 100);
    EXPECT_GT(devices.at(kId).last, 0);

    writeState(stateWith(device(kId, R"("opBattery": 1, "loBattery": 1)", R"("cBattery": 20)")));
    const tarvello::Device onBattery = driver.device(kId);
    EXPECT_TRUE(onBattery.flags.opBattery);
    EXPECT_TRUE(onBattery.flags.loBattery);
    EXPECT_EQ(onBattery.vars.cBattery, 20);

    writeState(stateWith(device(kId) + "," + device("SIM1200002"), R"(, "unplugged": ["SIM1200001"])"));
    devices = driver.devices();
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices.count("SIM1200002"), 1U);
    EXPECT_EQ(driver.countDevices(), std::vector<std::string>{"SIM1200002"});
    expectFailure([&] { driver.device(kId); }, -305, "Error executing libdevice::getDevice().");

    driver.stop();
    EXPECT_FALSE(driver.isRunning());
    EXPECT_TRUE(driver.devices().empty());
}

TEST_F(DeviceSimulatorTest, JournalsEveryCommandWithItsArguments)
{
    writeState(stateWith(device(kId)));
    startDriver();
    driver.shutdown(kId, 120, true, 30);
    driver.changeColor(kId, 255, 16, 0, true);
    driver.progNightOff(kId, 5);
    driver.progWakeUp(kId, 3600, true);
    driver.dischargeFullBattery(kId, 2);
    driver.setICBattery(kId, 1);
    driver.setLineSense(kId, 3);
    driver.progDaskor(kId, 1, 600);
    driver.setSchedule(kId, 1, 2, 3, 4, 5, 6, true, 7, 8, 9, 10, 11);
    driver.changeAutonomy(kId, false);
    driver.discoveryStatus(2);
    EXPECT_EQ(journal(), (std::vector<std::string>{
                             R"({"command":"shutdown","delay":120,"flag":1,"id":"SIM1200001","standBy":30})",
                             R"({"blue":0,"command":"changeColor","green":16,"id":"SIM1200001","random":1,"red":255})",
                             R"({"command":"progNightOff","delay":5,"id":"SIM1200001"})",
                             R"({"command":"progWakeUp","flag":1,"id":"SIM1200001","seconds":3600})",
                             R"({"command":"dischargeFullBattery","id":"SIM1200001","mode":2})",
                             R"({"command":"setICBattery","id":"SIM1200001","level":1})",
                             R"({"command":"setLineSense","id":"SIM1200001","level":3})",
                             R"({"command":"progDaskor","counter":600,"id":"SIM1200001","status":1})",
                             R"({"command":"setSchedule","id":"SIM1200001","values":[1,2,3,4,5,6,1,7,8,9,10,11]})",
                             R"({"command":"changeAutonomy","flag":0,"id":"SIM1200001"})",
                             R"({"command":"discoveryStatus","detect":2})",
                         }));
}

TEST_F(DeviceSimulatorTest, CommandsAUpsWouldShowChangeItsState)
{
    writeState(stateWith(device(kId)), 0600);
    startDriver();
    driver.changeColor(kId, 10, 20, 30, false);
    driver.shutdown(kId, 90, false, 0);
    driver.setLineSense(kId, 4);
    const tarvello::Device shown = driver.device(kId);
    EXPECT_EQ(shown.vars.ledRed, 10);
    EXPECT_EQ(shown.vars.ledGreen, 20);
    EXPECT_EQ(shown.vars.ledBlue, 30);
    EXPECT_TRUE(shown.flags.shutdownTimerActive);
    EXPECT_EQ(shown.vars.shutdownTimer, 90);
    EXPECT_EQ(shown.vars.lineSense, 4);
    EXPECT_EQ(shown.vars.cBattery, 100) << "the rest stays as the file had it";

    // The file holds the change, keeps its permissions and is taken again.
    EXPECT_NE(readFile(statePath()).find("\"shutdownTimerActive\""), std::string::npos);
    struct stat info {};
    ASSERT_EQ(stat(statePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    driver.unload();
    driver.load(dir() + "device");
    driver.start();
    EXPECT_EQ(driver.device(kId).vars.ledBlue, 30);
}

TEST_F(DeviceSimulatorTest, InjectedFailuresGiveTheBindingsTexts)
{
    writeState(stateWith(device(kId), R"(, "failingCalls": {"shutdown": -1, "progDaskor": -7, "getDeviceList": -1})"));
    startDriver();
    expectFailure([&] { driver.shutdown(kId, 1, true, 0); }, -305, "Error executing libdevice::shutdown().");
    expectFailure([&] { driver.progDaskor(kId, 1, 2); }, -305, "Error executing libdevice::progDaskor().");
    EXPECT_TRUE(driver.devices().empty());
    driver.changeColor(kId, 1, 2, 3, false);
    EXPECT_EQ(journal().size(), 1U) << "failed commands never reached the UPS";
    expectFailure([&] { driver.changeColor("NOSUCHDEV1", 1, 2, 3, false); }, -305,
                  "Error executing libdevice::changeColor().");

    writeState(stateWith(device(kId), R"(, "failingCalls": {"start": -1})"));
    expectFailure([&] { driver.start(); }, -305, "Error executing libdevice::start().");
    writeState(stateWith(device(kId), R"(, "failingCalls": {"openDeviceManager": -1})"));
    driver.unload();
    expectFailure([&] { driver.load(dir() + "device"); }, -305, "Error opening DeviceManager.");
    EXPECT_FALSE(driver.isLoaded());
}

TEST_F(DeviceSimulatorTest, StateThatCannotBeTakenKeepsTheLastGoodOneAndSaysWhy)
{
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* logged;
    };
    const std::string onBattery = stateWith(device(kId, R"("opBattery": 1)"));
    const std::vector<Case> cases{
        {"group-writable", [&] { writeState(onBattery, 0664); },
         "is writable by group or others; it can order a shutdown, so it is not used"},
        {"world-writable", [&] { writeState(onBattery, 0646); },
         "is writable by group or others"},
        {"symbolic link",
         [&] {
             std::ofstream(dir() + "elsewhere.json") << onBattery;
             fs::remove(statePath());
             fs::create_symlink(dir() + "elsewhere.json", statePath());
         },
         "Cannot open"},
        {"no JSON", [&] { writeState(R"({"devices": [)"); }, "does not parse:"},
        {"device without id", [&] { writeState(R"({"devices": [{"family": 1}]})"); },
         "device 1 has no \"id\""},
        {"unknown entry point",
         [&] { writeState(stateWith(device(kId), R"(, "failingCalls": {"shutDown": -1})")); },
         "\"failingCalls\" names \"shutDown\", which is no entry point"},
        {"missing", [&] { fs::remove(statePath()); }, "Cannot open"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(statePath());
        writeState(stateWith(device(kId)));
        driver.unload();
        fs::remove(logPath());
        startDriver();
        ASSERT_EQ(driver.devices().size(), 1U);

        c.spoil();
        EXPECT_FALSE(driver.device(kId).flags.opBattery);
        EXPECT_EQ(driver.devices().size(), 1U);
        driver.changeColor(kId, 1, 1, 1, false);  // kept in memory: the file is not the driver's to replace
        EXPECT_EQ(driver.device(kId).vars.ledRed, 1);
        const std::string log = readFile(logPath());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_EQ(log.find(c.logged), log.rfind(c.logged)) << "said once, not at every read";

        fs::remove(statePath());
        writeState(onBattery);
        EXPECT_TRUE(driver.device(kId).flags.opBattery) << "a good file is taken again";
    }
}

TEST_F(DeviceSimulatorTest, CatalogueComesFromTheInstalledConfigLibrary)
{
    writeState(stateWith(device(kId)));
    startDriver();
    expectFailure([&] { driver.config(kId); }, -305, "Error executing libdevice::getDeviceConfig().");
    expectFailure([&] { driver.detectionConfig(); }, -305, "Error executing libdevice::getDetectionConfig().");

    installCatalogue();
    const tarvello::DeviceConfig config = driver.config(kId);
    EXPECT_EQ(config.name, "Tarvello Sim 1200");
    EXPECT_TRUE(config.caps.hasManualShutdown);
    EXPECT_EQ(driver.config(1, 1).name, "Tarvello Sim 1200");
    expectFailure([&] { driver.config(9, 9); }, -305, "Error executing libdevice::getDeviceConfigByModel().");
    const tarvello::DetectionConfig detection = driver.detectionConfig();
    ASSERT_EQ(detection.hid.size(), 1U);
    EXPECT_EQ(detection.hid[0].vid, 0x0925);
}

TEST_F(DeviceSimulatorTest, ShippedSampleIsOneHealthyUpsOfTheCatalogueModel)
{
    writeState(readFile(SAMPLE_STATE));
    startDriver();
    const auto devices = driver.devices();
    ASSERT_EQ(devices.size(), 1U);
    const tarvello::Device& sample = devices.begin()->second;
    EXPECT_EQ(sample.id.size(), 10U);
    EXPECT_EQ(sample.family, 1);
    EXPECT_EQ(sample.model, 1);
    EXPECT_EQ(sample.name, "Tarvello Sim 1200");
    EXPECT_FALSE(sample.flags.opBattery || sample.flags.loBattery || sample.flags.shutdownTimerActive);
    EXPECT_TRUE(sample.fail.toJson().isEmpty()) << "no fault bit";
    EXPECT_EQ(sample.vars.cBattery, 100);
}

}  // namespace
