// tavsvc keeps every write it answered: a table that refuses one write
// holds back none of the others and a stop names what it could not store;
// the database's write-ahead log removed or replaced under the running
// service, and then a kill -9, takes no answered write with it, and a copy
// of telva.db alone holds every settings commit.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tavsvc_faults_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace tavsvctest;
namespace fs = std::filesystem;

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
        EXPECT_TRUE(waitUntil([&] { return !logLines("DeviceTelva: The log <" + log() + ">").empty(); }, 20s))
            << logText();
        waitForCycles(2);
    }

    // What a kill -9 leaves, read by a new service.
    void killAndRestart(std::unique_ptr<sandbox::Program>& service)
    {
        ASSERT_TRUE(service->stop(SIGKILL, 10s).has_value());
        service = startService();
    }

    uint32_t theme() { return static_cast<uint32_t>(getJson("/mon/1.1/tavcfg").value("theme").toDouble()); }
};

// A trigger on MAILCFG stands for a damaged table: the shutdown policy
// written beside the mail settings is stored all the same, the refused write
// is one line while it lasts, and the stop names it.
TEST_F(TavsvcStorageTest, ARefusedTableHoldsBackNoOtherWriteAndTheStopNamesIt)
{
    auto service = startService();
    ASSERT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    for (const char* write : {"INSERT", "UPDATE"}) {
        query(std::string("CREATE TRIGGER refuse_") + write + " BEFORE " + write +
              " ON MAILCFG BEGIN SELECT RAISE(ABORT, 'refused by the test'); END;");
    }
    service = startService();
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

    service = startService();
    EXPECT_EQ(getJson(UPS_PATH + "/shutcfg").value("counterManual"), qel::JsonValue(3));
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

// A copy of telva.db alone, taken while the service runs, holds the last
// settings commit. Then the log is removed: the writes answered before and
// after it outlive a kill -9.
TEST_F(TavsvcStorageTest, ARemovedLogLosesNoAnsweredWrite)
{
    auto service = startService();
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
    killAndRestart(service);
    EXPECT_EQ(theme(), 21U);
    EXPECT_EQ(getJson(UPS_PATH + "/shutcfg").value("counterManual"), qel::JsonValue(3));
    EXPECT_EQ(getJson(UPS_PATH + "/mailcfg").value("server"), qel::JsonValue("smtp.example"));
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
}

// An older copy of the log put in its place is never read: it is moved
// aside, with a line that names it, and the settings stored after it stay.
TEST_F(TavsvcStorageTest, ALogPutInPlaceOfTheOwnIsMovedAsideUnread)
{
    auto service = startService();
    writeTheme(21);
    waitForCycles(2);
    const std::string older = install.file("older-wal");
    fs::copy_file(log(), older);
    writeTheme(22);
    waitForCycles(2);
    fs::rename(older, log());
    waitForTheNewLog();
    const std::vector<std::string> told = logLines("The file found in its place was moved to <" + log() + ".foreign-");
    EXPECT_EQ(told.size(), 1U) << logText();
    killAndRestart(service);
    EXPECT_EQ(theme(), 22U);
    EXPECT_TRUE(exitedWith(service->stop(SIGTERM, 10s), 0));
    EXPECT_EQ(query("PRAGMA integrity_check;"), "ok\n");
    EXPECT_EQ(query("SELECT theme FROM TAVCFG;"), "22\n");
}

}  // namespace
