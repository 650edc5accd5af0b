// The engine's lifecycle on the real configuration and driver libraries of a
// staged install directory.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "engine_fixture.h"
#include "log_sync_counter.h"
#include "sqlite_file_layer.h"
#include "support/expect_failure.h"
#include "support/fixture_library.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tarvello::DeviceTelva;
using tarvello::LogEntry;
using tarvello::LogEvent;

const char* const kFirst = "SIM1200001";
const char* const kSecond = "SIM1200002";
const char* const kThird = "SIM1200003";

std::vector<int> eventsOf(const std::vector<LogEntry>& rows)
{
    std::vector<int> events;
    for (const LogEntry& row : rows)
        events.push_back(static_cast<int>(row.event));
    return events;
}

class DeviceTelvaTest : public EngineFixture {
protected:
    // One way telva.db is lost, between two looks of the engine.
    struct Loss {
        const char* what;
        std::function<void()> cause;
    };

    // telva.db gone with its log and shared memory, as a person removes it.
    void removeDataBase() const
    {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(install.file("telva.db") + suffix);
    }

    // Another file moved into telva.db's place.
    void putInPlace(const std::string& file) const
    {
        removeDataBase();
        fs::rename(file, install.file("telva.db"));
    }

    // A run that meets the devices, then a run that starts with them: its
    // start rows are their newest event rows.
    void trackAndRestart()
    {
        startEngine();
        cycles(1);
        engine->stop();
        clock->advance(60000);
        engine->start();
        engine->stop();
    }
};

TEST_F(DeviceTelvaTest, FirstStartMakesAnOwnerOnlyDatabaseAndStoresNothing)
{
    ups.write({});
    DeviceTelva& telva = startEngine();
    EXPECT_TRUE(telva.isRunning());

    struct stat info {};
    ASSERT_EQ(stat(install.file("telva.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    for (const char* table : {"TAVCFG", "NOTIFYCFG", "MAILCFG", "EVENTAPP", "DIALCFG", "SHUTCFG", "SCHEDULE",
                              "DEVICELIST", "HISTLOGHOUR", "HISTLOGDAY", "HISTLOGMONTH", "EVENTLOG"})
        EXPECT_EQ(count(table), 0) << table;
    EXPECT_TRUE(telva.devices().empty());
    EXPECT_EQ(telva.tarvelloConfig().toString(), tarvello::TavConfig().toString());
    EXPECT_EQ(telva.notifyConfig().toString(), tarvello::NotifyConfig().toString());

    telva.stop();
    EXPECT_FALSE(telva.isRunning());
    EXPECT_FALSE(isMapped(install.file("device.so")));
}

TEST_F(DeviceTelvaTest, StartAddsTheMissingStopRowOfThePreviousRunThenAStartRow)
{
    ups.write({ups.device(kFirst), ups.device(kSecond), ups.device(kThird)});
    trackAndRestart();
    // Without event rows, a device gets only its start row.
    execute("DELETE FROM EVENTLOG WHERE id = 'SIM1200003'");
    clock->advance(60000);
    engine->start();
    engine->stop();

    std::vector<LogEntry> rows = rowsOf("EVENTLOG", kFirst);
    EXPECT_EQ(eventsOf(rows), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(eventsOf(rowsOf("EVENTLOG", kThird)), (std::vector<int>{0}));
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[1].dateTime, rows[0].dateTime) << "a stop row is a copy of the run's newest row";
    EXPECT_EQ(rows[1].vars.toString(), rows[0].vars.toString());
    EXPECT_EQ(rows[2].dateTime, clock->now() / 1000 * 1000);

    // A stop row that is newest already gets no second one.
    execute("DELETE FROM EVENTLOG WHERE id = 'SIM1200002' AND event = 0 AND dt = " +
            std::to_string(rows[2].dateTime / 1000));
    clock->advance(60000);
    engine->start();
    engine->stop();
    EXPECT_EQ(eventsOf(rowsOf("EVENTLOG", kSecond)), (std::vector<int>{0, 1, 0}));
}

TEST_F(DeviceTelvaTest, StartsWithinOneSecondWriteOneStartRowAndNoError)
{
    ups.write({ups.device(kFirst)});
    trackAndRestart();
    // Two more runs in the second of that start row.
    for (int run = 0; run < 2; ++run) {
        engine->start();
        engine->stop();
    }

    EXPECT_EQ(eventsOf(rowsOf("EVENTLOG", kFirst)), (std::vector<int>{0, 1}));
    EXPECT_TRUE(logLines("Error updating table <EVENTLOG>: ").empty());
}

TEST_F(DeviceTelvaTest, AStopRowThatTheTableRefusesKeepsNoneOfTheOthersOut)
{
    ups.write({ups.device(kFirst), ups.device(kSecond)});
    trackAndRestart();
    execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON EVENTLOG WHEN NEW.id = 'SIM1200001' AND NEW.event = 1 "
        "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    clock->advance(60000);
    engine->start();
    engine->stop();

    EXPECT_EQ(eventsOf(rowsOf("EVENTLOG", kFirst)), (std::vector<int>{0, 0}));
    EXPECT_EQ(eventsOf(rowsOf("EVENTLOG", kSecond)), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(logLines("Error updating table <EVENTLOG>: ").size(), 1U);
}

TEST_F(DeviceTelvaTest, AFailedStartStopsWhatItStartedAndARetryStartsClean)
{
    // The driver refuses the detection mode, the last step of a start.
    ups.write({ups.device(kFirst)}, R"(, "failingCalls": {"discoveryStatus": -1})");
    DeviceTelva& telva = makeEngine();
    try {
        telva.start();
        ADD_FAILURE() << "start succeeded";
    } catch (const qel::Exception& e) {
        EXPECT_EQ(e.getCode(), -305);
    }
    EXPECT_FALSE(telva.isRunning());
    EXPECT_EQ(logLines("[FATAL] {devicetelva} DeviceTelva: Error reading database: ").size(), 1U);
    EXPECT_FALSE(isMapped(install.file("device.so"))) << "the driver was left loaded";
    EXPECT_TRUE(telva.devices().empty());

    ups.write({ups.device(kFirst)});
    telva.start();
    cycles(1);
    EXPECT_TRUE(telva.devices().at(kFirst).flags.connected);
}

// Whatever lies in place of telva.db, the engine starts and protects: a file
// it cannot use is moved aside with its log, never followed or written
// through, and a new owner-only database is made; said once, at ERROR.
TEST_F(DeviceTelvaTest, ADatabaseThatCannotBeUsedIsMovedAsideAndANewOneMade)
{
    const std::string path = install.file("telva.db");
    const std::string elsewhere = install.file("elsewhere/");
    fs::create_directory(elsewhere);
    const auto writeFile = [](const std::string& file, const std::string& text) {
        std::ofstream(file, std::ios::binary) << text;
    };
    const auto goodDataBase = [&](const std::string& file) {
        qel::SqlDataBase other;
        qel::SqlDataBaseConfig config;
        config.driver = "QSQLITE";
        config.databaseName = file;
        other.connect(config);
        other.open();
        other.query("CREATE TABLE TAVCFG (id INTEGER PRIMARY KEY, theme INTEGER)").exec();
        other.query("INSERT INTO TAVCFG VALUES (1, 5)").exec();
        other.close();
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        std::vector<std::string> movedWithIt;
    };
    const Case cases[] = {
        {"a folder", [&] { fs::create_directory(path); }, {}},
        {"not a database, with a log and shared memory beside it",
         [&] {
             writeFile(path, std::string(8192, 'x'));
             writeFile(path + "-wal", std::string(4096, 'w'));
             writeFile(path + "-shm", std::string(4096, 's'));
         },
         {"-wal", "-shm"}},
        {"a database with a damaged page",
         [&] {
             goodDataBase(path);
             std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
             file.seekp(4096 + 8);  // inside the table's page, past its header's first bytes
             file << std::string(64, '\xff');
         },
         {}},
        {"a link to nothing", [&] { fs::create_symlink(elsewhere + "target.db", path); }, {}},
        {"a link to a database elsewhere",
         [&] {
             goodDataBase(elsewhere + "other.db");
             fs::create_symlink(elsewhere + "other.db", path);
         },
         {}},
    };
    ups.write({ups.device(kFirst)});
    size_t logged = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& entry : fs::directory_iterator(install.path())) {
            if (entry.path().filename().string().rfind("telva.db", 0) == 0)
                fs::remove_all(entry.path());
        }
        c.make();
        const auto otherBefore = fs::exists(elsewhere + "other.db") ? fs::file_size(elsewhere + "other.db") : 0;

        DeviceTelva& telva = makeEngine();
        ASSERT_NO_THROW(telva.start());
        cycles(1);
        EXPECT_TRUE(telva.devices().at(kFirst).flags.connected) << "the device is monitored";
        telva.stop();

        struct stat info {};
        ASSERT_EQ(lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600U);
        EXPECT_FALSE(fs::exists(elsewhere + "target.db")) << "the link was followed";
        if (otherBefore > 0) {
            EXPECT_EQ(fs::file_size(elsewhere + "other.db"), otherBefore) << "written through the link";
        }
        std::vector<std::string> aside;
        for (const auto& entry : fs::directory_iterator(install.path())) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("telva.db.damaged-", 0) == 0)
                aside.push_back(name);
        }
        std::sort(aside.begin(), aside.end());
        ASSERT_EQ(aside.size(), 1 + c.movedWithIt.size());
        for (size_t i = 0; i < c.movedWithIt.size(); ++i)
            EXPECT_TRUE(fs::exists(install.file(aside[0] + c.movedWithIt[i]))) << c.movedWithIt[i];
        const std::vector<std::string> lines =
            logLines("[ERROR] {devicetelva} DeviceTelva: The database <" + path + "> cannot be used (");
        ASSERT_EQ(lines.size(), logged + 1);
        EXPECT_NE(lines.back().find("): it was moved to <" + install.file(aside[0]) + "> and a new one was made."),
                  std::string::npos)
            << lines.back();
        logged = lines.size();
        EXPECT_TRUE(logLines("[FATAL]").empty());
        EXPECT_EQ(logLines("Error connecting").size(), 0U);
    }
}

// A table that cannot be read or made is logged and its step skipped: the
// engine starts with what the others give.
TEST_F(DeviceTelvaTest, ATableThatFailsIsLoggedAndTheStartGoesOn)
{
    ups.write({ups.device(kFirst)});
    trackAndRestart();
    execute("DROP TABLE DEVICELIST");
    execute("CREATE TABLE DEVICELIST (other INTEGER)");
    execute("DROP TABLE SHUTCFG");
    execute("CREATE VIEW SHUTCFG AS SELECT 1 AS other");
    DeviceTelva& telva = *engine;
    ASSERT_NO_THROW(telva.start());
    EXPECT_EQ(logLines("[ERROR] {devicetelva} DeviceTelva: Error reading table <DEVICELIST>: ").size(), 1U);
    EXPECT_EQ(logLines("[ERROR] {devicetelva} DeviceTelva: Error creating table <SHUTCFG>: ").size(), 1U);
    EXPECT_TRUE(logLines("[FATAL]").empty());
    cycles(1);
    EXPECT_TRUE(telva.devices().at(kFirst).flags.connected);
    // SQLite's own reason ends the text.
    const std::vector<std::string> unread = logLines("Error reading table <DEVICELIST>: ");
    ASSERT_EQ(unread.size(), 1U);
    EXPECT_NE(unread[0].find("no such column: id "), std::string::npos) << unread[0];
}

// A settings write is on disk at the end of the cycle that stores it: a
// process killed with SIGKILL right after that cycle, far from the history's
// commit every eight cycles, keeps it.
TEST_F(DeviceTelvaTest, SettingsStoredOnACycleSurviveAKillRightAfterIt)
{
    ups.write({ups.device(kFirst)});
    startEngine();
    cycles(1);
    engine.reset();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // No test assertions here: the child only does its part and dies.
        DeviceTelva& telva = makeEngine();
        telva.start();
        telva.setTickCounter(1);  // the history's next commit is 7 cycles away
        cycles(1);
        tarvello::TavConfig general;
        general.theme = 7;
        telva.updTarvelloConfig(&general);
        tarvello::DeviceShutCfg policy;
        policy.id = kFirst;
        policy.counterManual = 77;
        telva.updDevShutdownConfig(kFirst, &policy);
        cycles(2);  // the first stores both writes, in one commit
        raise(SIGKILL);
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    DeviceTelva& telva = startEngine();
    EXPECT_EQ(telva.tarvelloConfig().theme, 7U);
    EXPECT_EQ(telva.devShutdownConfig(kFirst).counterManual, 77U);
}

// telva.db removed or replaced under the running engine: the look at the
// start of the next cycle (as at each commit and at the stop) notices, says
// so once, and that cycle stores every device and setting the engine holds
// in the file now in its place, by the rules of the start (a link is moved
// aside and a new file made). On a second start the device has no mail,
// event, dial-out or schedule row: those are defaults, not settings, and are
// not stored again, so nothing else is logged as an error. A write answered
// after the replacement is stored under its device, whatever id its record
// carries.
TEST_F(DeviceTelvaTest, ADatabaseRemovedOrReplacedWhileRunningGetsWhatMemoryHolds)
{
    const std::string path = install.file("telva.db");
    const std::string elsewhere = install.file("elsewhere.db");
    const std::string older = install.file("older.db");
    const Loss cases[] = {
        {"removed", [this] { removeDataBase(); }},
        {"replaced by an older copy", [&] { putInPlace(older); }},
        {"replaced by a link",
         [&] {
             removeDataBase();
             std::ofstream(elsewhere).close();
             fs::create_symlink(elsewhere, path);
         }},
    };
    ups.write({ups.device(kFirst)});
    trackAndRestart();
    DeviceTelva& telva = *engine;
    telva.start();
    uint32_t theme = 7;
    tarvello::DeviceShutCfg policy;
    policy.id = kFirst;
    policy.counterManual = 77;
    telva.updDevShutdownConfig(kFirst, &policy);
    cycles(3);
    execute("VACUUM INTO '" + older + "'");  // a backup, as it was then
    uint32_t mailPort = 2500;
    for (const Loss& c : cases) {
        SCOPED_TRACE(c.what);
        tarvello::TavConfig general;
        general.theme = ++theme;
        telva.updTarvelloConfig(&general);
        cycles(3);
        closeObserver();
        c.cause();
        tarvello::DeviceMailCfg mail;  // its caller left the record's id empty
        mail.port = ++mailPort;
        telva.updDevMailConfig(kFirst, &mail);
        cycles(1);
        EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200001'"), 1);
        EXPECT_EQ(count("TAVCFG", "theme = " + std::to_string(theme)), 1);
        EXPECT_EQ(count("SHUTCFG", "counterManual = 77"), 1);
        EXPECT_EQ(count("MAILCFG", "id = 'SIM1200001' AND port = " + std::to_string(mailPort)), 1);
        EXPECT_FALSE(fs::is_symlink(path));
        if (fs::exists(elsewhere)) {
            EXPECT_EQ(fs::file_size(elsewhere), 0U) << "written through the link";
        }
    }
    telva.stop();
    const std::string aboutTheFile = "[ERROR] {devicetelva} DeviceTelva: The database <" + path + "> ";
    EXPECT_EQ(logLines(aboutTheFile + "was removed or replaced while in use").size(), 3U);
    // Besides those, only the link moved aside.
    EXPECT_EQ(logLines("[ERROR]").size(), 4U);
    for (const std::string& line : logLines("[ERROR]")) {
        EXPECT_NE(line.find(aboutTheFile), std::string::npos) << line;
    }
}

// telva.db removed or replaced right after the start, which closes it for
// the cycles to open on their own thread: the first cycle notices it as a
// later one would, says so once, and stores every device and setting the
// engine holds in the file now there or a new one, by the rules of the start
// (a file that is no database is moved aside). A write answered before that
// cycle stands after the next start. The start's own file is held from its
// close to the first cycle, so that a new file made in its place cannot pass
// for it.
TEST_F(DeviceTelvaTest, ADatabaseRemovedOrReplacedBeforeTheFirstCycleGetsWhatMemoryHolds)
{
    const std::string path = install.file("telva.db");
    const std::string older = install.file("older.db");
    const Loss cases[] = {
        {"removed", [this] { removeDataBase(); }},
        {"replaced by an older copy", [&] { putInPlace(older); }},
        {"replaced by a file that is no database",
         [&] {
             removeDataBase();
             std::ofstream(path) << "not a database";
         }},
    };
    // The older copy knows neither the device nor any setting.
    startEngine();
    cycles(1);
    engine->stop();
    closeObserver();
    fs::copy_file(path, older);
    ups.write({ups.device(kFirst)});
    engine->start();
    cycles(2);
    engine->stop();
    uint32_t counterManual = 70;
    for (const Loss& c : cases) {
        SCOPED_TRACE(c.what);
        engine->start();
        closeObserver();
        c.cause();
        tarvello::DeviceShutCfg policy;
        policy.id = kFirst;
        policy.counterManual = ++counterManual;
        engine->updDevShutdownConfig(kFirst, &policy);
        cycles(1);
        EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200001'"), 1);
        EXPECT_EQ(count("SHUTCFG", "counterManual = " + std::to_string(counterManual)), 1);
        engine->stop();
        engine->start();
        EXPECT_EQ(engine->devShutdownConfig(kFirst).counterManual, counterManual);
        EXPECT_EQ(engine->countDevices(), std::vector<std::string>{kFirst});
        engine->stop();
    }
    const std::string aboutTheFile = "[ERROR] {devicetelva} DeviceTelva: The database <" + path + "> ";
    EXPECT_EQ(logLines(aboutTheFile + "was removed or replaced while in use").size(), 3U);
    // Besides those, only the file that is no database, moved aside.
    EXPECT_EQ(logLines(aboutTheFile + "cannot be used (it is not an SQLite database)").size(), 1U);
    EXPECT_EQ(logLines("[ERROR]").size(), 4U);
}

// A device deleted in this run stays tracked until the stop. The database
// put in place of the open one gets every other device and setting the
// engine holds, and no row for the deleted device, which the older copy
// still had.
TEST_F(DeviceTelvaTest, ADeviceDeletedInThisRunStaysDeletedInAReplacedDatabase)
{
    const std::string path = install.file("telva.db");
    const std::string older = install.file("older.db");
    ups.write({ups.device(kFirst), ups.device(kSecond)});
    DeviceTelva& telva = startEngine();
    cycles(DeviceTelva::DAY_TICKS + 1);
    ASSERT_EQ(count("DEVICELIST", "id = 'SIM1200002'"), 1);
    execute("VACUUM INTO '" + older + "'");
    ups.write({ups.device(kFirst), ups.device(kSecond)}, R"(, "unplugged": ["SIM1200002"])");
    cycles(1);
    telva.deleteDevice(kSecond);
    cycles(1);
    ASSERT_EQ(count("DEVICELIST", "id = 'SIM1200002'"), 0);
    closeObserver();
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(path + suffix);
    fs::rename(older, path);
    cycles(DeviceTelva::DAY_TICKS + 2);
    EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200001'"), 1);
    EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200002'"), 0);
    EXPECT_EQ(telva.countDevices(), (std::vector<std::string>{kFirst, kSecond})) << "tracked until the stop";
}

// Makes the writes into a database's own file (not into its log) fail as on
// a full disk while switched on, for the connections opened while it lives:
// commits go on into the log, and only their copy into the file fails.
class FailingDatabaseFileWrites {
public:
    FailingDatabaseFileWrites() { Layer::install(); }
    ~FailingDatabaseFileWrites()
    {
        failing = false;
        Layer::uninstall();
    }
    FailingDatabaseFileWrites(const FailingDatabaseFileWrites&) = delete;
    FailingDatabaseFileWrites& operator=(const FailingDatabaseFileWrites&) = delete;

    void fail(bool on) { failing = on; }

private:
    struct Hooks {
        static constexpr const char* NAME = "failing-database-file-writes";
        static constexpr int FILES = SQLITE_OPEN_MAIN_DB;
        static void adapt(sqlite3_io_methods& methods) { methods.xWrite = &write; }
    };
    using Layer = SqliteFileLayer<Hooks>;

    static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
    {
        if (failing)
            return SQLITE_FULL;
        return Layer::systemMethods(file).xWrite(file, data, amount, offset);
    }

    static inline std::atomic<bool> failing{false};
};

// A device deleted in this run, with its delete stored, and then named
// again; then the database loses both, and the engine stores what it holds
// in the database it opens anew.
struct NameAfterDelete {
    const char* name;
    // How the database is lost: telva.db replaced by an older copy, or a
    // file put in place of its log while the log cannot be copied into
    // telva.db, whose new log then gets everything held.
    bool foreignLog;
    // A delete answered after the name.
    bool deletedAgain;
    // The last answer (the name, or that delete) still waits when the loss
    // is found; the ones before it are stored.
    bool lastWaits;
};

const NameAfterDelete kNamesAfterDelete[] = {
    {"ReplacedFileNameStored", false, false, false},
    {"ReplacedFileNameWaiting", false, false, true},
    {"ReplacedFileDeletedAgainStored", false, true, false},
    {"ReplacedFileDeletedAgainWaiting", false, true, true},
    {"ForeignLogNameStored", true, false, false},
    {"ForeignLogNameWaiting", true, false, true},
    {"ForeignLogDeletedAgainStored", true, true, false},
    {"ForeignLogDeletedAgainWaiting", true, true, true},
};

void PrintTo(const NameAfterDelete& c, std::ostream* out)
{
    *out << c.name;
}

class NameAfterDeleteTest : public DeviceTelvaTest, public testing::WithParamInterface<NameAfterDelete> {};

// The one answered last stands in the new database as in the old one: the
// name keeps the device, listed and named, after a stop and a start; a
// delete answered after the name removes it.
TEST_P(NameAfterDeleteTest, TheOneAnsweredLastStandsInTheNewDatabase)
{
    const NameAfterDelete& c = GetParam();
    const bool kept = !c.deletedAgain;
    const std::string path = install.file("telva.db");
    const std::string older = install.file("older.db");
    const std::string foreignLog = install.file("foreign-wal");
    FailingDatabaseFileWrites fileWrites;
    ups.write({ups.device(kFirst), ups.device(kSecond)});
    DeviceTelva& telva = startEngine();
    cycles(DeviceTelva::DAY_TICKS + 1);
    ASSERT_EQ(count("DEVICELIST", "id = 'SIM1200002'"), 1);
    // What is put in place later, as it is now: a copy of the file, which
    // holds the device's row, or of the log.
    if (c.foreignLog)
        fs::copy_file(path + "-wal", foreignLog);
    else
        execute("VACUUM INTO '" + older + "'");
    ups.write({ups.device(kFirst), ups.device(kSecond)}, R"(, "unplugged": ["SIM1200002"])");
    cycles(1);
    // With the foreign log, the commits from here on stay in the log the
    // engine holds.
    fileWrites.fail(c.foreignLog);
    telva.deleteDevice(kSecond);
    cycles(1);
    ASSERT_EQ(count("DEVICELIST", "id = 'SIM1200002'"), 0);
    telva.changeUserDevice(kSecond, "Shelf", "Rack 2");
    if (c.deletedAgain) {
        cycles(1);
        telva.deleteDevice(kSecond);
    }
    if (!c.lastWaits)
        cycles(1);
    closeObserver();
    if (c.foreignLog) {
        fs::rename(foreignLog, path + "-wal");
    } else {
        for (const char* suffix : {"", "-wal", "-shm"})
            fs::remove(path + suffix);
        fs::rename(older, path);
    }
    cycles(1);
    ASSERT_EQ(logLines(c.foreignLog ? "its commits could not be copied into <" + path + ">"
                                    : "The database <" + path + "> was removed or replaced while in use")
                  .size(),
              1U);
    EXPECT_EQ(telva.device(kSecond).userName, "Shelf") << "tracked until the stop";
    telva.stop();
    fileWrites.fail(false);
    EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200002' AND userName = 'Shelf' AND userProd = 'Rack 2'"), kept ? 1 : 0);
    EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200002'"), kept ? 1 : 0);
    EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200001'"), 1);

    telva.start();
    const std::vector<std::string> listed = telva.countDevices();
    ASSERT_EQ(std::count(listed.begin(), listed.end(), kSecond), kept ? 1 : 0);
    if (kept) {
        EXPECT_EQ(telva.device(kSecond).userName, "Shelf");
        EXPECT_EQ(telva.device(kSecond).userProd, "Rack 2");
    }
}

INSTANTIATE_TEST_SUITE_P(Losses, NameAfterDeleteTest, testing::ValuesIn(kNamesAfterDelete),
                         [](const testing::TestParamInfo<NameAfterDelete>& info) { return info.param.name; });

// Another program holds telva.db while the engine starts: the devices are
// watched on the default settings, the held database is one error line and
// its end one more; once it is free the engine takes up what a start would
// have read (the stored devices, their texts, settings and history), and
// each device, the new one too, gets its computer id.
TEST_F(DeviceTelvaTest, ADatabaseHeldAtTheStartIsTakenUpOnceFree)
{
    ups.write({ups.device(kFirst), ups.device(kSecond)});
    DeviceTelva& first = startEngine();
    cycles(1);
    first.changeUserDevice(kFirst, "Desk", "Lab");
    tarvello::DeviceShutCfg policy;
    policy.id = kFirst;
    policy.counterManual = 45;
    first.updDevShutdownConfig(kFirst, &policy);
    cycles(DeviceTelva::DAY_TICKS);
    first.stop();
    ASSERT_EQ(count("DEVICELIST", "userName = 'Desk' AND userProd = 'Lab'"), 1);
    const long long storedHours = count("HISTLOGHOUR", "id = 'SIM1200001'");
    ASSERT_GT(storedHours, 0);
    // The first device is away this time; the third is new.
    ups.write({ups.device(kSecond), ups.device(kThird)});
    closeObserver();
    // Held as the service holds it: no other connection reads it either.
    auto holder = std::make_unique<qel::SqlDataBase>(qel::SqlLocking::Exclusive);
    qel::SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.databaseName = install.file("telva.db");
    holder->connect(config);
    holder->open();
    holder->query("BEGIN EXCLUSIVE").exec();

    const size_t errorsBefore = logLines("[ERROR]").size();
    DeviceTelva& telva = startEngine();
    const auto cyclesBegan = std::chrono::steady_clock::now();
    cycles(6);
    // A cycle that waited a second for the held file each time would fall
    // behind its 3 s pace, and a countdown's zero behind its time.
    EXPECT_LT(std::chrono::steady_clock::now() - cyclesBegan, 3s) << "the cycles wait for the held database";
    EXPECT_TRUE(telva.device(kThird).flags.connected);
    EXPECT_EQ(telva.devices().count(kFirst), 0U) << "not known without the database";
    EXPECT_EQ(logLines("[ERROR]").size(), errorsBefore + 2) << logLines("[ERROR]").back();
    EXPECT_EQ(logLines("Error connecting").size(), 1U);
    EXPECT_EQ(logLines("DeviceTelva: Error updating table <EVENTLOG>: the database is not open").size(), 1U)
        << "the events of every device, once";

    holder.reset();
    cycles(2);
    EXPECT_EQ(logLines("DeviceTelva: Works again after").size(), 1U) << "connecting; no event row since";
    EXPECT_EQ(telva.devShutdownConfig(kFirst).counterManual, 45U);
    EXPECT_FALSE(telva.device(kFirst).flags.connected);
    EXPECT_EQ(telva.device(kFirst).userName, "Desk");
    EXPECT_GE(static_cast<long long>(telva.deviceLogHour(kFirst).size()), storedHours) << "its history of before";
    for (const char* id : {kFirst, kSecond, kThird})
        EXPECT_FALSE(telva.device(id).idPc.empty()) << id;
    telva.stop();
    EXPECT_EQ(count("DEVICELIST", "userName = 'Desk' AND userProd = 'Lab'"), 1);
    EXPECT_EQ(count("DEVICELIST", "idPc <> ''"), 3);
}

// The history's commits, every eight cycles, leave the write-ahead log to
// the system, which would cost the sleeping engine a wake-up for the disk
// each; a settings write's commit waits until the disk has it, and with it
// every commit before.
TEST_F(DeviceTelvaTest, OnlySettingsWritesWaitForTheDisk)
{
    ups.write({ups.device(kFirst)});
    const LogSyncCounter logSyncs;
    DeviceTelva& telva = startEngine();
    telva.setTickCounter(1);
    cycles(8);  // the first commit starts a new log, whose header is synced
    const int atStart = logSyncs.count();

    cycles(16);  // two history commits
    const long long rowsBefore = count("HISTLOGHOUR");
    ASSERT_GT(rowsBefore, 8) << "both committed";
    EXPECT_EQ(logSyncs.count(), atStart) << "the history's commits";

    tarvello::TavConfig general;
    general.theme = 7;
    telva.updTarvelloConfig(&general);
    cycles(1);
    ASSERT_EQ(count("TAVCFG", "theme = 7"), 1) << "committed";
    EXPECT_GT(logSyncs.count(), atStart) << "the settings write's commit";
    // The settings' commit was copied into the file: the next commit starts
    // a new log, whose header is synced.
    cycles(8);
    const int afterSettings = logSyncs.count();

    cycles(16);
    ASSERT_GT(count("HISTLOGHOUR"), rowsBefore + 8);
    EXPECT_EQ(logSyncs.count(), afterSettings) << "the history's commits after it";
}

// Once the log has been copied into the file, the next commit starts it
// over. It must not rewrite the old log in place, whose pages the system may
// have dropped from its cache since: each write would wait for a read.
TEST_F(DeviceTelvaTest, TheLogStartsShortAfterItsCopyIntoTheFile)
{
    ups.write({ups.device(kFirst)});
    startEngine();
    const std::string log = install.file("telva.db-wal");
    std::uintmax_t longest = 0;
    std::optional<std::uintmax_t> startedOver;
    for (int commit = 0; commit < 200 && !startedOver; ++commit) {
        cycles(8);
        const std::uintmax_t size = fs::file_size(log);
        if (size < longest)
            startedOver = size;
        longest = std::max(longest, size);
    }
    ASSERT_TRUE(startedOver) << "the log was never copied into the file; it reached " << longest << " bytes";
    EXPECT_GT(longest, 128U * 4096U) << "copied at 128 pages";
    EXPECT_LT(*startedOver, 64U * 1024U) << "the commit after the copy";
}

TEST_F(DeviceTelvaTest, AMissingDriverFailsTheStartWithTheLoadersMessage)
{
    fs::rename(install.file("device.so"), install.file("device.so.aside"));
    DeviceTelva& telva = makeEngine();
    expectFailureStartingWith([&] { telva.start(); }, -306, "Error loading library \"" + install.file("device.so"));
    EXPECT_FALSE(telva.isRunning());
    EXPECT_EQ(
        logLines("[FATAL] {devicetelva} DeviceTelva: Error starting device manager: Error loading library").size(), 1U);

    fs::rename(install.file("device.so.aside"), install.file("device.so"));
    telva.start();
    EXPECT_TRUE(telva.isRunning());
}

TEST_F(DeviceTelvaTest, StopCommitsTheOpenTransactionAndStoresWaitingSettings)
{
    ups.write({ups.device(kFirst)});
    DeviceTelva& telva = startEngine();
    telva.setTickCounter(1);  // the next commit would come 7 cycles later
    cycles(5);
    tarvello::TavConfig general;
    general.detect = 2;
    general.theme = 3;
    telva.updTarvelloConfig(&general);
    tarvello::NotifyConfig notify;
    notify.valPercent = 40;
    telva.updNotifyConfig(&notify);
    // The driver has the detection mode at once: the stored one at the start,
    // then the new one.
    std::vector<int> detectModes;
    for (const QJsonObject& order : ups.journal()) {
        if (order.value("command").toString() == "discoveryStatus")
            detectModes.push_back(order.value("detect").toInt());
    }
    EXPECT_EQ(detectModes, (std::vector<int>{1, 2}));
    telva.stop();

    EXPECT_EQ(count("HISTLOGHOUR", "id = 'SIM1200001'"), 5);
    EXPECT_EQ(count("DEVICELIST"), 1);
    EXPECT_EQ(count("TAVCFG", "id = 1 AND detect = 2 AND theme = 3"), 1);
    EXPECT_EQ(count("NOTIFYCFG", "id = 1 AND valPercent = 40"), 1);

    // The restarted engine reads them back and writes on.
    telva.start();
    EXPECT_EQ(telva.tarvelloConfig().detect, 2U);
    EXPECT_EQ(telva.notifyConfig().valPercent, 40U);
    cycles(2);
    telva.stop();
    EXPECT_EQ(count("HISTLOGHOUR", "id = 'SIM1200001'"), 7);
}

TEST_F(DeviceTelvaTest, SettingsGivenWhileStoppedOutliveTheStoredOnesAtTheStart)
{
    ups.write({ups.device(kFirst)});
    DeviceTelva& telva = startEngine();
    cycles(1);
    telva.stop();
    tarvello::DeviceShutCfg policy;
    policy.id = kFirst;
    policy.enabled = 1;
    telva.updDevShutdownConfig(kFirst, &policy);
    tarvello::NotifyConfig notify;
    notify.valPercent = 40;
    telva.updNotifyConfig(&notify);
    telva.start();
    EXPECT_EQ(telva.devShutdownConfig(kFirst).enabled, 1U);
    EXPECT_EQ(telva.notifyConfig().valPercent, 40U);
    cycles(4);
    telva.stop();
    EXPECT_EQ(count("SHUTCFG", "id = 'SIM1200001' AND enabled = 1"), 1);
    EXPECT_EQ(count("NOTIFYCFG", "id = 1 AND valPercent = 40"), 1);
}

TEST_F(DeviceTelvaTest, GeneralSettingsRefusedByTheDriverStayInMemoryAndWaitToBeStored)
{
    ups.write({ups.device(kFirst)});
    DeviceTelva& telva = startEngine();
    ups.write({ups.device(kFirst)}, R"(, "failingCalls": {"discoveryStatus": -1})");
    tarvello::TavConfig general;
    general.style = 7;
    expectFailure([&] { telva.updTarvelloConfig(&general); }, -302, "Falha ao gravar na tabela TAVCFG");
    expectFailure([&] { telva.updTarvelloConfig(nullptr); }, -302, "Falha ao gravar na tabela TAVCFG");
    expectFailure([&] { telva.updNotifyConfig(nullptr); }, -302, "Falha ao gravar na tabela NOTIFYCFG");
    EXPECT_EQ(telva.tarvelloConfig().style, 7U);
    cycles(1);
    EXPECT_EQ(count("TAVCFG", "listStyle = 7"), 1) << "on disk at the end of the cycle that stored it";
    telva.stop();
    EXPECT_EQ(count("TAVCFG", "listStyle = 7"), 1);
}

// Settings whose store the table refuses wait in memory; a reload of the
// stored settings keeps every write still waiting, the refused ones and one
// given just now.
TEST_F(DeviceTelvaTest, LoadConfigRereadsStoredSettingsButKeepsWaitingWrites)
{
    ups.write({ups.device(kFirst)});
    DeviceTelva& telva = startEngine();
    cycles(1);
    telva.stop();
    for (const char* table : {"MAILCFG", "EVENTAPP", "DIALCFG"}) {
        execute(std::string("CREATE TRIGGER refuse_") + table + " BEFORE INSERT ON " + table +
                " BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
    }
    telva.start();
    cycles(1);
    tarvello::DeviceMailCfg mail;
    mail.id = kFirst;
    mail.server = "smtp.example";
    telva.updDevMailConfig(kFirst, &mail);
    tarvello::DeviceEventApp app;
    app.id = kFirst;
    app.stateValue = 9;
    telva.updDevEventApp(kFirst, &app);
    tarvello::DeviceDialCfg dial;
    dial.id = kFirst;
    dial.trigger = 3;
    telva.updDevDialerConfig(kFirst, &dial);
    cycles(2);
    ASSERT_EQ(logLines("Error storing <").size(), 3U) << "each refused write";

    // A write given now waits for the next cycle.
    tarvello::DeviceShutCfg policy;
    policy.id = kFirst;
    policy.enabled = 1;
    policy.counterManual = 77;
    telva.updDevShutdownConfig(kFirst, &policy);
    telva.loadConfig();

    EXPECT_EQ(telva.devMailConfig(kFirst).server, "smtp.example");
    EXPECT_EQ(telva.devEventApp(kFirst).stateValue, 9);
    EXPECT_EQ(telva.devDialerConfig(kFirst).trigger, 3U);
    EXPECT_EQ(telva.devShutdownConfig(kFirst).counterManual, 77U) << "the waiting write was lost";
}

TEST_F(DeviceTelvaTest, StopEventLogWritesAStopRowPerDeviceAndTheHistoryLoadsDoNothing)
{
    ups.write({ups.device(kFirst), ups.device(kSecond)});
    DeviceTelva& telva = startEngine();
    cycles(2);
    const std::vector<LogEntry> hours = telva.deviceLogHour(kFirst);
    telva.loadLog();
    telva.loadHourLog();
    telva.loadDayLog();
    telva.loadMonthLog();
    EXPECT_EQ(telva.deviceLogHour(kFirst).size(), hours.size());

    clock->advance(60000);
    telva.stopEventLog();
    for (const char* id : {kFirst, kSecond}) {
        const std::vector<LogEntry> cached = telva.deviceLog(id);
        ASSERT_FALSE(cached.empty()) << id;
        EXPECT_EQ(static_cast<int>(cached.back().event), 1) << id;
        EXPECT_EQ(cached.back().dateTime, clock->now() / 1000 * 1000) << id;
    }
    telva.stop();
    // Stored, and the next start finds the run already ended by it.
    for (const char* id : {kFirst, kSecond})
        EXPECT_EQ(eventsOf(rowsOf("EVENTLOG", id)).back(), 1) << id;
    clock->advance(60000);
    telva.start();
    telva.stop();
    for (const char* id : {kFirst, kSecond}) {
        const std::vector<int> events = eventsOf(rowsOf("EVENTLOG", id));
        EXPECT_EQ(std::count(events.begin(), events.end(), 1), 1) << id;
    }
}

TEST_F(DeviceTelvaTest, ReadersNeverMeetTheStateHalfChanged)
{
    std::vector<std::string> devices;
    for (int i = 0; i < 20; ++i)
        devices.push_back(ups.device("SIM12000" + std::to_string(10 + i)));
    ups.write(devices);
    DeviceTelva& telva = makeEngine();
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                for (const auto& [id, device] : telva.devices())
                    telva.deviceLogHour(id.c_str());
                telva.countDevices();
                telva.tarvelloConfig();
            }
        });
    }
    for (int run = 0; run < 3; ++run) {
        telva.start();
        cycles(10);
        telva.stop();
    }
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_TRUE(telva.devices().empty());
}

TEST_F(DeviceTelvaTest, LogReadsCheckTheIdAndAnswerEmptyForAnUnknownDevice)
{
    ups.write({ups.device(kFirst)});
    DeviceTelva& telva = startEngine();
    for (auto read : {&DeviceTelva::deviceLog, &DeviceTelva::deviceLogHour, &DeviceTelva::deviceLogDay,
                      &DeviceTelva::deviceLogMonth}) {
        expectFailure([&] { (telva.*read)(nullptr); }, -202, "Device id <null> or <empty> not found.");
        expectFailure([&] { (telva.*read)(""); }, -202, "Device id <null> or <empty> not found.");
        EXPECT_TRUE((telva.*read)("UNKNOWN001").empty());
    }
    expectFailure([&] { telva.device("UNKNOWN001"); }, -302, "Device id <UNKNOWN001> not found.");
}

// A person's engine runs from its own install directory: the configuration,
// the driver and the database are found beside the program.
TAV_SANDBOX_CHILD(EngineInItsProgramsFolder)
{
    tarvello::DeviceTelvaSetup setup;
    setup.tickInterval = 0;
    DeviceTelva telva(setup);
    telva.start();
    telva.tick();
    std::cout << "install directory: " << telva.installDirectory() << "\n";
    const bool seen = telva.devices().count(kFirst) == 1 && telva.devices().at(kFirst).flags.connected;
    telva.stop();
    return seen ? 0 : 1;
}

TEST_F(DeviceTelvaTest, WithoutADirectoryGivenTheEngineUsesItsProgramsFolder)
{
    ASSERT_FALSE(fs::exists("/etc/tarvello.conf")) << "this machine names another install directory";
    ups.write({ups.device(kFirst)});
    const qel::ProcessResult child = sandbox::runChild(install, "EngineInItsProgramsFolder");
    EXPECT_EQ(child.error, 0) << child.output;
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_NE(child.output.find("install directory: " + fs::canonical(install.path()).string() + "/"),
              std::string::npos)
        << child.output;
    EXPECT_EQ(count("DEVICELIST", "id = 'SIM1200001'"), 1);
    EXPECT_EQ(count("EVENTLOG", "id = 'SIM1200001'"), 0) << "a new device gets no start row";
    EXPECT_EQ(count("HISTLOGHOUR", "id = 'SIM1200001'"), 1);
}

}  // namespace
