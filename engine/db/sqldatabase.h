#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qel/object.h"
#include "qel/variant.h"

// A thin layer over Qt SQL for the engine's database: every failure becomes a
// qel::DataException (-330) whose message ends with Qt's error text, and
// values cross as qel::Variant.
namespace qel {

// Which tables SqlDataBase::tables() lists; any other value lists user tables.
enum SqlTableType : int32_t {
    SQL_TABLES = 0,
    SQL_SYSTEM_TABLES = 1,
    SQL_VIEWS = 2,
    SQL_ALL_TABLES = 3,
};

// The settings of one connection. Options are kept in ascending name order,
// which is the order they reach the driver in.
class SqlDataBaseConfig {
public:
    SqlDataBaseConfig();
    SqlDataBaseConfig(const SqlDataBaseConfig& other);
    virtual ~SqlDataBaseConfig();

    virtual SqlDataBaseConfig& operator=(const SqlDataBaseConfig& other);
    virtual void clear();
    virtual void clearOptions();
    // A null or empty name changes nothing; a null or empty value removes the
    // option.
    virtual void setOption(const char* name, const char* value);
    virtual void setOption(const std::string& name, const std::string& value);
    // Empty when the option is not set.
    virtual std::string option(const char* name) const;
    virtual std::string option(const std::string& name) const;
    virtual std::vector<std::string> optionList() const;

    std::map<std::string, std::string> options;
    std::string driver;
    std::string databaseName;  // for SQLite the file path
    std::string hostName;
    int32_t port;
    std::string userName;
    std::string password;
};

// One prepared statement with its bound values and its result cursor.
class SqlQuery : public Object {
public:
    // A query on no connection: it prepares and runs nothing.
    SqlQuery();
    // A query on the given connection, with no statement yet.
    explicit SqlQuery(const QSqlDatabase& connection);
    SqlQuery(const SqlQuery& other);
    SqlQuery& operator=(const SqlQuery& other);
    ~SqlQuery() override;

    // Positional placeholders ("?") count from 0; named ones look like ":id".
    virtual void bind(int pos, const Variant& value);
    virtual void bind(const char* name, const Variant& value);
    virtual void bind(const std::string& name, const Variant& value);
    // Runs the statement with the values bound so far; the rows affected.
    virtual int exec();
    virtual Variant value(int column) const;
    // Cursor moves: true when the cursor now stands on a row.
    virtual bool first();
    virtual bool last();
    virtual bool next();
    virtual bool prev();
    virtual bool seek(int index, bool relative);
    virtual int columns() const;
    // -1 when the result has no such column.
    virtual int indexOf(const char* name) const;
    virtual int indexOf(const std::string& name) const;
    virtual Variant lastInsertId() const;

private:
    friend class SqlDataBase;  // prepares the statement

    QSqlQuery fQuery;
};

// Whether another connection may use an SQLite file while this one has it
// open. Exclusive keeps the write-ahead log's index in this process's own
// memory and maps nothing of the files: a write that the file system refuses
// (a read-only or immutable file, a full disk, a remount after a disk error)
// fails as an I/O error, where a shared mapping raises SIGBUS and ends the
// process. The price: no other program reads the file while it is open.
enum class SqlLocking { Exclusive, Shared };

// One database connection. The connection belongs to the thread that uses
// it: Qt refuses a connection on any other thread than the one that made it,
// so a call from another thread makes the connection anew there (opened
// again when it was open; a transaction in progress is lost). One object is
// to be used by one thread at a time.
class SqlDataBase : public Object {
public:
    explicit SqlDataBase(SqlLocking locking = SqlLocking::Exclusive);
    SqlDataBase(const SqlDataBase&) = delete;
    SqlDataBase& operator=(const SqlDataBase&) = delete;
    ~SqlDataBase() override;

    // Replaces the connection with one of these settings, without opening it.
    virtual void connect(const SqlDataBaseConfig& config);
    // Nothing when open. A new SQLite file is made readable and writable by
    // its owner only, whatever the umask: it holds passwords and commands.
    // An SQLite connection is in its locking mode before any statement runs,
    // also when another thread makes it anew.
    virtual void open();
    virtual void close();
    virtual bool isOpen() const;
    virtual std::string driver() const;
    virtual const SqlDataBaseConfig& config() const;
    // Prepares the statement; the caller binds and runs it.
    virtual SqlQuery query(const char* sql) const;
    virtual SqlQuery query(const std::string& sql) const;
    virtual void beginTransaction();
    virtual void commit();
    virtual void rollback();
    // Empty while the connection is closed.
    virtual std::vector<std::string> tables(SqlTableType type) const;

    static std::vector<std::string> drivers();

    // Changes whenever the connection is made or opened anew on the calling
    // thread; statements prepared before then no longer run and must be
    // prepared again.
    unsigned long long generation() const;

private:
    // The connection, made anew first when the calling thread is not the
    // one it was made on.
    QSqlDatabase& connection() const;
    void makeConnection() const;
    // False, with the reason, when it could not be opened.
    bool openConnection(QString& refusal) const;

    mutable QSqlDatabase fDataBase;
    SqlDataBaseConfig fConfig;
    const QString fConnectionName;
    const SqlLocking fLocking;
    mutable std::thread::id fThread;
    mutable unsigned long long fGeneration = 0;
};

}  // namespace qel
