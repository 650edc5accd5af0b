#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/db/sqldatabase.h"
#include "engine/db/tableaccess.h"
#include "model/logentry.h"
#include "qel/object.h"

namespace tarvello {

// One of the engine's history and event-log tables (HISTLOGHOUR, HISTLOGDAY,
// HISTLOGMONTH, EVENTLOG): whole LogEntry rows, one per device, second and
// event number. Times cross in milliseconds and are stored in whole seconds,
// truncated; a read gives them back at the start of their second. Range
// bounds are inclusive and apply only when greater than 0. Not stored:
// `lineSense`, `tDasko`, `pDasko` and the `inShutdown` bit, which read back
// with their defaults.
//
// The table takes rows every few seconds, so its statements are prepared
// once per connection and reused. The object holds the engine's database
// (not owned; it must outlive the object); a name it does not know is
// refused (-202). Failures: a null database -200, an empty id -202, anything
// the database refuses -330.
class LogDAO : public qel::Object {
public:
    LogDAO(const qel::SqlDataBase& db, const char* name);
    LogDAO(const qel::SqlDataBase& db, const std::string& name);
    LogDAO(const LogDAO&) = delete;
    LogDAO& operator=(const LogDAO&) = delete;
    ~LogDAO() override;

    // Every remaining row of an executed query over the table's columns, in
    // row order.
    virtual std::vector<LogEntry> list(qel::SqlQuery& query) const;
    virtual bool tableExists() const;
    // Fails when the table exists: ask tableExists() first.
    virtual void createTable();
    virtual std::string tableName() const;
    // Every row by device id, each device's rows by time, then event number.
    virtual std::map<std::string, std::vector<LogEntry>> list() const;
    virtual std::vector<LogEntry> list(const char* id) const;
    virtual std::vector<LogEntry> list(const std::string& id) const;
    virtual std::vector<LogEntry> list(const char* id, long long start, long long end) const;
    virtual std::vector<LogEntry> list(const std::string& id, long long start, long long end) const;
    // The row of that device, second and event, or a default entry.
    virtual LogEntry get(const char* id, long long dateTime, LogEvent event) const;
    virtual LogEntry get(const std::string& id, long long dateTime, LogEvent event) const;
    virtual void del(const char* id, long long dateTime, LogEvent event);
    virtual void del(const std::string& id, long long dateTime, LogEvent event);
    virtual void del(const char* id, long long start, long long end);
    virtual void del(const std::string& id, long long start, long long end);
    // An entry without a time (0 or less) is stamped with the current second.
    virtual void insert(const LogEntry& entry);

    // Inserts each entry on its own, so that a row the table refuses (a
    // second row of one device, second and event) keeps none of the others
    // out. Returns the message of each failed row, in entry order, for the
    // caller to log.
    std::vector<std::string> insertEach(const std::vector<LogEntry>& entries);

private:
    // The statement, prepared once per connection.
    qel::SqlQuery& prepared(const std::string& sql) const;
    std::vector<LogEntry> read(const std::string& sql, const char* id, long long start, long long end) const;
    static std::string rangeClauses(long long start, long long end);
    static void bindRange(qel::SqlQuery& query, long long start, long long end);

    const qel::SqlDataBase* fDataBase;
    std::string fTableName;
    mutable db::StatementCache fStatements;
};

}  // namespace tarvello
