// tavsvc under real faults of its database's files: immutable files or
// folder, and another program holding the database. The service lives,
// protects, answers, logs each lasting failure once, and stores every write
// it answered once the files let it. Making a file immutable needs root; a
// refusal skips with its reason.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/db/sqldatabase.h"
#include "tavsvc_faults_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace tavsvctest;
namespace fs = std::filesystem;

// Sets or clears the immutable attribute of a file or folder; 0, or why not.
int setImmutable(const std::string& path, bool immutable)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int flags = 0;
    int error = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? 0 : errno;
    if (error == 0) {
        flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        error = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 ? 0 : errno;
    }
    ::close(fd);
    return error;
}

// Files made immutable for the object's life, and writable again after it,
// also when the test fails.
class ImmutableFiles {
public:
    explicit ImmutableFiles(const std::vector<std::string>& paths)
    {
        for (const std::string& path : paths) {
            fRefusal = setImmutable(path, true);
            if (fRefusal != 0)
                return;
            fSet.push_back(path);
        }
    }
    ImmutableFiles(const ImmutableFiles&) = delete;
    ImmutableFiles& operator=(const ImmutableFiles&) = delete;
    ~ImmutableFiles() { release(); }

    // errno of the first file refused; 0 when all are immutable.
    int refusal() const { return fRefusal; }
    void release()
    {
        for (const std::string& path : fSet)
            setImmutable(path, false);
        fSet.clear();
    }

private:
    std::vector<std::string> fSet;
    int fRefusal = 0;
};

// Another program holding telva.db in an exclusive transaction, as the
// service itself holds it, until release() or the end of the object.
class HeldDatabase {
public:
    explicit HeldDatabase(const std::string& path) : fHolder(qel::SqlLocking::Shared)
    {
        qel::SqlDataBaseConfig config;
        config.driver = "QSQLITE";
        config.databaseName = path;
        fHolder.connect(config);
        fHolder.open();
        fHolder.query("BEGIN EXCLUSIVE").exec();
    }
    HeldDatabase(const HeldDatabase&) = delete;
    HeldDatabase& operator=(const HeldDatabase&) = delete;
    ~HeldDatabase() { release(); }

    void release()
    {
        if (!fHolder.isOpen())
            return;
        fHolder.query("COMMIT").exec();
        fHolder.close();
    }

private:
    qel::SqlDataBase fHolder;
};

// Immutable -shm, then -wal, then all three files and their folder, on one
// service: each fault in turn, settings written under it; under the last,
// a mains failure and a manual shutdown. The service lives through all,
// logs a few lines where the faults last many cycles, and stores every
// write once the files are writable again.
TEST_F(TavsvcFaultTest, ImmutableDatabaseFilesNeitherStopTheServiceNorLoseAWrite)
{
    {
        const std::string probe = install.file("log/probe");
        std::ofstream(probe).close();
        ImmutableFiles refused({probe});
        if (refused.refusal() != 0)
            GTEST_SKIP() << "this file system refuses the immutable attribute: " << std::strerror(refused.refusal());
    }
    const std::string db = install.file("telva.db");
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    writePolicy();

    struct Case {
        const char* what;
        std::vector<std::string> files;
        bool protect;
    };
    const Case cases[] = {
        {"-shm", {db + "-shm"}, false},
        {"-wal", {db + "-wal"}, false},
        {"the three files and their folder", {db, db + "-wal", db + "-shm", install.path()}, true},
    };
    uint32_t theme = 10;
    for (const Case& fault : cases) {
        SCOPED_TRACE(fault.what);
        // A file the service does not use is made, so that there is one to
        // make immutable.
        for (const std::string& file : fault.files) {
            if (!fs::exists(file))
                std::ofstream(file).close();
        }
        const size_t errorsBefore = logLines("[ERROR]").size();
        ImmutableFiles immutable(fault.files);
        ASSERT_EQ(immutable.refusal(), 0) << std::strerror(immutable.refusal());
        writeTheme(++theme);
        waitForCycles(2);  // the cycle that stores the write, and one more
        ASSERT_TRUE(service->isRunning()) << "the service died: " << service->output();
        EXPECT_EQ(getJson("/mon/1.1/tavcfg").value("theme"), qel::JsonValue(static_cast<int>(theme)));
        if (fault.protect) {
            expectProtection();
            ASSERT_TRUE(service->isRunning()) << "the service died: " << service->output();
        }
        const std::vector<std::string> errors = logLines("[ERROR]");
        EXPECT_LE(errors.size() - errorsBefore, 3U) << logText();
    }
    // Writable again: the stop's commit stores what was answered.
    ASSERT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0)) << service->output();
    EXPECT_EQ(storedTheme(), std::to_string(theme) + "\n");
    EXPECT_EQ(query("PRAGMA integrity_check;"), "ok\n");
}

// Another program holds telva.db in an exclusive transaction while the
// service starts with two devices: one error line for the held database,
// not one per device and cycle; once it is free, each device has its
// computer id.
TEST_F(TavsvcFaultTest, ADatabaseHeldAtTheStartIsLoggedOnceAndUsedOnceFree)
{
    const std::string second = "UPS0000002";
    {
        std::unique_ptr<sandbox::Program> service;
        ASSERT_NO_FATAL_FAILURE(service = startService());
        ASSERT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    }
    ups.write({sandbox::SimulatedUps::device(UPS), sandbox::SimulatedUps::device(second)});
    HeldDatabase held(install.file("telva.db"));

    const size_t errorsBefore = logLines("[ERROR]").size();
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    ASSERT_TRUE(waitUntil([&] { return http("GET", "/mon/1.1/device/" + second).status == 200; }, EVENT_LIMIT));
    // Cycles while the database stays held.
    std::this_thread::sleep_for(15s);
    const std::vector<std::string> errors = logLines("[ERROR]");
    EXPECT_LE(errors.size() - errorsBefore, 3U) << logText();

    held.release();
    for (const std::string& id : {UPS, second}) {
        EXPECT_TRUE(waitUntil(
            [&] {
                std::this_thread::sleep_for(100ms);
                return !getJson("/mon/1.1/device/" + id).value("device").toObject().value("idPc").toString().empty();
            },
            EVENT_LIMIT))
            << id << ": " << logText();
    }
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    EXPECT_EQ(query("SELECT count(*) FROM DEVICELIST WHERE idPc <> '';"), "2\n");
}

// The stored policy on which the shutdown agent acts (shut the computer
// down, not hibernate it, and run the user's command) and the general
// settings, then a start while another program holds telva.db: the start
// runs on defaults. Writes answered during the hold (a second device's
// policy, the general settings, clearing the first device's event settings)
// stand; once the file is free the service serves
// the stored policy, in the device detail and its own read, beside them.
// All of it is on disk after a clean stop and served after a restart.
TEST_F(TavsvcFaultTest, AStartOnAHeldDatabaseServesWhatIsStoredOnceFreeAndKeepsTheWritesOfTheHold)
{
    const std::string second = "UPS0000002";
    const std::string secondPath = "/mon/1.1/device/" + second;
    const std::string storedPolicy =
        R"({"enabled":1,"counterManual":3,"cliShutEnabled":1,"cliHibernate":0,"cliRun":"/usr/bin/true"})";
    const std::string holdPolicy = R"({"enabled":1,"counterManual":7,"cliShutEnabled":1,"cliHibernate":0})";
    {
        std::unique_ptr<sandbox::Program> service;
        ASSERT_NO_FATAL_FAILURE(service = startService());
        ASSERT_EQ(http("POST", UPS_PATH + "/shutcfg", wholeRecord<tarvello::DeviceShutCfg>(storedPolicy)).status,
                  200);
        writeTheme(5);
        ASSERT_EQ(http("POST", UPS_PATH + "/eventapp", wholeRecord<tarvello::DeviceEventApp>(R"({"idEvent1":17})"))
                      .status,
                  200);
        ASSERT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0)) << service->output();
    }
    ups.write({sandbox::SimulatedUps::device(UPS), sandbox::SimulatedUps::device(second)});
    HeldDatabase held(install.file("telva.db"));
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    ASSERT_EQ(getJson(UPS_PATH + "/shutcfg").value("cliHibernate"), qel::JsonValue(1))
        << "held: the start runs on defaults";
    ASSERT_TRUE(waitUntil([&] { return http("GET", secondPath).status == 200; }, EVENT_LIMIT));
    ASSERT_EQ(http("POST", secondPath + "/shutcfg", wholeRecord<tarvello::DeviceShutCfg>(holdPolicy)).status, 200);
    writeTheme(9);
    ASSERT_EQ(http("PUT", UPS_PATH + "/clearevents", R"({"confirm":1})").status, 200);

    held.release();
    const auto shownPolicy = [&](const std::string& path) {
        return getJson(path).value("device").toObject().value("shutdown").toObject();
    };
    EXPECT_TRUE(waitUntil([&] { return shownPolicy(UPS_PATH).value("cliHibernate") == qel::JsonValue(0); }, EVENT_LIMIT))
        << shownPolicy(UPS_PATH).toString() << logText();
    // What the service serves: the stored policy, the writes of the hold.
    const auto expectServed = [&] {
        for (const qel::JsonObject& policy : {shownPolicy(UPS_PATH), getJson(UPS_PATH + "/shutcfg")}) {
            EXPECT_EQ(policy.value("enabled"), qel::JsonValue(1));
            EXPECT_EQ(policy.value("cliHibernate"), qel::JsonValue(0));
            EXPECT_EQ(policy.value("counterManual"), qel::JsonValue(3));
            EXPECT_EQ(policy.value("cliRun"), qel::JsonValue("/usr/bin/true"));
        }
        for (const qel::JsonObject& policy : {shownPolicy(secondPath), getJson(secondPath + "/shutcfg")})
            EXPECT_EQ(policy.value("counterManual"), qel::JsonValue(7));
        EXPECT_EQ(getJson("/mon/1.1/tavcfg").value("theme"), qel::JsonValue(9));
        EXPECT_EQ(getJson(UPS_PATH + "/eventapp").value("idEvent1"), qel::JsonValue(0));
    };
    expectServed();

    ASSERT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0)) << service->output();
    EXPECT_EQ(storedTheme(), "9\n");
    EXPECT_EQ(query("SELECT id, counterManual, cliHibernate, cliRun FROM SHUTCFG ORDER BY id;"),
              UPS + "|3|0|/usr/bin/true\n" + second + "|7|0|\n");
    EXPECT_EQ(query("SELECT count(*) FROM EVENTAPP;"), "0\n");
    ASSERT_NO_FATAL_FAILURE(service = startService());
    ASSERT_TRUE(waitUntil([&] { return http("GET", secondPath).status == 200; }, EVENT_LIMIT));
    expectServed();
}

}  // namespace
