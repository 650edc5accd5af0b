/*
 * Checks that each table access class creates its table with one fixed CREATE TABLE text, resolves
 * table names regardless of case with a default per class, refuses names it does not serve, and
 * counts only user tables as existing. TableAccess and maker hide the differing class types behind
 * three callables, so a single TABLES list drives the loops over every table. Each test works on
 * the database that DatabaseFixture provides as db. The four log tables share LogDAO and a single
 * column list.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "database_fixture.h"
#include "engine/db/devicelistdao.h"
#include "engine/db/devicesettingsdao.h"
#include "engine/db/logdao.h"
#include "engine/db/settingsdao.h"
#include "support/expect_failure.h"

namespace {

// What a table test needs of an access object, whatever its class.
struct TableAccess {
    std::function<bool()> tableExists;
    std::function<void()> createTable;
    std::function<std::string()> tableName;
};

template <class Dao>
TableAccess accessTo(const std::shared_ptr<Dao>& dao)
{
    // Each lambda captures the shared_ptr by value, so the access object stays alive while any of
    // the three callables does. Copying a TableAccess copies the pointer, not the object.
    return {[dao] { return dao->tableExists(); }, [dao] { dao->createTable(); }, [dao] { return dao->tableName(); }};
}

using Maker = std::function<TableAccess(const qel::SqlDataBase&, const char*)>;

template <class Dao>
Maker maker()
{
    // The returned lambda builds a new access object on each call, bound to db and the given name,
    // so no case reuses an object from another.
    return [](const qel::SqlDataBase& db, const char* name) { return accessTo(std::make_shared<Dao>(db, name)); };
}

// Shared by the four log tables. TABLES keeps c_str() pointers into this string, so it must
// outlive TABLES. It is declared first in the same file, so it is also initialized first. The text
// before PRIMARY KEY, spacing included, is compared byte for byte.
const std::string LOG_COLUMNS =
    " ( id TEXT, dt INTEGER, event INTEGER, var_vInput REAL, var_vOutput REAL, var_iOutput REAL, var_pOutput REAL,"
    " var_fOutput REAL, var_vBattery REAL, var_cBattery REAL, var_temperature REAL, var_icBattery INTEGER,"
    " var_shutdownTimer INTEGER, var_wakeupTimer INTEGER, var_nightoffTimer INTEGER, var_nominalVInput REAL,"
    " var_nominalVOutput REAL, var_nominalPOutput REAL, var_nominalFOutput REAL, var_nominalVBattery REAL,"
    " var_ledRed INTEGER, var_ledGreen INTEGER, var_ledBlue INTEGER, var_random REAL, flag_connected INTEGER,"
    " flag_opStartup INTEGER, flag_opBattery INTEGER, flag_opStandBy INTEGER, flag_opCheckup INTEGER,"
    " flag_opWarning INTEGER, flag_noVInput INTEGER, flag_loVInput INTEGER, flag_hiVInput INTEGER,"
    " flag_loFInput INTEGER, flag_hiFInput INTEGER, flag_noSyncInput INTEGER, flag_syncInput INTEGER,"
    " flag_noiseInput INTEGER, flag_hiPOutput INTEGER, flag_loBattery INTEGER, flag_maxBattery INTEGER,"
    " flag_noBattery INTEGER, flag_oldBattery INTEGER, flag_moreBattery INTEGER, flag_lessBattery INTEGER,"
    " flag_shutdownTimerActive INTEGER, flag_remoteControlActive INTEGER, flag_noCalibrated INTEGER,"
    " fail_overtemp INTEGER, fail_internal INTEGER, fail_overload INTEGER, fail_shortcircuit INTEGER,"
    " fail_inverter INTEGER, fail_fan INTEGER, fail_tiristor INTEGER, fail_endBattery INTEGER,"
    " fail_loVInput INTEGER, fail_abnormalVOutput INTEGER, fail_hiPOutput INTEGER,"
    " fail_abnormalVBattery INTEGER,PRIMARY KEY (id, dt, event))";

struct TableCase {
    const char* table;  // as the engine names it
    Maker make;
    const char* definition;  // the stored CREATE TABLE text after the name
};

// HISTLOGHOUR, HISTLOGDAY, HISTLOGMONTH and EVENTLOG all use LogDAO, so only the name passed in
// decides which of them gets created.
const TableCase TABLES[] = {
    {"TAVCFG", maker<tarvello::TavCfgDAO>(),
     " ( id INTEGER PRIMARY KEY, detect INTEGER, theme INTEGER, listStyle INTEGER)"},
    {"NOTIFYCFG", maker<tarvello::NotifyCfgDAO>(),
     " ( id INTEGER PRIMARY KEY, option INTEGER, valPercent INTEGER, valSecond INTEGER)"},
    {"SCHEDULE", maker<tarvello::ScheduleDAO>(),
     " ( id TEXT PRIMARY KEY, idList INTEGER, status INTEGER, activeDay INTEGER, specific INTEGER, year INTEGER,"
     " month INTEGER, day INTEGER, hourOn INTEGER, minOn INTEGER, utcOn INTEGER, hourOff INTEGER, minOff INTEGER,"
     " utcOff INTEGER, allWeekDay INTEGER, allMonth INTEGER)"},
    {"MAILCFG", maker<tarvello::MailCfgDAO>(),
     " ( id TEXT PRIMARY KEY, server TEXT, port INTEGER, _from TEXT, auth INTEGER, username TEXT, password TEXT,"
     " secure INTEGER, enable INTEGER, to1 TEXT, to2 TEXT, to3 TEXT, to4 TEXT, to5 TEXT)"},
    {"EVENTAPP", maker<tarvello::EventAppDAO>(),
     " ( id TEXT PRIMARY KEY, dateEvent1 INTEGER, idEvent1 INTEGER, dateEvent2 INTEGER, idEvent2 INTEGER,"
     " dateEvent3 INTEGER, idEvent3 INTEGER, dateEvent4 INTEGER, idEvent4 INTEGER, dateEvent5 INTEGER,"
     " idEvent5 INTEGER, dateEvent6 INTEGER, idEvent6 INTEGER, dateEvent7 INTEGER, idEvent7 INTEGER,"
     " dateEvent8 INTEGER, idEvent8 INTEGER, dateEvent9 INTEGER, idEvent9 INTEGER, dateEvent10 INTEGER,"
     " idEvent10 INTEGER)"},
    {"DIALCFG", maker<tarvello::DialerCfgDAO>(),
     " ( id TEXT PRIMARY KEY, trigger INTEGER, triggerTmr INTEGER, outputTmr INTEGER, phone1 TEXT, phone2 TEXT,"
     " phone3 TEXT, phone4 TEXT, phone5 TEXT, phone6 TEXT, phone7 TEXT, phone8 TEXT)"},
    {"SHUTCFG", maker<tarvello::ShutCfgDAO>(),
     " ( id TEXT PRIMARY KEY, enabled INTEGER, counterManual INTEGER, counterOpBattery INTEGER,"
     " counterLoBattery INTEGER, counterFailure INTEGER, counterTimer INTEGER, counterBatLevel INTEGER,"
     " remCtrlDelay INTEGER, devShutEnabled INTEGER, devStandByKeep INTEGER, devShutTimer INTEGER,"
     " cliShutEnabled INTEGER, cliHibernate INTEGER, cliShutTimer INTEGER, cliRun TEXT)"},
    {"DEVICELIST", maker<tarvello::DeviceListDAO>(),
     " ( id TEXT PRIMARY KEY, family INTEGER, model INTEGER, userName TEXT, userProd TEXT, version TEXT,"
     " idPc TEXT, last INTEGER)"},
    {"HISTLOGHOUR", maker<tarvello::LogDAO>(), LOG_COLUMNS.c_str()},
    {"HISTLOGDAY", maker<tarvello::LogDAO>(), LOG_COLUMNS.c_str()},
    {"HISTLOGMONTH", maker<tarvello::LogDAO>(), LOG_COLUMNS.c_str()},
    {"EVENTLOG", maker<tarvello::LogDAO>(), LOG_COLUMNS.c_str()},
};

// An empty subclass gives the tests in this file their own fixture name on top of DatabaseFixture.
class TableDefinitions : public DatabaseFixture {};

// Other programs and older databases read these tables: their definitions
// are a file format and must not change by a byte.
TEST_F(TableDefinitions, CreateEachTableWithItsExactDefinition)
{
    for (const TableCase& c : TABLES) {
        // Puts the table's name on any failure reported from this iteration.
        SCOPED_TRACE(c.table);
        // Every case names a different table, so creating tables in earlier iterations cannot make
        // the next existence check fail.
        TableAccess dao = c.make(db, c.table);
        EXPECT_FALSE(dao.tableExists());
        dao.createTable();
        EXPECT_TRUE(dao.tableExists());
        // Each definition starts with a space, so the name and the definition join with exactly
        // one. For TAVCFG the expected text is "CREATE TABLE TAVCFG ( id INTEGER PRIMARY KEY,
        // ...".
        EXPECT_EQ(storedDefinition(c.table), std::string("CREATE TABLE ") + c.table + c.definition);
        // SQLite refuses the statement as soon as it is prepared.
        expectFailureStartingWith([&] { dao.createTable(); }, -330,
                                  std::string("Error preparing query (\"CREATE TABLE ") + c.table + " ( ");
    }
}

TEST_F(TableDefinitions, NamesAreUpperCasedAndDefaultWhenEmpty)
{
    for (const TableCase& c : TABLES) {
        SCOPED_TRACE(c.table);
        // For example, "histlogday" must still give back "HISTLOGDAY" from tableName().
        const std::string lower = QString(c.table).toLower().toStdString();
        EXPECT_EQ(c.make(db, lower.c_str()).tableName(), c.table);
    }
    // An empty or missing name gives the class's own table; the log tables
    // share one class, whose default is the event log.
    EXPECT_EQ(tarvello::TavCfgDAO(db, "").tableName(), "TAVCFG");
    // A null pointer and an empty std::string are treated like "" and give the class's default
    // table.
    EXPECT_EQ(tarvello::ShutCfgDAO(db, nullptr).tableName(), "SHUTCFG");
    EXPECT_EQ(tarvello::DeviceListDAO(db, std::string()).tableName(), "DEVICELIST");
    EXPECT_EQ(tarvello::LogDAO(db, "").tableName(), "EVENTLOG");
}

// A table name is spliced into every statement, so only the names the
// classes know are taken.
TEST_F(TableDefinitions, UnknownTableNamesAreRefused)
{
    // Each class is paired with a name it does not serve. The message shows the name upper-cased,
    // as the MAILCFG case shows with its appended statement.
    const struct {
        Maker make;
        const char* name;
        const char* message;
    } cases[] = {
        {maker<tarvello::TavCfgDAO>(), "NOTIFYCFG", "Error: Unknown table <NOTIFYCFG>."},
        {maker<tarvello::MailCfgDAO>(), "mailcfg; DROP TABLE MAILCFG",
         "Error: Unknown table <MAILCFG; DROP TABLE MAILCFG>."},
        {maker<tarvello::DeviceListDAO>(), "DEVICES", "Error: Unknown table <DEVICES>."},
        {maker<tarvello::LogDAO>(), "HISTLOGYEAR", "Error: Unknown table <HISTLOGYEAR>."},
        {maker<tarvello::LogDAO>(), "DEVICELIST", "Error: Unknown table <DEVICELIST>."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The constructor itself refuses the name with code -202, so no statement is built from
        // it.
        expectFailure([&] { c.make(db, c.name); }, -202, c.message);
    }
    // Nothing reached the database, not even the text carrying DROP TABLE.
    EXPECT_TRUE(db.tables(qel::SQL_TABLES).empty());
}

// A table whose stored name differs in case is the same table; views and
// system tables are not user tables.
TEST_F(TableDefinitions, ExistenceLooksAtUserTablesOnly)
{
    tarvello::TavCfgDAO tavCfg(db, "TAVCFG");
    // Direct SQL creates the table under a lower-case name, which must still count as TAVCFG.
    db.query("CREATE TABLE tavcfg (id INTEGER)").exec();
    EXPECT_TRUE(tavCfg.tableExists());

    // A view named like the table must not count as the table.
    db.query("CREATE VIEW NOTIFYCFG AS SELECT 1").exec();
    EXPECT_FALSE(tarvello::NotifyCfgDAO(db, "NOTIFYCFG").tableExists());

    // Once the connection is closed, tableExists() answers false rather than throwing.
    db.close();
    EXPECT_FALSE(tavCfg.tableExists());
}

}  // namespace
