// tavsvc keeps every write it answered: a table that refuses one write
// holds back none of the others and a stop names what it could not store;
// the database's write-ahead log removed or replaced under the running
// service, and then a kill -9, takes no answered write with it, also when
// its commits cannot be copied into telva.db; a copy of telva.db alone holds
// every settings commit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tavsvc_faults_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace tavsvctest;
namespace fs = std::filesystem;

// An environment variable set for the programs started while it lives, and
// put back as it was after.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : fName(name)
    {
        if (const char* was = std::getenv(name))
            fWas = was;
        setenv(name, value.c_str(), 1);
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable()
    {
        if (fWas)
            setenv(fName, fWas->c_str(), 1);
        else
            unsetenv(fName);
    }

private:
    const char* fName;
    std::optional<std::string> fWas;
};

class TavsvcStorageTest : public TavsvcFaultTest {
protected:
    std::string dataBase() const { return install.file("telva.db"); }
    std::string log() const { return install.file("telva.db-wal"); }

    void writeMail(const std::string& server)
    {
        ASSERT_EQ(http("POST", UPS_PATH + "/mailcfg", R"({"server":")" + server + R"(","port":2525})").status, 200);
    }

    // Until the line that tells the log was found replaced or gone; then
    // until the cycle that found it has ended.
    void waitForTheNewLog()
    {
        EXPECT_TRUE(waitUntil([&] { return !logLines("DeviceTelva: The log <" + log() + ">").empty(); }, EVENT_LIMIT))
            << logText();
        waitForCycles(2);
    }

    // What a kill -9 leaves, read by a new service.
    void killAndRestart(std::unique_ptr<sandbox::Program>& service)
    {
        ASSERT_TRUE(service->stop(SIGKILL, 10s).has_value());
        ASSERT_NO_FATAL_FAILURE(service = startService());
    }

    uint32_t theme() { return static_cast<uint32_t>(getJson("/mon/1.1/tavcfg").value("theme").toDouble()); }

    // The log as it was with theme 21, put in place once theme 22 is stored.
    void putAnOlderLogInPlace()
    {
        writeTheme(21);
        waitForCycles(2);
        const std::string older = install.file("older-wal");
        fs::copy_file(log(), older);
        writeTheme(22);
        waitForCycles(2);
        fs::rename(older, log());
    }

    // The service with the library that fails every write into telva.db
    // while the test's switch (failWritesIntoTheFile) is on.
    std::unique_ptr<sandbox::Program> startServiceWithFailingFile()
    {
        const ScopedVariable preload("LD_PRELOAD", FAILING_DATABASE_WRITES);
        const ScopedVariable flag("TAV_FAIL_DATABASE_WRITES", failSwitch());
        // A sanitizer build's runtime is not first among the preloaded
        // libraries then, which it would otherwise refuse.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const ScopedVariable order("ASAN_OPTIONS", (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                                                       "verify_asan_link_order=0");
        return startService();
    }

    std::string failSwitch() const { return install.file("fail-database-writes"); }
    void failWritesIntoTheFile() { std::ofstream(failSwitch()).close(); }

    // The files the service moved out of the log's place.
    std::vector<std::string> movedLogs() const
    {
        std::vector<std::string> moved;
        for (const fs::directory_entry& entry : fs::directory_iterator(install.path())) {
            if (entry.path().filename().string().rfind("telva.db-wal.foreign-", 0) == 0)
                moved.push_back(entry.path().string());
        }
        return moved;
    }
};

// A trigger on MAILCFG stands for a damaged table: the shutdown policy
// written beside the mail settings is stored all the same, the refused write
// is one line while it lasts, and the stop names it.
TEST_F(TavsvcStorageTest, ARefusedTableHoldsBackNoOtherWriteAndTheStopNamesIt)
{
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    ASSERT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    for (const char* write : {"INSERT", "UPDATE"}) {
        query(std::string("CREATE TRIGGER refuse_") + write + " BEFORE " + write +
              " ON MAILCFG BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
    }
    ASSERT_NO_FATAL_FAILURE(service = startService());
    writeMail("smtp.example");
    writePolicy();
    waitForCycles(5);
    EXPECT_EQ(getJson(UPS_PATH + "/mailcfg").value("server"), qel::JsonValue("smtp.example")) << "from memory";
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0)) << service->output();

    EXPECT_EQ(query("SELECT counterManual FROM SHUTCFG WHERE id = '" + UPS + "';"), "3\n") << logText();
    const std::string refused = "[ERROR] {devicetelva} DeviceTelva: <id=" + UPS + ">: Error storing <MailCfg>: ";
    EXPECT_EQ(logLines(refused).size(), 2U) << "once while refused, once at the stop:\n" << logText();
    EXPECT_EQ(logLines(refused + "not stored at the stop: ").size(), 1U) << logText();
    EXPECT_EQ(logLines("[ERROR]").size(), 2U) << logText();

    ASSERT_NO_FATAL_FAILURE(service = startService());
    EXPECT_EQ(getJson(UPS_PATH + "/shutcfg").value("counterManual"), qel::JsonValue(3));
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

// telva.db removed right after the start line, before the engine's first
// cycle has opened it on its own thread: one line says so, and a policy
// answered 200 then stands after the next start.
TEST_F(TavsvcStorageTest, ADatabaseRemovedRightAfterTheStartLosesNoAnsweredWrite)
{
    const std::size_t startsBefore = logLines(STARTED).size();
    auto service = std::make_unique<sandbox::Program>(install, "tavsvc");
    ASSERT_TRUE(waitUntil(
        [&] {
            std::this_thread::sleep_for(5ms);
            return !service->isRunning() || logLines(STARTED).size() > startsBefore;
        },
        20s))
        << logText();
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(dataBase() + suffix);
    ASSERT_NO_FATAL_FAILURE(waitUntilServing(*service, startsBefore, 20s));
    writePolicy();
    waitForCycles(2);
    EXPECT_EQ(logLines("DeviceTelva: The database <" + dataBase() + "> was removed or replaced while in use").size(), 1U)
        << logText();
    EXPECT_EQ(logLines("[ERROR]").size(), 1U) << logText();
    ASSERT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0)) << service->output();

    ASSERT_NO_FATAL_FAILURE(service = startService());
    EXPECT_EQ(getJson(UPS_PATH + "/shutcfg").value("counterManual"), qel::JsonValue(3));
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

// A copy of telva.db alone, taken while the service runs, holds the last
// settings commit. Then the log is removed: the writes answered before and
// after it outlive a kill -9.
TEST_F(TavsvcStorageTest, ARemovedLogLosesNoAnsweredWrite)
{
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    writeTheme(21);
    writePolicy();
    waitForCycles(2);
    const std::string copy = install.file("copy.db");
    fs::copy_file(dataBase(), copy);
    EXPECT_EQ(sandbox::sqlite(copy, "SELECT theme FROM TAVCFG;"), "21\n");
    EXPECT_EQ(sandbox::sqlite(copy, "SELECT counterManual FROM SHUTCFG;"), "3\n");

    ASSERT_TRUE(fs::remove(log()));
    writeMail("smtp.example");
    waitForTheNewLog();
    ASSERT_NO_FATAL_FAILURE(killAndRestart(service));
    EXPECT_EQ(theme(), 21U);
    EXPECT_EQ(getJson(UPS_PATH + "/shutcfg").value("counterManual"), qel::JsonValue(3));
    EXPECT_EQ(getJson(UPS_PATH + "/mailcfg").value("server"), qel::JsonValue("smtp.example"));
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

// An older copy of the log put in its place is never read: it is moved
// aside, with a line that names it, and the settings stored after it stay.
TEST_F(TavsvcStorageTest, ALogPutInPlaceOfTheOwnIsMovedAsideUnread)
{
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    putAnOlderLogInPlace();
    waitForTheNewLog();
    const std::vector<std::string> told = logLines("The file found in its place was moved to <" + log() + ".foreign-");
    EXPECT_EQ(told.size(), 1U) << logText();
    ASSERT_NO_FATAL_FAILURE(killAndRestart(service));
    EXPECT_EQ(theme(), 22U);
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    EXPECT_EQ(query("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(query("SELECT theme FROM TAVCFG;"), "22\n");
}

// A log put in the place of the connection's own while the disk takes no
// write into telva.db: the commits since the last copy into the file live
// only in the connection's log, which nobody finds after a crash. The file
// found is moved aside unread, the engine stores what it holds in a new log,
// and a kill -9 then loses no answered setting and brings back no device
// deleted meanwhile.
TEST_F(TavsvcStorageTest, AForeignLogWhileTheCopyIntoTheFileFailsLosesNoAnsweredWrite)
{
    const std::string gone = "UPS0000002";
    ups.write({sandbox::SimulatedUps::device(UPS), sandbox::SimulatedUps::device(gone)});
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startServiceWithFailingFile());
    ASSERT_TRUE(waitUntil([&] { return http("GET", "/mon/1.1/device/" + gone).status == 200; }, EVENT_LIMIT));
    writeTheme(5);
    waitForCycles(2);
    const std::string foreign = install.file("foreign-wal");
    fs::copy_file(log(), foreign);
    writeTheme(6);
    // The second device's row is in the file; unplugged, it may be deleted.
    ups.write({sandbox::SimulatedUps::device(UPS)});
    waitForCycles(2);

    failWritesIntoTheFile();
    ASSERT_EQ(http("DELETE", "/mon/1.1/device/" + gone).status, 204);
    writeTheme(7);
    waitForCycles(2);
    ASSERT_FALSE(logLines("Error copying the log into the database file").empty()) << logText();
    fs::rename(foreign, log());
    waitForTheNewLog();
    EXPECT_EQ(movedLogs().size(), 1U) << logText();
    EXPECT_EQ(logLines("its commits could not be copied into <" + dataBase() + ">").size(), 1U) << logText();
    EXPECT_EQ(logLines("Error copying the log into the database file").size(), 1U) << "once while it lasts";

    ASSERT_NO_FATAL_FAILURE(killAndRestart(service));
    EXPECT_EQ(theme(), 7U);
    EXPECT_EQ(http("GET", "/mon/1.1/device/" + gone).status, 404);
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    EXPECT_EQ(query("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(query("SELECT count(*) FROM DEVICELIST WHERE id = '" + gone + "';"), "0\n");
}

// An older copy of the log put in place with no write after it: the next
// cycle finds it, not a commit minutes later, and a kill -9 two cycles
// after it keeps the newest settings.
TEST_F(TavsvcStorageTest, AnOlderLogIsFoundWithinACycle)
{
    std::unique_ptr<sandbox::Program> service;
    ASSERT_NO_FATAL_FAILURE(service = startService());
    putAnOlderLogInPlace();
    waitForCycles(2);
    ASSERT_NO_FATAL_FAILURE(killAndRestart(service));
    EXPECT_EQ(theme(), 22U);
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    EXPECT_EQ(query("SELECT theme FROM TAVCFG;"), "22\n");
}

}  // namespace
