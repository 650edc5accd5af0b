/*
 * Checks HistoryCache against a LogDAO table on the fixture's database. Each helper applies one
 * change to both the table and the cache, and expectSameAsTable compares the cache's rows for a
 * device with the table's listing. Both sides are rendered as compact JSON lines, so the set of
 * fields and the row order must both match. The rows built here carry fields the table does not
 * store, so a cache that kept them would differ. The last test probes holdsKeyOf by letting the
 * table itself decide whether an insert is refused.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/db/database_fixture.h"
#include "engine/db/logdao.h"
#include "engine/historycache.h"
#include "qel/exception.h"
#include "qel/json.h"

namespace {

using tarvello::HistoryCache;
using tarvello::LogDAO;
using tarvello::LogEntry;
using tarvello::LogEvent;

const char* const kUps = "UPS0000001";
const long long kSecond = 1700000000000LL;  // a whole second, in ms

// Puts one row on each line, so a mismatch shows as readable text and a change of order counts as
// a difference.
std::string textOf(const std::vector<LogEntry>& rows)
{
    std::string text;
    for (const LogEntry& row : rows)
        text += qel::JsonDocument(row.toJson()).toJson(false) + "\n";
    return text;
}

// Every row carries the same values beyond the four given. The two that the table drops let the
// comparison catch a cache that keeps them.
LogEntry row(const char* id, long long dateTime, int event, float vInput)
{
    LogEntry entry;
    entry.id = id;
    entry.dateTime = dateTime;
    entry.event = static_cast<LogEvent>(event);
    entry.vars.vInput = vInput;
    entry.vars.cBattery = 87;
    entry.vars.lineSense = 3;  // the table keeps neither this
    entry.vars.tDasko = 5;
    entry.vars.random = true;
    entry.flags.connected = true;
    entry.flags.inShutdown = true;  // nor this
    entry.fail.overload = true;
    return entry;
}

// The cache against the table it mirrors: every row goes to both, and after
// each change the cache gives what reading the table gives.
class HistoryCacheTest : public DatabaseFixture {
protected:
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        table.createTable();
    }

    void add(const LogEntry& entry)
    {
        table.insert(entry);
        cache.add(entry);
    }

    void prune(const char* id, long long until)
    {
        // The table gets a zero lower bound, while the cache takes only the upper one, and both
        // must drop the same rows.
        table.del(id, 0, until);
        cache.prune(id, until);
    }

    void expectSameAsTable(const char* id)
    {
        EXPECT_EQ(textOf(cache.rows(id)), textOf(table.list(id))) << "device " << id;
    }

    LogDAO table{db, "HISTLOGHOUR"};
    HistoryCache cache;
};

TEST_F(HistoryCacheTest, RowsTakeTheTablesFormAndOrder)
{
    // Rows are added out of time order, so the cache has to order them itself rather than keep the
    // order of insertion.
    add(row(kUps, kSecond + 3999, -1, 127.3f));
    add(row(kUps, kSecond + 1000, 37, 0.1f));
    add(row(kUps, kSecond + 1999, 10, 119.9f));  // same second as the row before, lower event
    add(row(kUps, kSecond + 2500, -1, 220.0f));
    add(row("UPS0000002", kSecond + 2000, -1, 1.5f));
    expectSameAsTable(kUps);
    expectSameAsTable("UPS0000002");
    EXPECT_TRUE(cache.rows("UPS0000003").empty());
}

TEST_F(HistoryCacheTest, PruningDropsWhatTheTableDeletes)
{
    for (int second = 0; second < 6; ++second)
        add(row(kUps, kSecond + second * 1000 + 500, -1, 127.0f + second));
    add(row("UPS0000002", kSecond, -1, 1.0f));

    prune(kUps, kSecond + 2999);  // up to and including second 2, whatever its milliseconds
    expectSameAsTable(kUps);
    // Seconds 3, 4 and 5 remain.
    EXPECT_EQ(cache.rows(kUps).size(), 3U);

    prune(kUps, kSecond);  // nothing that old is left
    expectSameAsTable(kUps);

    prune(kUps, 0);  // no bound: every row of the device
    expectSameAsTable(kUps);
    EXPECT_TRUE(cache.rows(kUps).empty());
    expectSameAsTable("UPS0000002");

    // The other device's row is filed under kUps, the id passed to load, and not under its own id.
    cache.load(kUps, table.list("UPS0000002"));
    EXPECT_EQ(cache.rows(kUps).size(), 1U) << "a load replaces the device's rows";
}

TEST_F(HistoryCacheTest, RemovingARowDropsOnlyTheRowOfItsKey)
{
    add(row(kUps, kSecond + 1000, -1, 127.0f));
    add(row(kUps, kSecond + 1000, 10, 127.0f));
    add(row(kUps, kSecond + 2000, -1, 127.0f));
    add(row("UPS0000002", kSecond + 1000, -1, 127.0f));
    // +1700 falls in the same second as the +1000 row with event -1, so it shares that row's key.
    // The +1000 row with event 10 has another key and stays, together with the +2000 row, leaving
    // two.
    const LogEntry refused = row(kUps, kSecond + 1700, -1, 1.0f);  // the first row's key, other values
    table.del(refused.id, refused.dateTime, refused.event);
    cache.remove(refused);
    expectSameAsTable(kUps);
    EXPECT_EQ(cache.rows(kUps).size(), 2U);
    expectSameAsTable("UPS0000002");
    cache.remove(row("UPS0000003", kSecond, -1, 1.0f));  // a device without rows: nothing to drop
    EXPECT_TRUE(cache.rows("UPS0000003").empty());
}

TEST_F(HistoryCacheTest, ItHoldsARowsKeyExactlyWhenTheTableWouldRefuseTheRow)
{
    add(row(kUps, kSecond + 1200, 0, 127.0f));
    add(row(kUps, kSecond + 2000, -1, 127.0f));
    const struct {
        LogEntry row;
        const char* what;
    } cases[] = {
        {row(kUps, kSecond + 1900, 0, 1.0f), "same second and event, other milliseconds and values"},
        {row(kUps, kSecond + 1200, 1, 127.0f), "same second, other event"},
        {row(kUps, kSecond + 2000, 0, 127.0f), "same event, next second"},
        {row(kUps, kSecond + 2999, -1, 127.0f), "the other row's key"},
        {row("UPS0000002", kSecond + 1200, 0, 127.0f), "other device"},
    };
    // Each case asks the table itself: a qel::Exception from the insert marks the key as taken,
    // and any row that got in is deleted so the next case sees only the two rows the cache holds.
    for (const auto& c : cases) {
        bool refused = false;
        try {
            table.insert(c.row);
            table.del(c.row.id, c.row.dateTime, c.row.event);  // taken: the table stays as the cache
        } catch (const qel::Exception&) {
            refused = true;
        }
        EXPECT_EQ(cache.holdsKeyOf(c.row), refused) << c.what;
    }
}

}  // namespace
