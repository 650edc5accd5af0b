/*
 * Tests LogDAO, which stores LogEntry rows per device in the table named at its construction.
 * entry() builds rows whose readings vary by seed and include extreme floats and fields with no
 * column. stored() gives what such a row should read back as, and describe() and keys() turn rows
 * into text or (second, event) pairs for comparison. The tests cover round trips, exact floats,
 * stamping rows that have no time, the unique device-second-event key, ranges, pruning inside a
 * transaction, grouping by device, id checks, insertEach, statement reuse across reconnections and
 * threads, separate tables, and a database destroyed before its DAO.
 */
#include <gtest/gtest.h>

#include <QVariant>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "database_fixture.h"
#include "engine/db/logdao.h"
#include "qel/datetime.h"
#include "qel/json.h"
#include "support/expect_failure.h"

namespace {

using tarvello::LogDAO;
using tarvello::LogEntry;
using tarvello::LogEvent;

// Two devices, so a test can check that one device's rows are untouched by operations on the
// other.
const char* const UPS1 = "SMS0000001";
const char* const UPS2 = "SMS0000002";

LogEvent event(int number)
{
    return static_cast<LogEvent>(number);
}

// A row of one device at a time (ms) with readings that vary by `seed`.
LogEntry entry(const char* id, long long time, int number = -1, int seed = 1)
{
    LogEntry e;
    e.id = id;
    e.event = event(number);
    e.dateTime = time;
    e.vars.vInput = 127.25f * seed;
    e.vars.vOutput = -0.1f;
    e.vars.cBattery = 99.5f;
    // A tiny value and one near the float maximum test that readings survive at both ends of the
    // range.
    e.vars.temperature = 1e-3f;
    e.vars.nominalVBattery = 3.4e38f;
    e.vars.icBattery = seed;
    e.vars.nightoffTimer = -1;
    e.vars.ledBlue = 255;
    // random and noCalibrated follow the parity of seed, so seeds 1 and 2 give rows that differ in
    // these flags.
    e.vars.random = seed % 2 == 1;
    e.vars.lineSense = 11;  // not stored
    e.vars.tDasko = 4;      // not stored
    e.flags.connected = true;
    e.flags.inShutdown = true;  // not stored
    e.flags.noCalibrated = seed % 2 == 1;
    e.fail.overtemp = true;
    e.fail.abnormalVBattery = true;
    return e;
}

// What a row reads back as: the second of its time, and defaults where the
// table has no column.
LogEntry stored(LogEntry e)
{
    const LogEntry defaults;
    // Integer division drops the milliseconds: 1700000000999 / 1000 * 1000 = 1700000000000.
    e.dateTime = e.dateTime / 1000 * 1000;
    e.vars.lineSense = defaults.vars.lineSense;
    e.vars.tDasko = defaults.vars.tDasko;
    e.vars.pDasko = defaults.vars.pDasko;
    // inShutdown has no column, so it reads back false.
    e.flags.inShutdown = false;
    return e;
}

std::string describe(const LogEntry& e)
{
    // Joining toString() and the JSON form puts every field into one string, so a mismatch shows
    // the whole row.
    return e.id + " " + e.toString() + qel::JsonDocument(e.toJson()).toJson(false);
}

std::vector<std::string> describe(const std::vector<LogEntry>& entries)
{
    std::vector<std::string> texts;
    for (const LogEntry& e : entries)
        texts.push_back(describe(e));
    return texts;
}

// The (second, event) of each row.
std::vector<std::pair<long long, int>> keys(const std::vector<LogEntry>& entries)
{
    std::vector<std::pair<long long, int>> result;
    for (const LogEntry& e : entries)
        result.emplace_back(e.dateTime / 1000, static_cast<int>(e.event));
    return result;
}

class LogTable : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        log.createTable();
    }

    LogDAO log{db, "histloghour"};
};

TEST_F(LogTable, RowsComeBackWholeAtTheStartOfTheirSecond)
{
    // The times are written out of order; list() returns them ascending (1000, then 1700000000999,
    // then 7258118400000), which is why read[0] matches written[2].
    const std::vector<LogEntry> written = {entry(UPS1, 1700000000999, -1, 1), entry(UPS1, 7258118400000, 53, 2),
                                           entry(UPS1, 1000, 0, 3)};
    for (const LogEntry& e : written)
        log.insert(e);

    const std::vector<LogEntry> read = log.list(UPS1);
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(describe(read[0]), describe(stored(written[2])));
    EXPECT_EQ(describe(read[1]), describe(stored(written[0])));
    EXPECT_EQ(describe(read[2]), describe(stored(written[1])));
    EXPECT_EQ(read[1].dateTime, 1700000000000);
    // The dt column holds seconds, so the row written at 1000 ms has dt = 1.
    EXPECT_EQ(observe("SELECT typeof(var_vInput) FROM HISTLOGHOUR WHERE dt = 1").at(0).toStr(), "real");
    // written[2] has seed 3, which is odd, so random is true and is stored as 1.
    EXPECT_EQ(observe("SELECT var_random FROM HISTLOGHOUR WHERE dt = 1").at(0).toStr(), "1");
}

// A measurement is stored as the number it always was: the driver used to
// bind a float as text, which SQLite turned into a REAL of the float's exact
// value. Files written before and after hold the same numbers.
TEST_F(LogTable, AMeasurementIsStoredAsTheExactValueOfItsFloat)
{
    const float readings[] = {0.1f, 127.3f, 59.97f, -165.956f, 1e-5f, 3.4e38f, -3.4e38f, 1.17549435e-38f,
                              1e-45f, 16777217.0f, 0.0f, -0.0f, 220.0f};
    // Each reading gets its own second, so dt = second selects just its row.
    long long second = 1;
    for (const float reading : readings) {
        SCOPED_TRACE(QVariant(reading).toString().toStdString());
        LogEntry e = entry(UPS1, second * 1000);
        e.vars.vInput = reading;
        log.insert(e);
        const std::string row = " FROM HISTLOGHOUR WHERE dt = " + std::to_string(second++);
        EXPECT_EQ(observe("SELECT typeof(var_vInput)" + row).at(0).toStr(), "real");
        // The REAL equals the float widened to double, with no rounding through decimal text.
        EXPECT_EQ(observe("SELECT var_vInput" + row).at(0).toDouble(), static_cast<double>(reading));
        // The value the float's text made, which earlier files hold.
        EXPECT_EQ(observe("SELECT var_vInput = CAST('" + QVariant(reading).toString().toStdString() + "' AS REAL)" +
                          row).at(0).toInt(), 1);
        EXPECT_EQ(log.get(UPS1, e.dateTime, e.event).vars.vInput, reading);
    }
}

TEST_F(LogTable, ARowWithoutATimeIsStampedWithItsInsertion)
{
    // before is cut to its second because the stamp is stored as whole seconds; after is left as
    // is, since a stamp at the start of its second is never later than now.
    const long long before = qel::DateTime::now() / 1000 * 1000;
    log.insert(entry(UPS1, 0));
    const long long after = qel::DateTime::now();
    const std::vector<LogEntry> read = log.list(std::string(UPS1));
    ASSERT_EQ(read.size(), 1u);
    EXPECT_GE(read[0].dateTime, before);
    EXPECT_LE(read[0].dateTime, after);
}

TEST_F(LogTable, OneRowPerDeviceSecondAndEvent)
{
    log.insert(entry(UPS1, 5000, 11, 1));
    // 5999 ms falls in second 5, the same as 5000, so the repeated device and event are refused. A
    // different event or a different device in that second is accepted, and an icBattery of 1
    // shows the first row was kept.
    expectFailureStartingWith([&] { log.insert(entry(UPS1, 5999, 11, 2)); }, -330, "Error executing query. ");
    log.insert(entry(UPS1, 5000, 12, 3));
    log.insert(entry(UPS2, 5000, 11, 4));
    EXPECT_EQ(observeCount("HISTLOGHOUR"), 3);
    EXPECT_EQ(log.get(UPS1, 5000, event(11)).vars.icBattery, 1);
}

TEST_F(LogTable, GetAndDeleteByKeyAgree)
{
    log.insert(entry(UPS1, 5000, 11, 7));
    log.insert(entry(UPS1, 5000, 12, 8));
    // 5500 ms is second 5, so get() finds the row inserted at 5000.
    const LogEntry found = log.get(std::string(UPS1), 5500, event(12));
    EXPECT_EQ(found.vars.icBattery, 8);

    // 6000 ms is second 6, where there is no row, so get() returns a default entry.
    const LogEntry none = log.get(UPS1, 6000, event(12));
    EXPECT_EQ(none.id, "");
    EXPECT_EQ(none.event, LogEvent::Sample);
    EXPECT_EQ(none.dateTime, 0);

    log.del(UPS1, 5500, event(12));
    log.del(std::string(UPS1), 6000, event(11));  // no such row: no error
    // Only the (5, 11) row remains after the delete by key.
    EXPECT_EQ(keys(log.list(UPS1)), (std::vector<std::pair<long long, int>>{{5, 11}}));
}

// Bounds are whole seconds, inclusive, and apply only when greater than 0.
TEST_F(LogTable, RangesAreInclusiveWholeSeconds)
{
    for (long long second : {1, 2, 3, 4})
        log.insert(entry(UPS1, second * 1000));
    // The UPS2 row at second 2 must never appear in the UPS1 listings below.
    log.insert(entry(UPS2, 2000));

    // Bounds are cut to their second: 1500 gives second 1 and 3999 gives second 3. Bounds of 0 or
    // below act as absent, so -5..-5 returns all rows. A start after the end, such as 3000..2000,
    // returns nothing.
    const struct {
        long long start, end;
        std::vector<long long> seconds;
    } cases[] = {
        {0, 0, {1, 2, 3, 4}}, {-5, -5, {1, 2, 3, 4}}, {1500, 0, {1, 2, 3, 4}}, {2000, 3999, {2, 3}},
        {0, 2999, {1, 2}},    {4001, 0, {4}},         {5000, 0, {}},           {3000, 2000, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        std::vector<long long> seconds;
        for (const auto& key : keys(log.list(UPS1, c.start, c.end)))
            seconds.push_back(key.first);
        EXPECT_EQ(seconds, c.seconds);
    }
    // A 0..0 range gives the same rows as the overload with no range.
    EXPECT_EQ(describe(log.list(std::string(UPS1), 0, 0)), describe(log.list(UPS1)));
}

// The engine prunes each device's rows older than the retention.
TEST_F(LogTable, PruningTakesOneDevicesRowsUpToTheBoundary)
{
    const long long now = 1700000000000;
    const long long boundary = qel::DateTime::addHour(now, -1);
    // One row each just before, at, and after the boundary, plus one at now, is written for each
    // device.
    const long long rowTimes[] = {boundary - 1000, boundary, boundary + 1000, now};
    for (long long time : rowTimes) {
        log.insert(entry(UPS1, time));
        log.insert(entry(UPS2, time));
    }
    db.beginTransaction();
    // An end of boundary + 999 stays in the boundary's second, so the rows at boundary - 1000 and
    // at boundary go, while the row at boundary + 1000 stays.
    log.del(UPS1, 0, boundary + 999);           // the boundary's second included
    // The observer sees only committed rows: 4 times for 2 devices makes 8.
    EXPECT_EQ(observeCount("HISTLOGHOUR"), 8);  // nothing shows before the commit
    db.commit();

    EXPECT_EQ(keys(log.list(UPS1)),
              (std::vector<std::pair<long long, int>>{{(boundary + 1000) / 1000, -1}, {now / 1000, -1}}));
    EXPECT_EQ(log.list(UPS2).size(), 4u);

    log.del(std::string(UPS2), 0, 0);  // no bounds: every row of the device
    // The range from boundary + 1000 to now removes UPS1's two remaining rows.
    log.del(UPS1, boundary + 1000, now);
    EXPECT_EQ(observeCount("HISTLOGHOUR"), 0);
}

TEST_F(LogTable, ListAllGroupsRowsByDevice)
{
    // With no rows, list() returns an empty map.
    EXPECT_TRUE(log.list().empty());
    log.insert(entry(UPS2, 3000, 5));
    log.insert(entry(UPS1, 2000, 7));
    log.insert(entry(UPS1, 2000, 6));
    log.insert(entry(UPS1, 1000, 9));

    const auto all = log.list();
    ASSERT_EQ(all.size(), 2u);
    // Within a device, rows are ordered by second and then by event, so (2, 6) comes before (2, 7)
    // even though 7 was inserted first.
    EXPECT_EQ(keys(all.at(UPS1)), (std::vector<std::pair<long long, int>>{{1, 9}, {2, 6}, {2, 7}}));
    EXPECT_EQ(keys(all.at(UPS2)), (std::vector<std::pair<long long, int>>{{3, 5}}));
}

TEST_F(LogTable, ADeviceIdIsRequired)
{
    for (const char* id : {static_cast<const char*>(nullptr), ""}) {
        expectFailure([&] { log.list(id); }, -202, "Error: Device ID is empty.");
        expectFailure([&] { log.list(id, 1, 2); }, -202, "Error: Device ID is empty.");
        expectFailure([&] { log.get(id, 1000, event(1)); }, -202, "Error: Device ID is empty.");
        expectFailure([&] { log.del(id, 1000, event(1)); }, -202, "Error: Device ID is empty.");
        expectFailure([&] { log.del(id, 0LL, 0LL); }, -202, "Error: Device ID is empty.");
    }
    expectFailure([&] { log.insert(entry("", 1000)); }, -202, "Error: Device ID is empty.");
    EXPECT_EQ(observeCount("HISTLOGHOUR"), 0);
}

// One device's refused row must not cost the other devices theirs.
TEST_F(LogTable, InsertEachKeepsGoingPastARefusedRow)
{
    log.insert(entry(UPS2, 9000));
    // The UPS2 row duplicates the earlier insert and fails on the query, and the empty id fails
    // its check. Failures come in input order, and the other two rows are stored, making 3 in all.
    const std::vector<std::string> failures =
        log.insertEach({entry(UPS1, 9000), entry(UPS2, 9000), entry("", 9000), entry("SMS0000003", 9000)});
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].rfind("Error executing query. ", 0), 0u);
    EXPECT_EQ(failures[1], "Error: Device ID is empty.");
    EXPECT_EQ(observeCount("HISTLOGHOUR"), 3);
}

// The table's statements are prepared once and reused; a connection made
// anew (reconnected, reopened, another thread) gets them prepared again.
TEST_F(LogTable, ReusedStatementsFollowTheConnection)
{
    log.insert(entry(UPS1, 1000));
    // Closing and reopening, connecting anew, and then writing from another thread each force the
    // statements to be prepared again before the inserts succeed.
    db.close();
    db.open();
    log.insert(entry(UPS1, 2000));
    db.connect(configFor(path()));
    db.open();
    log.insert(entry(UPS1, 3000));
    std::thread([&] {
        log.insert(entry(UPS1, 4000));
        // The range 0..1000 removes only the row at second 1, leaving seconds 2, 3 and 4.
        log.del(UPS1, 0, 1000);
    }).join();
    EXPECT_EQ(log.list(UPS1).size(), 3u);
    EXPECT_EQ(observeCount("HISTLOGHOUR"), 3);

    log.insert(entry(UPS1, 5000));
    db.close();
    // After close(), the insert fails while preparing the statement, not while executing it.
    expectFailureStartingWith([&] { log.insert(entry(UPS1, 6000)); }, -330, "Error preparing query (\"INSERT INTO ");
}

TEST_F(LogTable, TheFourTablesAreSeparate)
{
    LogDAO day(db, "HISTLOGDAY");
    // An empty table name makes the DAO use the EVENTLOG table, as the counts below show.
    LogDAO events(db, std::string());
    day.createTable();
    events.createTable();
    day.insert(entry(UPS1, 1000));
    events.insert(entry(UPS1, 1000, 0));
    EXPECT_EQ(observeCount("HISTLOGDAY"), 1);
    EXPECT_EQ(observeCount("EVENTLOG"), 1);
    EXPECT_EQ(observeCount("HISTLOGHOUR"), 0);
}

// This fixture has no database of its own, so the test can own one through a unique_ptr and
// destroy it early.
class LogTableLifetime : public QuietQt {};

// The engine may let its database go before its tables' reused statements.
TEST_F(LogTableLifetime, StatementsMayOutliveTheirDatabase)
{
    QTemporaryDir dir;
    auto db = std::make_unique<qel::SqlDataBase>();
    db->connect(configFor(dir.filePath("telva.db").toStdString()));
    db->open();
    LogDAO log(*db, "EVENTLOG");
    log.createTable();
    log.insert(entry(UPS1, 1000));
    EXPECT_EQ(log.list(UPS1).size(), 1u);
    // The database is destroyed while log still holds its prepared statements; QuietQt then fails
    // the test if this, or log's own destruction at scope end, makes Qt print anything.
    db.reset();
}

}  // namespace
