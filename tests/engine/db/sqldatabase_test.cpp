/*
 * Tests the qel database layer over Qt's QSQLITE driver: the option list of SqlDataBaseConfig, and
 * SqlDataBase with its SqlQuery statements. Covered are connecting and opening, the codes and
 * messages of prepare and exec failures, binding and moving through rows, and reuse of one
 * statement. Also covered are transactions, table listing, connection lifetime, the mode of a new
 * file, use from several threads and exclusive WAL locking. DatabaseFixture supplies an open db
 * and its file path, a config for a path, a scratch directory and helpers that read the stored
 * data.
 */
#include <QSqlDatabase>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "database_fixture.h"
#include "engine/db/sqldatabase.h"
#include "support/expect_failure.h"

namespace {

using qel::SqlDataBase;
using qel::SqlDataBaseConfig;
using qel::SqlQuery;
using qel::Variant;

TEST(SqlDataBaseConfig, OptionsAreSetReplacedAndRemovedByName)
{
    SqlDataBaseConfig config;
    // Options are set by name; setting a name again replaces its value.
    config.setOption("b", "2");
    config.setOption(std::string("a"), std::string("1"));
    config.setOption("c", "3");
    config.setOption("c", "");  // an empty value removes
    config.setOption("a", "one");
    config.setOption("", "x");  // no name: nothing
    // A null name is ignored like an empty one, and a null value removes like an empty one, so d
    // is never added.
    config.setOption(nullptr, "x");
    config.setOption("d", nullptr);

    // Names come back sorted, a before b, whatever order they were set in.
    EXPECT_EQ(config.optionList(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(config.option("a"), "one");
    EXPECT_EQ(config.option(std::string("b")), "2");
    // An unknown or null name reads as empty text.
    EXPECT_EQ(config.option("never"), "");
    EXPECT_EQ(config.option(nullptr), "");

    // The copy keeps its two options after the original is cleared.
    SqlDataBaseConfig copy(config);
    config.clearOptions();
    EXPECT_TRUE(config.optionList().empty());
    EXPECT_EQ(copy.optionList().size(), 2u);
    copy.port = 5;
    // clear resets the other fields as well as the options, setting port back to 0.
    copy.clear();
    EXPECT_TRUE(copy.optionList().empty());
    EXPECT_EQ(copy.port, 0);
}

class SqlDataBaseTest : public DatabaseFixture {
protected:
    // Table for most tests here; its INTEGER PRIMARY KEY is assigned by SQLite when none is given.
    void createTable() { db.query("CREATE TABLE T (id INTEGER PRIMARY KEY, name TEXT)").exec(); }

    // The settings Qt holds for the connection of `database`, found as the
    // one registered connection whose file is `file`.
    static QString qtConnectOptions(const std::string& file)
    {
        // QSqlDatabase::database with false looks up the named connection without opening it.
        for (const QString& name : QSqlDatabase::connectionNames()) {
            QSqlDatabase connection = QSqlDatabase::database(name, false);
            if (connection.databaseName() == QString::fromStdString(file))
                return connection.connectOptions();
        }
        // Returned when no registered connection uses the file.
        return "<none>";
    }
};

TEST_F(SqlDataBaseTest, ConnectRefusesAnEmptyOrMissingDriverAndKeepsTheConnection)
{
    // An empty driver fails with -202 and an unknown one with -330. Neither touches db's existing
    // connection, which stays open on QSQLITE with the same file and can still create a table.
    SqlDataBaseConfig config = configFor(path());
    config.driver = "";
    expectFailure([&] { db.connect(config); }, -202, "Empty \"config.driver\" argument.");
    config.driver = "QNOSUCHDRIVER";
    expectFailure([&] { db.connect(config); }, -330, "Driver \"QNOSUCHDRIVER\" not available.");

    EXPECT_TRUE(db.isOpen());
    EXPECT_EQ(db.driver(), "QSQLITE");
    EXPECT_EQ(db.config().databaseName, path());
    createTable();
}

TEST_F(SqlDataBaseTest, OptionsReachTheDriverInNameOrder)
{
    // A second object on its own file, so that its settings can be told apart among Qt's
    // connections.
    const std::string file = fDir.filePath("options.db").toStdString();
    SqlDataBase other;
    SqlDataBaseConfig config = configFor(file);
    other.connect(config);
    // With no options, the driver gets empty connect options.
    EXPECT_EQ(qtConnectOptions(file), "");

    config.setOption("QSQLITE_BUSY_TIMEOUT", "2");
    config.setOption("A_FIRST", "1");
    // Reconnecting hands the options to Qt as name=value pairs joined by ';' in name order, so
    // A_FIRST comes first though it was set after.
    other.connect(config);
    EXPECT_EQ(qtConnectOptions(file), "A_FIRST=1;QSQLITE_BUSY_TIMEOUT=2");
    EXPECT_EQ(other.config().optionList().size(), 2u);
    EXPECT_FALSE(other.isOpen());  // connecting opens nothing
}

TEST_F(SqlDataBaseTest, OpenTwiceIsHarmlessAndAFailedOpenStaysClosed)
{
    // db is already open from the fixture; opening it again leaves it open.
    db.open();
    EXPECT_TRUE(db.isOpen());

    SqlDataBase other;
    // The file's directory does not exist, so opening fails with -330 and the object stays closed.
    other.connect(configFor(fDir.filePath("missing/telva.db").toStdString()));
    expectFailureStartingWith([&] { other.open(); }, -330, "Error opening database. ");
    EXPECT_FALSE(other.isOpen());

    // An object never connected has no driver, is closed, and lists no tables rather than failing.
    SqlDataBase never;
    EXPECT_EQ(never.driver(), "");
    EXPECT_FALSE(never.isOpen());
    EXPECT_TRUE(never.tables(qel::SQL_TABLES).empty());
}

TEST_F(SqlDataBaseTest, PreparingFailuresNameTheStatement)
{
    // A null statement text shows as <empty> in the message.
    expectFailureStartingWith([&] { db.query(static_cast<const char*>(nullptr)); }, -330,
                              "Error preparing query (\"<empty>\"). ");
    // The text ends with SQLite's own reason.
    expectFailureStartingWith([&] { db.query("SELECT * FROM NOWHERE"); }, -330,
                              "Error preparing query (\"SELECT * FROM NOWHERE\"). no such table: NOWHERE");

    // Preparing on a connection that was never opened, or on db after close, fails with SQLite's
    // "database not open".
    SqlDataBase closed;
    closed.connect(configFor(path()));
    expectFailure([&] { closed.query(std::string("SELECT 1")); }, -330,
                  "Error preparing query (\"SELECT 1\"). database not open");
    db.close();
    expectFailure([&] { db.query("SELECT 1"); }, -330, "Error preparing query (\"SELECT 1\"). database not open");
}

TEST_F(SqlDataBaseTest, ExecFailuresEndWithTheStatementsError)
{
    createTable();
    SqlQuery insert = db.query("INSERT INTO T (id, name) VALUES (?, ?)");
    insert.bind(0, Variant(1));
    insert.bind(1, Variant("one"));
    // exec returns 1 for this one-row insert.
    EXPECT_EQ(insert.exec(), 1);
    // Running it again with the same bound key breaks the primary key. The message ends with
    // SQLite's text, and the count stays 1.
    expectFailureStartingWith([&] { insert.exec(); }, -330, "Error executing query. UNIQUE constraint failed");
    EXPECT_EQ(observeCount("T"), 1);
}

TEST_F(SqlDataBaseTest, QueriesBindByPositionAndNameAndWalkTheirRows)
{
    createTable();
    SqlQuery insert = db.query("INSERT INTO T (name) VALUES (:name)");
    // One statement is bound by name and run three times; the keys assigned are 1, 2 and 3, so the
    // last insert id is 3.
    for (const char* name : {"a", "b", "c"}) {
        insert.bind(":name", Variant(name));
        insert.exec();
    }
    EXPECT_EQ(insert.lastInsertId().toInt(), 3);

    SqlQuery select = db.query("SELECT id, name FROM T WHERE id >= ? ORDER BY id");
    // Positional binds count from 0 for the first '?'.
    select.bind(0, Variant(1));
    select.exec();
    EXPECT_EQ(select.columns(), 2);
    EXPECT_EQ(select.indexOf("name"), 1);
    EXPECT_EQ(select.indexOf(std::string("nothing")), -1);
    // next moves to row 0 ('a'), last to row 2 ('c'), and prev to row 1 (id 2). seek(-1, true)
    // moves relative to that row, back to row 0. seek(5, false) asks for an absolute position past
    // the three rows and fails.
    ASSERT_TRUE(select.next());
    EXPECT_EQ(select.value(1).toStr(), "a");
    EXPECT_TRUE(select.last());
    EXPECT_EQ(select.value(1).toStr(), "c");
    EXPECT_TRUE(select.prev());
    EXPECT_EQ(select.value(0).toInt(), 2);
    EXPECT_TRUE(select.seek(-1, true));
    EXPECT_EQ(select.value(1).toStr(), "a");
    EXPECT_TRUE(select.first());
    EXPECT_FALSE(select.seek(5, false));
}

// One prepared statement run again and again keeps the values it was given;
// each run must still store exactly what was bound for it, whatever the
// value before it at the same place: same bytes of another type, -0.0 after
// 0.0, a null, a value bound through a copy of the query in between. The
// table filled through fresh statements is the measure.
TEST_F(SqlDataBaseTest, ARepeatedStatementStoresEachRowAsBound)
{
    const std::vector<Variant> values = {
        Variant(1),    Variant(1),      Variant(1LL),   Variant(true),  Variant(1.0f),  Variant(1.0),
        Variant(1.0),  Variant(0.0),    Variant(-0.0),  Variant(-0.0),  Variant(0.5f),  Variant(0.25f),
        Variant("a"),  Variant("a"),    Variant("b"),   Variant(),      Variant(),      Variant("b"),
        Variant(7u),   Variant("b"),    Variant(-7),   Variant("2.5"), Variant(2.5f),  Variant(2.5f),
    };
    // v has no declared type, so each value keeps the storage class it was bound with.
    db.query("CREATE TABLE REUSED (k INTEGER, v)").exec();
    db.query("CREATE TABLE FRESH (k INTEGER, v)").exec();
    SqlQuery reused = db.query("INSERT INTO REUSED (k, v) VALUES (?, ?)");
    SqlQuery copy(reused);
    for (size_t k = 0; k < values.size(); ++k) {
        // Rows k = 3, 8, 13, 18 and 23 go through the copy, so writes alternate between the copy
        // and the original.
        SqlQuery& through = k % 5 == 3 ? copy : reused;
        through.bind(0, Variant(static_cast<int>(k / 2)));  // each key twice in a row
        through.bind(1, values[k]);
        through.exec();

        SqlQuery fresh = db.query("INSERT INTO FRESH (k, v) VALUES (?, ?)");
        fresh.bind(0, Variant(static_cast<int>(k / 2)));
        fresh.bind(1, values[k]);
        fresh.exec();
    }

    const auto rows = [&](const char* table) {
        std::vector<std::string> texts;
        // quote(v) shows the value as an SQL literal and typeof(v) its storage class, so 1, 1.0
        // and '1' give different texts.
        SqlQuery select = db.query(std::string("SELECT k, quote(v), typeof(v) FROM ") + table + " ORDER BY rowid");
        select.exec();
        while (select.next())
            texts.push_back(select.value(0).toStr() + " " + select.value(1).toStr() + " " + select.value(2).toStr());
        return texts;
    };
    // FRESH is the reference; checking its size first makes sure every row was written.
    const std::vector<std::string> expected = rows("FRESH");
    ASSERT_EQ(expected.size(), values.size());
    EXPECT_EQ(rows("REUSED"), expected);
}

TEST_F(SqlDataBaseTest, TransactionsShowOthersOnlyWhatWasCommitted)
{
    createTable();
    db.beginTransaction();
    db.query("INSERT INTO T (name) VALUES ('kept')").exec();
    // While the transaction is open, observeCount sees no row, because it sees only committed
    // data.
    EXPECT_EQ(observeCount("T"), 0);
    db.commit();
    EXPECT_EQ(observeCount("T"), 1);

    db.beginTransaction();
    db.query("INSERT INTO T (name) VALUES ('dropped')").exec();
    // rollback drops the second row, and the count stays 1.
    db.rollback();
    EXPECT_EQ(observeCount("T"), 1);

    // commit and rollback fail with -330 when no transaction is open, and so does beginning a
    // second transaction inside one. The final rollback ends the transaction left open.
    expectFailureStartingWith([&] { db.commit(); }, -330, "Error committing transaction. ");
    expectFailureStartingWith([&] { db.rollback(); }, -330, "Error doing rollback transaction. ");
    db.beginTransaction();
    expectFailureStartingWith([&] { db.beginTransaction(); }, -330, "Error starting transaction. ");
    db.rollback();
}

TEST_F(SqlDataBaseTest, TablesListByKind)
{
    createTable();
    db.query("CREATE VIEW V AS SELECT id FROM T").exec();
    EXPECT_EQ(db.tables(qel::SQL_TABLES), std::vector<std::string>{"T"});
    EXPECT_EQ(db.tables(qel::SQL_VIEWS), std::vector<std::string>{"V"});
    // A kind cast from 9 lists the ordinary tables here, as SQL_TABLES does. All kinds together
    // give T, V and sqlite_master.
    EXPECT_EQ(db.tables(static_cast<qel::SqlTableType>(9)), std::vector<std::string>{"T"});
    EXPECT_EQ(db.tables(qel::SQL_SYSTEM_TABLES), std::vector<std::string>{"sqlite_master"});
    EXPECT_EQ(db.tables(qel::SQL_ALL_TABLES).size(), 3u);
    db.close();
    // Once closed, db lists no tables, while QSQLITE stays among the available drivers.
    EXPECT_TRUE(db.tables(qel::SQL_TABLES).empty());
    EXPECT_NE(std::find(SqlDataBase::drivers().begin(), SqlDataBase::drivers().end(), "QSQLITE"),
              SqlDataBase::drivers().end());
}

TEST_F(SqlDataBaseTest, ADestroyedObjectTakesItsConnectionAlong)
{
    // Qt's count of registered connections, taken before one object lives and dies.
    const int before = QSqlDatabase::connectionNames().size();
    {
        SqlDataBase scoped;
        scoped.connect(configFor(path()));
        scoped.open();
        scoped.query("CREATE TABLE T (id INTEGER)").exec();
        EXPECT_EQ(QSqlDatabase::connectionNames().size(), before + 1);
    }
    // The object's connection goes with it, and the table it created stays in the file.
    EXPECT_EQ(QSqlDatabase::connectionNames().size(), before);
    EXPECT_EQ(storedDefinition("T"), "CREATE TABLE T (id INTEGER)");
}

// The file keeps a mail password and the user's shutdown command.
TEST_F(SqlDataBaseTest, ANewFileIsTheOwnersOnlyWhateverTheUmask)
{
    struct stat info {};
    // A new file ends up with mode 0600 under every umask, from no bits to all bits.
    for (mode_t mask : {mode_t(0), mode_t(0022), mode_t(0777)}) {
        const std::string file = fDir.filePath(QString("new%1.db").arg(mask)).toStdString();
        // The previous umask is put back once the file exists, before the checks.
        const mode_t previous = ::umask(mask);
        SqlDataBase created;
        created.connect(configFor(file));
        created.open();
        created.query("CREATE TABLE T (id INTEGER)").exec();
        ::umask(previous);
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << "umask " << mask;
    }

    // A file that already exists with mode 0640 keeps that mode after being opened and written.
    const std::string existing = fDir.filePath("existing.db").toStdString();
    std::ofstream(existing).close();
    ::chmod(existing.c_str(), 0640);
    SqlDataBase opened;
    opened.connect(configFor(existing));
    opened.open();
    opened.query("CREATE TABLE T (id INTEGER)").exec();
    ASSERT_EQ(::stat(existing.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// The engine connects on one thread and runs its cycle on another; a later
// start may run on yet another.
TEST_F(SqlDataBaseTest, EachThreadGetsAConnectionOfItsOwn)
{
    createTable();
    // A thread other than the opening one gets another connection, shown by a different
    // generation. It can write and run a transaction there, and its rows are seen from here once
    // committed.
    const unsigned long long generation = db.generation();
    std::thread([&] {
        db.query("INSERT INTO T (name) VALUES ('from a timer thread')").exec();
        db.beginTransaction();
        db.query("INSERT INTO T (name) VALUES ('in a transaction')").exec();
        db.commit();
        EXPECT_TRUE(db.isOpen());
        EXPECT_NE(db.generation(), generation);
    }).join();
    EXPECT_EQ(observeCount("T"), 2);

    // Back on this thread, db still writes.
    db.query("INSERT INTO T (name) VALUES ('back home')").exec();
    EXPECT_EQ(observeCount("T"), 3);

    // After close, a new thread sees db closed, can open it itself, and finds the table made
    // earlier.
    db.close();
    std::thread([&] {
        EXPECT_FALSE(db.isOpen());
        db.open();
        EXPECT_EQ(db.tables(qel::SQL_TABLES), std::vector<std::string>{"T"});
    }).join();
}

}  // namespace

namespace {

std::string pragma(SqlDataBase& database, const char* name)
{
    SqlQuery query = database.query(std::string("PRAGMA ") + name);
    query.exec();
    return query.next() ? query.value(0).toStr() : "<none>";
}

// The write-ahead log's index lives in the process's memory, never in a
// mapped -shm file, and nothing of the file is mapped: a write that the file
// system refuses fails as an error, where a mapping would raise SIGBUS. This
// holds on every thread's connection.
TEST_F(SqlDataBaseTest, AnExclusiveConnectionMapsNothingOnAnyThread)
{
    const std::string file = fDir.filePath("own.db").toStdString();
    SqlDataBase own;
    own.connect(configFor(file));
    own.open();
    // Checked on each thread: locking mode exclusive, no memory map, and no -shm file even after a
    // write.
    const auto expectExclusive = [&](const char* where) {
        EXPECT_EQ(pragma(own, "locking_mode"), "exclusive") << where;
        EXPECT_EQ(pragma(own, "mmap_size"), "0") << where;
        own.query("INSERT INTO T (name) VALUES ('a row')").exec();
        EXPECT_FALSE(std::ifstream(file + "-shm").good()) << where;
    };
    // Switching to WAL returns the new journal mode, wal.
    EXPECT_EQ(pragma(own, "journal_mode=WAL"), "wal");
    own.query("CREATE TABLE T (id INTEGER PRIMARY KEY, name TEXT)").exec();
    expectExclusive("the opening thread");
    // The same holds on a second thread, which gets a connection of its own.
    std::thread([&] { expectExclusive("another thread"); }).join();

    // Another program cannot read it meanwhile.
    SqlDataBase other(qel::SqlLocking::Shared);
    other.connect(configFor(file));
    other.open();
    expectFailureStartingWith([&] { pragma(other, "user_version"); }, -330, "Error ");
    own.close();
    EXPECT_EQ(pragma(other, "user_version"), "0");
}

}  // namespace
