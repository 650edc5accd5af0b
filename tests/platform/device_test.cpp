#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "bindings/libdevice.h"
#include "qel/logger.h"
#include "support/expect_failure.h"
#include "support/started_program.h"
#include "support/wait_until.h"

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

QJsonObject parseJson(const std::string& text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// How often `text` occurs in `in`.
size_t occurrences(const std::string& in, const std::string& text)
{
    size_t count = 0;
    for (size_t at = in.find(text); at != std::string::npos; at = in.find(text, at + text.size()))
        ++count;
    return count;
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

    // Loads and starts the driver, its log lines from `level` up going to a
    // file.
    void startDriver(qel::LogLevel level = qel::LOG_LEVEL_TRACE)
    {
        driver.load(dir() + "device");
        fOwnLogger = qel::Logger::getLogger("devicemanager");
        qel::Logger* log = driver.logger("devicemanager");
        ASSERT_NE(log, nullptr);
        qel::LoggerConfig config("devicemanager", level, qel::LOG_OUTPUT_FILE);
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
    // Measurements the file leaves out keep their defaults: no timer runs.
    EXPECT_EQ(onBattery.vars.nightoffTimer, -1);
    EXPECT_EQ(onBattery.vars.shutdownTimer, -1);
    EXPECT_EQ(onBattery.vars.wakeupTimer, -1);
    EXPECT_EQ(onBattery.vars.lineSense, 12);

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
        {"repeated id", [&] { writeState(stateWith(device(kId) + "," + device(kId, R"("opBattery": 1)"))); },
         "device 2 repeats the id \"SIM1200001\" of device 1"},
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

// A device whose only measurement is its battery charge.
std::string charged(int charge)
{
    return stateWith(device(kId, R"("connected": 1)", R"("cBattery": )" + std::to_string(charge)));
}

// A person or a test editing the file while the engine sends commands: a
// command's write-back must never undo an edit.
TEST_F(DeviceSimulatorTest, EditsThatLandWhileCommandsRunAreNeverReverted)
{
    constexpr int kEdits = 300;
    writeState(charged(0));
    startDriver();
    std::atomic<bool> editing{true};
    std::vector<int> undone;
    std::thread editor([&] {
        // Reads through a handle of its own, as another program would.
        LibDevice watcher;
        watcher.load(dir() + "device");
        watcher.start();
        for (int edit = 1; edit <= kEdits; ++edit) {
            writeState(charged(edit));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            if (watcher.device(kId).vars.cBattery != edit)
                undone.push_back(edit);
        }
        editing = false;
    });
    int commands = 0;
    while (editing) {
        driver.changeColor(kId, ++commands % 256, 0, 0, false);
        // Leaves the driver's lock free a while for the editor's reads.
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    editor.join();
    EXPECT_TRUE(undone.empty()) << undone.size() << " of " << kEdits << " edits undone by " << commands
                                << " commands";

    driver.changeColor(kId, 7, 8, 9, false);
    const QJsonArray devices = parseJson(readFile(statePath()))["devices"].toArray();
    const QJsonObject vars = devices.first().toObject()["vars"].toObject();
    EXPECT_EQ(vars["cBattery"].toInt(), kEdits);
    EXPECT_EQ(vars["ledBlue"].toInt(), 9);
}

TEST_F(DeviceSimulatorTest, CommandsChangeOnlyTheirOwnFieldsOfTheFile)
{
    const std::string text = R"({
        "_comment": "mains failure drill, step 2",
        "scenario": {"step": 2, "next": "restore mains"},
        "devices": [
            {"id": "SIM1200001", "family": 1, "model": 1, "note": "left rack",
             "port": {"type": "Unknown", "path": "/dev/ttyS7"},
             "status": {"opBattery": 1}, "vars": {"cBattery": 80.5, "ledRed": 1}},
            {"id": "SIM1200002", "family": 1, "model": 2, "vars": {"cBattery": 55}}
        ],
        "unplugged": ["SIM1200002"],
        "failingCalls": {"progDaskor": -3}
    })";
    writeState(text);
    startDriver();
    driver.changeColor(kId, 10, 20, 30, true);
    driver.shutdown(kId, 90, true, 0);
    driver.setICBattery(kId, 1);
    driver.setLineSense(kId, 3);

    QJsonObject expected = parseJson(text);
    QJsonArray devices = expected["devices"].toArray();
    QJsonObject first = devices[0].toObject();
    QJsonObject vars = first["vars"].toObject();
    for (const auto& [name, value] : {std::pair{"ledRed", 10}, {"ledGreen", 20}, {"ledBlue", 30}, {"random", 1},
                                      {"shutdownTimer", 90}, {"icBattery", 1}, {"lineSense", 3}})
        vars[name] = value;
    QJsonObject status = first["status"].toObject();
    status["shutdownTimerActive"] = 1;
    first["vars"] = vars;
    first["status"] = status;
    devices[0] = first;
    expected["devices"] = devices;
    EXPECT_EQ(QJsonDocument(parseJson(readFile(statePath()))).toJson().toStdString(),
              QJsonDocument(expected).toJson().toStdString());
}

// Watches the simulator folder for opens of the state file.
class StateFileOpens {
public:
    explicit StateFileOpens(const std::string& folder) : fFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        EXPECT_GE(inotify_add_watch(fFd, folder.c_str(), IN_OPEN), 0);
    }
    StateFileOpens(const StateFileOpens&) = delete;
    StateFileOpens& operator=(const StateFileOpens&) = delete;
    ~StateFileOpens() { close(fFd); }

    // The opens since the last count.
    int count()
    {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(fFd, buffer, sizeof buffer)) > 0;) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                if (event->len && std::string(event->name) == "devices.json")
                    ++opens;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return opens;
    }

private:
    int fFd;
};

// Calls the driver until a call no longer opens the state file: the file's
// stamp settled, and only a change of the file brings another read.
bool settles(LibDevice& driver, StateFileOpens& opens)
{
    return waitUntil(
        [&] {
            opens.count();
            driver.devices();
            return opens.count() == 0;
        },
        std::chrono::seconds(10));
}

// The names in the simulator folder, sorted.
std::vector<std::string> folderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The LED's red of the one device of a whole state file; none for a path
// that holds no such file.
std::optional<int> ledRedOf(const std::string& path)
{
    if (!fs::is_regular_file(fs::symlink_status(path)))
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument state = QJsonDocument::fromJson(QByteArray::fromStdString(readFile(path)), &error);
    const QJsonArray devices = state.object()["devices"].toArray();
    if (error.error != QJsonParseError::NoError || devices.size() != 1 || devices[0].toObject()["id"] != kId)
        return std::nullopt;
    return devices[0].toObject()["vars"].toObject()["ledRed"].toInt();
}

// The simulator's host killed at random moments while it writes the state
// file back, command after command: each new start finds at the path, whole,
// the state before the write-back that was cut short or the one it wrote,
// and nothing else the driver wrote beside it. The moments are seeded and
// the seed printed; TAV_KILL_SEED=<seed> gives the same moments again.
TEST_F(DeviceSimulatorTest, AHostKilledWhileWritingBackLeavesTheStateWholeAtItsPath)
{
    constexpr int kKills = 12;
    const char* seedText = std::getenv("TAV_KILL_SEED");
    const auto now = std::chrono::system_clock::now().time_since_epoch().count();
    const unsigned long seed = seedText && *seedText ? std::strtoul(seedText, nullptr, 10) : now;
    std::cout << "TAV_KILL_SEED=" << seed << std::endl;
    std::mt19937 moments(seed);
    writeState(charged(100));
    for (int kill = 1; kill <= kKills; ++kill) {
        // Each host starts from a red of its own, well above its forerunner's.
        const int first = kill * 1'000'000;
        const uintmax_t journaled = fs::exists(journalPath()) ? fs::file_size(journalPath()) : 0;
        sandbox::StartedProgram host(STATE_WRITER, {dir(), kId, std::to_string(first)}, dir() + "host.out");
        ASSERT_TRUE(waitUntil([&] { return fs::exists(journalPath()) && fs::file_size(journalPath()) > journaled; },
                              std::chrono::seconds(10)))
            << "the host journals no command: " << readFile(dir() + "host.out");
        const int moment = std::uniform_int_distribution<int>(0, 20'000)(moments);
        std::this_thread::sleep_for(std::chrono::microseconds(moment));
        host.kill();
        // The journal takes a command once it has been written back; the
        // next one may have been written back too.
        const int written = parseJson(journal().back())["red"].toInt();
        SCOPED_TRACE("kill " + std::to_string(kill) + ", " + std::to_string(moment) + " us after the first command");

        startDriver();
        EXPECT_EQ(folderNames(dir() + "simulator"), (std::vector<std::string>{"devices.json", "journal.jsonl"}));
        const std::optional<int> red = ledRedOf(statePath());
        EXPECT_TRUE(red == written || red == written + 1)
            << "the journal ends with red " << written << "; the state file "
            << (red ? "holds red " + std::to_string(*red) : "is missing or not whole: " + readFile(statePath()));
        if (red) {
            EXPECT_EQ(driver.device(kId).vars.ledRed, *red);
        }
        driver.unload();
        // The next kill is judged on its own.
        for (const std::string& name : folderNames(dir() + "simulator")) {
            if (name != "devices.json" && name != "journal.jsonl")
                fs::remove(dir() + "simulator/" + name);
        }
        if (!red)
            writeState(charged(100));
    }
}

TEST_F(DeviceSimulatorTest, StateFileIsReadAgainOnlyWhenItChanged)
{
    writeState(charged(10));
    startDriver();
    // Rewrites of the same size at once after a read, likely within one tick
    // of the file system's clock: in place, and replaced by a new file.
    for (int charge : {20, 30, 40}) {
        std::ofstream(statePath()) << charged(charge);
        EXPECT_EQ(driver.device(kId).vars.cBattery, charge);
        writeState(charged(charge + 1));
        EXPECT_EQ(driver.device(kId).vars.cBattery, charge + 1);
    }

    // Once the file is old enough for its time stamps to tell any later
    // change apart, reads of an unchanged file do not open it.
    StateFileOpens opens(dir() + "simulator");
    EXPECT_TRUE(settles(driver, opens));
    for (int call = 0; call < 100; ++call)
        ASSERT_EQ(driver.devices().size(), 1U);
    EXPECT_EQ(opens.count(), 0);
    ASSERT_EQ(chmod(statePath().c_str(), 0664), 0);
    driver.devices();
    EXPECT_EQ(opens.count(), 1) << "a change of mode is a change";
    ASSERT_EQ(chmod(statePath().c_str(), 0644), 0);
    std::ofstream(statePath()) << charged(50);
    EXPECT_EQ(driver.device(kId).vars.cBattery, 50);
}

// Once the file settled, a call looks at it only when the driver's watch saw
// something happen to it: every kind of change must still reach the next call.
TEST_F(DeviceSimulatorTest, EveryChangeOfASettledFileReachesTheNextCall)
{
    struct Case {
        const char* what;
        std::function<void()> change;
        int charge;          // the battery charge the next call shows
        const char* logged;  // what that call logs, when it logs
    };
    const std::vector<Case> cases{
        {"rewritten in place", [&] { std::ofstream(statePath()) << charged(20); }, 20, nullptr},
        {"replaced by a new file", [&] { writeState(charged(30)); }, 30, nullptr},
        {"made writable by others", [&] { ASSERT_EQ(chmod(statePath().c_str(), 0646), 0); }, 30,
         "is writable by group or others"},
        {"made safe again", [&] { ASSERT_EQ(chmod(statePath().c_str(), 0644), 0); }, 30, "taken again"},
        {"deleted", [&] { fs::remove(statePath()); }, 30, "No such file or directory"},
        {"created again", [&] { writeState(charged(40)); }, 40, "taken again"},
    };
    writeState(charged(10));
    startDriver();
    StateFileOpens opens(dir() + "simulator");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(settles(driver, opens));
        const size_t logSize = readFile(logPath()).size();
        c.change();
        EXPECT_EQ(driver.device(kId).vars.cBattery, c.charge);
        const std::string log = readFile(logPath()).substr(logSize);
        if (c.logged) {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
    }
}

// A file that could not be opened at a call (the process out of descriptors
// under a flood of connections) is read at the next call, not only once it
// changes again: a mains failure written before reaches the engine then.
TEST_F(DeviceSimulatorTest, AStateFileThatCouldNotBeOpenedIsReadAgainAtTheNextCall)
{
    writeState(charged(10));
    startDriver();
    StateFileOpens opens(dir() + "simulator");
    ASSERT_TRUE(settles(driver, opens));
    writeState(charged(20));
    // Past the file system's clock tick that the driver waits out (2 s), so
    // that the change is settled when the driver looks at it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    {
        // Every descriptor taken: the lowest free one is at the limit.
        rlimit files{};
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
        const int lowestFree = dup(STDIN_FILENO);
        ASSERT_GE(lowestFree, 0);
        close(lowestFree);
        rlimit none = files;
        none.rlim_cur = static_cast<rlim_t>(lowestFree);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
        const int stillTen = driver.device(kId).vars.cBattery;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
        EXPECT_EQ(stillTen, 10) << "the last good state stays while the file cannot be opened";
    }
    EXPECT_EQ(driver.device(kId).vars.cBattery, 20);
    EXPECT_EQ(occurrences(readFile(logPath()), "taken again"), 1U) << readFile(logPath());
}

// At the level the shipped configuration gives the driver's log (WARNING):
// a fault's end shows where its start does.
TEST_F(DeviceSimulatorTest, EachFaultOfTheStateFileIsLoggedOnceWhileItLasts)
{
    const std::string good = charged(100);
    writeState(good);
    startDriver(qel::LOG_LEVEL_WARNING);
    // A file caught half-written fails to parse at another place each time.
    for (size_t poll = 0; poll < 300; ++poll) {
        writeState(good.substr(0, 1 + poll % (good.size() - 1)));
        driver.devices();
    }
    writeState(good, 0664);
    driver.devices();
    driver.devices();
    fs::remove(statePath());
    driver.devices();
    driver.devices();
    writeState(good);
    driver.devices();
    writeState(good.substr(0, 10));
    driver.devices();

    const std::string log = readFile(logPath());
    EXPECT_EQ(occurrences(log, "does not parse"), 2U) << log;
    EXPECT_EQ(occurrences(log, "is writable by group or others"), 1U) << log;
    EXPECT_EQ(occurrences(log, "No such file or directory"), 1U) << log;
    EXPECT_EQ(occurrences(log, "taken again"), 1U) << log;
}

TEST_F(DeviceSimulatorTest, JournalThatCannotTakeALineIsLoggedAndNeverWaitedFor)
{
    struct Case {
        const char* what;
        std::function<void()> spoil;
        const char* logged;
    };
    int reader = -1;
    const std::vector<Case> cases{
        {"folder missing", [&] { fs::remove_all(dir() + "simulator"); },
         "journal.jsonl: No such file or directory"},
        // Opening a pipe for writing waits for a reader.
        {"pipe without reader", [&] { ASSERT_EQ(mkfifo(journalPath().c_str(), 0644), 0); },
         "journal.jsonl is not a regular file"},
        {"pipe with reader",
         [&] {
             ASSERT_EQ(mkfifo(journalPath().c_str(), 0644), 0);
             reader = open(journalPath().c_str(), O_RDONLY | O_NONBLOCK);
         },
         "journal.jsonl is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir() + "simulator");
        fs::create_directory(dir() + "simulator");
        writeState(stateWith(device(kId)));
        driver.unload();
        fs::remove(logPath());
        startDriver();

        c.spoil();
        auto command = std::async(std::launch::async, [&] { driver.changeColor(kId, 1, 2, 3, false); });
        if (command.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "the command waits on the journal";
            reader = open(journalPath().c_str(), O_RDONLY | O_NONBLOCK);  // lets it go on
            command.wait();
        }
        EXPECT_NO_THROW(command.get()) << "the command itself reached the UPS";
        if (reader >= 0) {
            char byte = 0;
            EXPECT_NE(read(reader, &byte, 1), 1) << "nothing goes into a pipe";
            close(reader);
            reader = -1;
        }
        const std::string log = readFile(logPath());
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    }
}

}  // namespace
