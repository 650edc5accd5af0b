/*
 * Runs one typed suite over seven settings tables, plus a few fixed tests on single tables. Each
 * traits struct names a table's DAO and record type. It also supplies the table's key, a record of
 * edge values, a change to that record, what reading gives back of a record, a way to drop its
 * key, and the messages its id checks raise. The SettingsTable fixture builds that DAO over the
 * fixture's database and creates its table before each test. The typed tests then write, read and
 * delete through it, comparing records by their text and JSON forms via describe.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "database_fixture.h"
#include "engine/db/devicesettingsdao.h"
#include "engine/db/settingsdao.h"
#include "qel/json.h"
#include "support/expect_failure.h"

namespace {

using namespace tarvello;

// The largest 32-bit unsigned value, put in numeric fields to show that they keep their full range
// through a write and a read.
const uint32_t MAX32 = 0xFFFFFFFFu;
// Quotes, a semicolon and an SQL comment marker, stored in text fields to show that such text
// comes back unchanged.
const char* const QUOTES = "it's \"quoted\"; --";
// Multibyte UTF-8 text that must come back byte for byte.
const char* const UNICODE = "ação ✓ 電源";
// Messages of the id checks; each table's ERRORS picks among them for reading, deleting and
// writing a record.
const char* const DEVICE_EMPTY = "Error: Device ID is empty.";
const char* const TABLE_NULL = "Error: Table ID is null.";
const char* const DEVICE_NULL = "Error: Device ID is null.";

// Every field a record shows in its text and JSON forms.
template <class Record>
std::string describe(const Record& record)
{
    // Comparing these strings makes a failing check print every field of both sides, and two
    // records count as equal only when both forms agree.
    return record.toString() + qel::JsonDocument(record.toJson()).toJson(false);
}

// One settings table: its access class, a record with edge values, a second
// version of it under the same key, what reading gives back of a record,
// and the messages of its id checks.
struct TavCfgTable {
    using Dao = TavCfgDAO;
    using Record = TavConfig;
    // edge() sets no id here, so the record's default id is the key; the single-row test shows
    // such a row is found under the text "1".
    static constexpr const char* KEY = "1";
    // Unpacked by IdsAreCheckedBeforeAnythingRuns in the order get, del, record. A null id given
    // to get, or to a record write, reports the table id, while a null id given to del reports the
    // device id.
    static constexpr const char* ERRORS[3] = {TABLE_NULL, DEVICE_NULL, TABLE_NULL};  // get, del, record
    // True when an empty id passes the check and simply matches no row, so get yields the defaults
    // and del removes nothing; false when an empty id is refused like a null one.
    static constexpr bool EMPTY_ID_LOOKS_UP = true;
    static Record edge()
    {
        // Zero and MAX32 sit at both ends of the unsigned range.
        Record r;
        r.detect = 0;
        r.theme = MAX32;
        r.style = 7;
        return r;
    }
    // Alters one field so that a later read shows whether the write reached the row.
    static void change(Record& r) { r.detect = 2; }
    // Every field of this table is kept, so reading gives back the record as written.
    static Record stored(const Record& r) { return r; }
    // An id of 0 counts as no key, so writing this record must fail with the record error.
    static void unkey(Record& r) { r.id = 0; }
};

struct NotifyCfgTable {
    using Dao = NotifyCfgDAO;
    using Record = NotifyConfig;
    static constexpr const char* KEY = "1";
    static constexpr const char* ERRORS[3] = {TABLE_NULL, DEVICE_NULL, TABLE_NULL};
    static constexpr bool EMPTY_ID_LOOKS_UP = true;
    static Record edge()
    {
        Record r;
        r.option = 0;
        r.valPercent = MAX32;
        r.valSecond = 60000;
        return r;
    }
    static void change(Record& r) { r.valSecond = 120000; }
    static Record stored(const Record& r) { return r; }
    static void unkey(Record& r) { r.id = 0; }
};

struct ScheduleTable {
    using Dao = ScheduleDAO;
    using Record = DeviceSchedule;
    // A text key holding both quote characters, used as the row's id in lookups and deletes.
    static constexpr const char* KEY = "UPS'0000\"1";
    static constexpr const char* ERRORS[3] = {TABLE_NULL, DEVICE_NULL, TABLE_NULL};
    // An empty id is refused here, unlike on the numeric single-row tables.
    static constexpr bool EMPTY_ID_LOOKS_UP = false;
    static Record edge()
    {
        Record r;
        r.id = KEY;
        r.idList = MAX32;
        r.specific = true;
        // 29 February of a leap year and the last minute of a day, with all seven and all twelve
        // low bits set in the two masks below.
        r.year = 2024;
        r.month = 2;
        r.day = 29;
        r.hourOn = 23;
        r.minOn = 59;
        r.utcOn = 1;
        r.allWeekDay = 0x7F;
        r.allMonth = 0xFFF;
        return r;
    }
    static void change(Record& r)
    {
        // Flips a flag and sets a field that edge() left at its default, so both kinds of change
        // must be written.
        r.specific = false;
        r.hourOff = 6;
    }
    static Record stored(const Record& r) { return r; }
    static void unkey(Record& r) { r.id.clear(); }
};

struct MailCfgTable {
    using Dao = MailCfgDAO;
    using Record = DeviceMailCfg;
    static constexpr const char* KEY = "SMS0000001";
    static constexpr const char* ERRORS[3] = {DEVICE_EMPTY, DEVICE_EMPTY, DEVICE_EMPTY};
    static constexpr bool EMPTY_ID_LOOKS_UP = false;
    static Record edge()
    {
        Record r;
        r.id = KEY;
        // An empty text field next to text with quotes and multibyte characters.
        r.server = "";
        r.port = MAX32;
        r.from = UNICODE;
        r.auth = 1;
        r.username = QUOTES;
        r.password = "p@ss'\"word";
        r.secure = 0;
        r.enable = 0;
        // Five recipients with the second one empty; the empty slot keeps its place rather than
        // closing the gap.
        r.to = {"a@b.c", "", UNICODE, QUOTES, "e@f.g"};
        return r;
    }
    // Fills the empty second slot, so the update must rewrite a recipient in the middle.
    static void change(Record& r) { r.to[1] = "second@b.c"; }
    // test, cc and bcc read back empty or zero, and the recipients always read back as exactly
    // five: padded with empty text, or cut after the fifth. MailRecipientsAreAlwaysFive checks
    // each case.
    static Record stored(Record r)
    {
        r.test = 0;
        r.cc.clear();
        r.bcc.clear();
        r.to.resize(5);
        return r;
    }
    static void unkey(Record& r) { r.id.clear(); }
};

struct EventAppTable {
    using Dao = EventAppDAO;
    using Record = DeviceEventApp;
    static constexpr const char* KEY = "SMS0000002";
    static constexpr const char* ERRORS[3] = {DEVICE_EMPTY, DEVICE_EMPTY, DEVICE_EMPTY};
    static constexpr bool EMPTY_ID_LOOKS_UP = false;
    static Record edge()
    {
        Record r;
        r.id = KEY;
        r.dateEvent1 = MAX32;  // read back through 64 bits, cut to 32
        r.idEvent1 = 53;
        r.dateEvent10 = 1700000000;
        r.idEvent10 = MAX32;
        r.stateValue = 5;  // state is not stored
        r.linkDown = true;
        return r;
    }
    static void change(Record& r) { r.idEvent5 = 2; }
    // The five state and link fields read back as a default-constructed record holds them,
    // whatever was written.
    static Record stored(Record r)
    {
        const Record defaults;
        r.stateValue = defaults.stateValue;
        r.stateCount = defaults.stateCount;
        r.linkCount = defaults.linkCount;
        r.stateFlag = defaults.stateFlag;
        r.linkDown = defaults.linkDown;
        return r;
    }
    static void unkey(Record& r) { r.id.clear(); }
};

struct DialerCfgTable {
    using Dao = DialerCfgDAO;
    using Record = DeviceDialCfg;
    static constexpr const char* KEY = "SMS0000003";
    static constexpr const char* ERRORS[3] = {DEVICE_EMPTY, DEVICE_EMPTY, DEVICE_EMPTY};
    static constexpr bool EMPTY_ID_LOOKS_UP = false;
    static Record edge()
    {
        Record r;
        r.id = KEY;
        r.trigger = MAX32;
        r.outputTmr = 30;
        r.phone1 = "+55 (11) 5555-0000";
        r.phone4 = UNICODE;
        r.phone8 = QUOTES;
        return r;
    }
    static void change(Record& r) { r.phone2 = "0800"; }
    static Record stored(const Record& r) { return r; }
    static void unkey(Record& r) { r.id.clear(); }
};

struct ShutCfgTable {
    using Dao = ShutCfgDAO;
    using Record = DeviceShutCfg;
    static constexpr const char* KEY = "SMS0000004";
    static constexpr const char* ERRORS[3] = {DEVICE_EMPTY, DEVICE_EMPTY, DEVICE_EMPTY};
    static constexpr bool EMPTY_ID_LOOKS_UP = false;
    static Record edge()
    {
        Record r;
        r.id = KEY;
        r.enabled = 1;
        r.counterOpBattery = MAX32;
        r.counterDasko = 99;  // not stored
        r.devShutEnabled = 0;
        r.devStandByKeep = 1;
        r.cliHibernate = 0;
        // Shell quoting, && and a multibyte character, in a command that must come back verbatim.
        r.cliRun = "/usr/bin/save --all 'x' \"y\" && echo ç";
        return r;
    }
    // Clearing the command checks that an empty text overwrites a long one.
    static void change(Record& r) { r.cliRun.clear(); }
    // counterDasko is not kept, so it reads back as a fresh record's value.
    static Record stored(Record r)
    {
        r.counterDasko = Record().counterDasko;
        return r;
    }
    static void unkey(Record& r) { r.id.clear(); }
};

// Fixture for the typed suite; Table is one of the traits structs above.
template <class Table>
class SettingsTable : public DatabaseFixture {
protected:
    using Dao = typename Table::Dao;
    using Record = typename Table::Record;

    // The base SetUp runs first; createTable then gives each test its table, still empty.
    void SetUp() override
    {
        DatabaseFixture::SetUp();
        dao.createTable();
    }

    // Counts through observeCount, which the transaction test shows sees only committed rows.
    long long rows() { return observeCount(dao.tableName()); }

    // Built from the fixture's db with an empty second argument; its table comes only from SetUp.
    Dao dao{db, ""};
};

using Tables = ::testing::Types<TavCfgTable, NotifyCfgTable, ScheduleTable, MailCfgTable, EventAppTable, DialerCfgTable,
                                ShutCfgTable>;
// Each TYPED_TEST below runs once for each of the seven structs in Tables.
TYPED_TEST_SUITE(SettingsTable, Tables);

TYPED_TEST(SettingsTable, AMissingRowReadsAsTheDefaults)
{
    using Record = typename TypeParam::Record;
    // With no row stored, get yields a default record instead of failing, both for the table's own
    // key and for an unknown one. Both the const char* and the std::string overloads are used.
    EXPECT_EQ(describe(this->dao.get(TypeParam::KEY)), describe(Record()));
    EXPECT_EQ(describe(this->dao.get(std::string("NO SUCH ID"))), describe(Record()));
}

TYPED_TEST(SettingsTable, RecordsGoInComeBackAndGoAway)
{
    using Record = typename TypeParam::Record;
    // Writes, rewrites, updates and deletes one key. Each read is compared with stored() of the
    // record, because some fields are not kept.
    Record record = TypeParam::edge();
    this->dao.insertOrUpdate(record);  // inserts
    EXPECT_EQ(this->rows(), 1);
    EXPECT_EQ(describe(this->dao.get(TypeParam::KEY)), describe(TypeParam::stored(record)));

    TypeParam::change(record);
    this->dao.insertOrUpdate(record);  // updates the one row
    EXPECT_EQ(this->rows(), 1);
    EXPECT_EQ(describe(this->dao.get(std::string(TypeParam::KEY))), describe(TypeParam::stored(record)));

    TypeParam::change(record);
    // update on the existing row, after change() has been applied a second time.
    this->dao.update(record);
    EXPECT_EQ(describe(this->dao.get(TypeParam::KEY)), describe(TypeParam::stored(record)));

    // After del the row is gone, and get falls back to the defaults.
    this->dao.del(TypeParam::KEY);
    EXPECT_EQ(this->rows(), 0);
    EXPECT_EQ(describe(this->dao.get(TypeParam::KEY)), describe(Record()));

    // The key can be inserted again after a delete, and the std::string overload of del removes it
    // too.
    this->dao.insert(record);
    this->dao.del(std::string(TypeParam::KEY));
    EXPECT_EQ(this->rows(), 0);
}

TYPED_TEST(SettingsTable, MissingRowsAreNoErrorButDuplicatesAre)
{
    const typename TypeParam::Record record = TypeParam::edge();
    // update and del of a key that has no row both succeed quietly and write nothing.
    this->dao.update(record);
    this->dao.del(TypeParam::KEY);
    EXPECT_EQ(this->rows(), 0);

    this->dao.insert(record);
    // A second insert of the same key fails with -330 at execution. The message goes on with
    // SQLite's constraint text, and the first row stays.
    expectFailureStartingWith([&] { this->dao.insert(record); }, -330, "Error executing query. ");
    EXPECT_EQ(this->rows(), 1);
}

// A trigger may ignore a write (RAISE(IGNORE)), which SQLite reports as a
// success: a new row and a rewrite alike fail, and the row stays as it was.
TYPED_TEST(SettingsTable, AnInsertOrUpdateThatChangedNoRowFails)
{
    using Record = typename TypeParam::Record;
    const std::string table = this->dao.tableName();
    // insertOrUpdate takes its insert path on the first pass, when there is no row yet. It takes
    // its update path on the second pass, after a direct insert.
    for (const char* statement : {"INSERT", "UPDATE"}) {
        SCOPED_TRACE(statement);
        Record record = TypeParam::edge();
        const bool rewrite = std::string(statement) == "UPDATE";
        if (rewrite) {
            this->dao.insert(record);
            TypeParam::change(record);
        }
        // Snapshot to compare with afterwards: the defaults on the first pass, the inserted record
        // on the second.
        const Record before = this->dao.get(TypeParam::KEY);
        // A BEFORE trigger on the statement that insertOrUpdate will run silences the write, so
        // the statement succeeds while changing no row.
        this->db.query(std::string("CREATE TRIGGER ignored BEFORE ") + statement + " ON " + table +
                       " BEGIN SELECT RAISE(IGNORE); END")
            .exec();
        // insertOrUpdate must notice that no row changed and report it, naming the table.
        expectFailure([&] { this->dao.insertOrUpdate(record); }, -330,
                      "Error executing query. The write to <" + table + "> changed no row: the database ignored it.");
        // The first pass leaves no row, and the second leaves the inserted one as it was.
        EXPECT_EQ(this->rows(), rewrite ? 1 : 0);
        EXPECT_EQ(describe(this->dao.get(TypeParam::KEY)), describe(before));
        // The trigger and the row are removed so that the next pass starts from an empty table.
        this->db.query("DROP TRIGGER ignored").exec();
        this->dao.del(TypeParam::KEY);
    }
}

TYPED_TEST(SettingsTable, IdsAreCheckedBeforeAnythingRuns)
{
    // Unpacks the table's three messages, for get, for del and for record writes.
    const auto [getError, delError, recordError] = TypeParam::ERRORS;
    // The cast selects the const char* overload; a null id fails with -202 before any statement
    // runs.
    expectFailure([&] { this->dao.get(static_cast<const char*>(nullptr)); }, -202, getError);
    expectFailure([&] { this->dao.del(static_cast<const char*>(nullptr)); }, -202, delError);
    // For this table, an empty id is either a plain lookup that finds nothing or an error.
    if (TypeParam::EMPTY_ID_LOOKS_UP) {
        this->dao.get("");
        this->dao.del("");
    } else {
        expectFailure([&] { this->dao.get(""); }, -202, getError);
        expectFailure([&] { this->dao.del(std::string()); }, -202, delError);
    }

    typename TypeParam::Record keyless = TypeParam::edge();
    // The keyless record is refused by all three writes, and no row appears.
    TypeParam::unkey(keyless);
    expectFailure([&] { this->dao.insert(keyless); }, -202, recordError);
    expectFailure([&] { this->dao.update(keyless); }, -202, recordError);
    expectFailure([&] { this->dao.insertOrUpdate(keyless); }, -202, recordError);
    EXPECT_EQ(this->rows(), 0);
}

TYPED_TEST(SettingsTable, WithoutTheTableEveryOperationFailsAsADatabaseError)
{
    // With its table gone, each DAO call fails while preparing its statement, with -330.
    this->db.query("DROP TABLE " + this->dao.tableName()).exec();
    EXPECT_FALSE(this->dao.tableExists());
    // The message quotes the failing SELECT; only its start is matched.
    expectFailureStartingWith([&] { this->dao.get(TypeParam::KEY); }, -330, "Error preparing query (\"SELECT id, ");
    // insertOrUpdate fails at its first step, a SELECT of the id, so no insert or update is tried.
    expectFailureStartingWith(
        [&] { this->dao.insertOrUpdate(TypeParam::edge()); }, -330,
        "Error preparing query (\"SELECT id FROM " + this->dao.tableName() + " WHERE id = :id\")");
}

// Fixture for tests that each build their own DAO over one table.
class SettingsTables : public DatabaseFixture {};

// A default mail record has no recipients; a stored row always has five.
TEST_F(SettingsTables, MailRecipientsAreAlwaysFive)
{
    MailCfgDAO mail(db, "MAILCFG");
    mail.createTable();
    // Each case pairs the recipients written with the five read back. Short lists are padded with
    // empty text, and long ones keep only their first five.
    const struct {
        std::vector<std::string> to;
        std::vector<std::string> stored;
    } cases[] = {
        {{}, {"", "", "", "", ""}},
        {{"one@x"}, {"one@x", "", "", "", ""}},
        {{"1", "2", "3", "4"}, {"1", "2", "3", "4", ""}},
        {{"", "", "", "", ""}, {"", "", "", "", ""}},
        {{"1", "2", "3", "4", "5", "6", "7"}, {"1", "2", "3", "4", "5"}},
    };
    // Each case first stores a row whose first recipient is "stale", with test, cc and bcc set,
    // and then rewrites it with the case's list. The case with no recipients reads back five empty
    // ones, so the rewrite clears the stale first slot too.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.to.size());
        DeviceMailCfg record;
        record.id = "SMS0000001";
        record.test = 1;
        record.cc = {"cc@x"};
        record.bcc = {"bcc@x"};
        record.to = {"stale"};
        mail.insertOrUpdate(record);  // a stale recipient 1 in the row
        record.to = c.to;
        mail.insertOrUpdate(record);
        const DeviceMailCfg read = mail.get("SMS0000001");
        EXPECT_EQ(read.to, c.stored);
        EXPECT_TRUE(read.cc.empty());
        EXPECT_TRUE(read.bcc.empty());
        // test was written as 1, and cc and bcc were non-empty, yet all of them read back as 0 or
        // empty.
        EXPECT_EQ(read.test, 0u);
    }
}

// The schedule's update names ":id" twice, as the key it rewrites and as the
// row it looks for.
TEST_F(SettingsTables, ScheduleUpdateFindsItsRowAndKeepsItsKey)
{
    ScheduleDAO schedules(db, "schedule");
    schedules.createTable();
    DeviceSchedule first = ScheduleTable::edge();
    // Two schedules that differ only in their key.
    DeviceSchedule second = first;
    second.id = "SMS0000009";
    schedules.insert(first);
    schedules.insert(second);

    first.hourOn = 7;
    // Updating the first one changes only its row. The second keeps hourOn 23 and specific 1, and
    // the table still holds two rows.
    schedules.update(first);
    EXPECT_EQ(schedules.get(first.id).hourOn, 7u);
    EXPECT_EQ(schedules.get(second.id).hourOn, 23u);
    EXPECT_EQ(observe("SELECT id FROM SCHEDULE ORDER BY id").size(), 2u);
    EXPECT_EQ(observe("SELECT specific FROM SCHEDULE WHERE id = 'SMS0000009'").at(0).toInt(), 1);
}

// Two switches of the shutdown settings read back as 0 or 1, the others as
// stored.
TEST_F(SettingsTables, ShutdownSwitchesReadBackAsStored)
{
    ShutCfgDAO shut(db, "SHUTCFG");
    shut.createTable();
    DeviceShutCfg record;
    record.id = "SMS0000004";
    // A default record is inserted, and raw SQL then writes values above 1 into five switches.
    shut.insert(record);
    db.query(
          "UPDATE SHUTCFG SET devShutEnabled = 7, devStandByKeep = 2, enabled = 7, cliShutEnabled = 3,"
          " cliHibernate = 4")
        .exec();
    const DeviceShutCfg read = shut.get("SMS0000004");
    // devShutEnabled and devStandByKeep read 7 and 2 back as 1; the other three come back as
    // written.
    EXPECT_EQ(read.devShutEnabled, 1u);
    EXPECT_EQ(read.devStandByKeep, 1u);
    EXPECT_EQ(read.enabled, 7u);
    EXPECT_EQ(read.cliShutEnabled, 3u);
    EXPECT_EQ(read.cliHibernate, 4u);
}

TEST_F(SettingsTables, SingleRowTablesFindTheirRowByTheTextOfItsKey)
{
    TavCfgDAO tav(db, "TavCfg");
    tav.createTable();
    // No id is set; the stored id has SQL type integer, and get finds it by the text "1".
    TavConfig config;
    config.theme = 3;
    tav.insertOrUpdate(config);
    EXPECT_EQ(observe("SELECT typeof(id) FROM TAVCFG").at(0).toStr(), "integer");
    EXPECT_EQ(tav.get("1").theme, 3u);
    EXPECT_EQ(tav.get("").theme, 1u);  // no row: the defaults
    // del with an empty id deletes nothing, and the row is still there.
    tav.del("");
    EXPECT_EQ(observeCount("TAVCFG"), 1);
}

// The statements show in the failures the engine logs.
TEST_F(SettingsTables, StatementTextsShowInFailures)
{
    // No table is created, so each statement fails to prepare with "no such table". The message
    // must carry the statement text exactly, spacing included.
    TavCfgDAO tav(db, "TAVCFG");
    NotifyCfgDAO notify(db, "NOTIFYCFG");
    ScheduleDAO schedule(db, "SCHEDULE");
    ShutCfgDAO shut(db, "SHUTCFG");
    const struct {
        std::function<void()> run;
        const char* sql;
    } cases[] = {
        {[&] { tav.get("1"); }, "SELECT id, detect, theme, listStyle FROM TAVCFG WHERE id = :id"},
        {[&] { tav.insert(TavConfig()); },
         "INSERT INTO TAVCFG (id, detect, theme, listStyle) VALUES (:id, :detect, :theme, :listStyle)"},
        {[&] { tav.update(TavConfig()); },
         "UPDATE TAVCFG SET detect = :detect, theme = :theme, listStyle = :listStyle WHERE id = :id"},
        {[&] { notify.del("1"); }, "DELETE FROM NOTIFYCFG WHERE id = :id"},
        {[&] { schedule.update(ScheduleTable::edge()); },
         "UPDATE SCHEDULE SET id = :id, idList = :idList, status = :status, activeDay = :activeDay,"
         " specific = :specific, year = :year, month = :month, day = :day, hourOn = :hourOn, minOn = :minOn,"
         " utcOn = :utcOn, hourOff = :hourOff, minOff = :minOff, utcOff = :utcOff, allWeekDay = :allWeekDay,"
         " allMonth = :allMonth WHERE id = :id"},
        {[&] { shut.get("X"); },
         "SELECT id, enabled, counterManual, counterOpBattery, counterLoBattery, counterFailure, counterTimer,"
         " counterBatLevel, remCtrlDelay, devShutEnabled, devStandByKeep, devShutTimer, cliShutEnabled,"
         " cliHibernate, cliShutTimer, cliRun  FROM SHUTCFG WHERE id = :id"},
        {[&] { shut.update(ShutCfgTable::edge()); },
         "UPDATE SHUTCFG SET enabled = :enabled, counterManual = :counterManual, counterOpBattery = :counterOpBattery,"
         " counterLoBattery = :counterLoBattery, counterFailure = :counterFailure, counterTimer = :counterTimer,"
         " counterBatLevel = :counterBatLevel, remCtrlDelay = :remCtrlDelay, devShutEnabled = :devShutEnabled,"
         " devStandByKeep = :devStandByKeep, devShutTimer = :devShutTimer, cliShutEnabled = :cliShutEnabled,"
         " cliHibernate = :cliHibernate, cliShutTimer = :cliShutTimer, cliRun = :cliRun  WHERE id = :id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // SQLite's own reason follows the statement.
        expectFailureStartingWith(c.run, -330, std::string("Error preparing query (\"") + c.sql + "\"). no such table: ");
    }
}

}  // namespace
