/*
 * Implements LogDAO over one of four log tables by describing every column as a bind/read lambda
 * pair and building the SELECT list, CREATE TABLE definitions and INSERT placeholders from those
 * columns once. Columns come in four groups, key (id, dt, event), measurements, status flags and
 * fault flags, joined in that order; reads fill an entry by walking that same list, so the texts
 * and the list must stay in step. Times are milliseconds in LogEntry and whole seconds in the
 * table. Each statement comes through the per-connection cache, and each id-based method checks
 * database and id before binding.
 */
#include "engine/db/logdao.h"

#include "qel/appguard.h"
#include "qel/datetime.h"
#include "qel/exception.h"

namespace tarvello {

namespace {

using LogColumn = db::Column<LogEntry>;

// Measurements stored as REAL (floats) and INTEGER (ints). A float goes to
// the database as its double: QtSql's SQLite driver would bind a float as the
// shortest text of that double, which SQLite parses back into that double
// for a REAL column (one unit in the last place off for about one float in a
// million, all far smaller than any reading; a float read back is the same
// either way). Binding the double stores the same value without
// formatting and parsing it, which was a quarter of the engine's instructions
// per tick at rest.
template <auto Field>
LogColumn realVar(const char* name)
{
    return {name, "REAL", [](const LogEntry& e) { return qel::Variant(static_cast<double>(e.vars.*Field)); },
            [](LogEntry& e, const qel::Variant& v) { e.vars.*Field = v.toFloat(); }};
}

template <auto Field>
LogColumn integerVar(const char* name)
{
    // Integers are bound and read back as int, with no conversion either way.
    return {name, "INTEGER", [](const LogEntry& e) { return qel::Variant(e.vars.*Field); },
            [](LogEntry& e, const qel::Variant& v) { e.vars.*Field = v.toInt(); }};
}

// Stringizing the member gives column names such as var_vInput and var_icBattery.
#define TAV_REAL_VAR(member) realVar<&DeviceVars::member>("var_" #member)
#define TAV_INTEGER_VAR(member) integerVar<&DeviceVars::member>("var_" #member)

// The 21 stored measurements in table order; `random`, a flag, lies in a
// REAL column as 0 or 1.
const std::vector<LogColumn> COL_VARS_LIST = {
    TAV_REAL_VAR(vInput),
    TAV_REAL_VAR(vOutput),
    TAV_REAL_VAR(iOutput),
    TAV_REAL_VAR(pOutput),
    TAV_REAL_VAR(fOutput),
    TAV_REAL_VAR(vBattery),
    TAV_REAL_VAR(cBattery),
    TAV_REAL_VAR(temperature),
    TAV_INTEGER_VAR(icBattery),
    TAV_INTEGER_VAR(shutdownTimer),
    TAV_INTEGER_VAR(wakeupTimer),
    TAV_INTEGER_VAR(nightoffTimer),
    TAV_REAL_VAR(nominalVInput),
    TAV_REAL_VAR(nominalVOutput),
    TAV_REAL_VAR(nominalPOutput),
    TAV_REAL_VAR(nominalFOutput),
    TAV_REAL_VAR(nominalVBattery),
    TAV_INTEGER_VAR(ledRed),
    TAV_INTEGER_VAR(ledGreen),
    TAV_INTEGER_VAR(ledBlue),
    {"var_random", "REAL", [](const LogEntry& e) { return qel::Variant(e.vars.random); },
     [](LogEntry& e, const qel::Variant& v) { e.vars.random = v.toInt() != 0; }},
};

#undef TAV_REAL_VAR
#undef TAV_INTEGER_VAR

// Status and fault bits are one-bit fields, so each column reaches its bit
// through a lambda of its own.
#define TAV_BIT_COLUMN(group, prefix, member)                                                                  \
    LogColumn{prefix #member, "INTEGER", [](const LogEntry& e) { return qel::Variant(bool(e.group.member)); }, \
              [](LogEntry& e, const qel::Variant& v) { e.group.member = v.toBool(); }},
// The prefix and the member's name join into the column name, such as flag_connected.
#define TAV_FLAG_COLUMN(member) TAV_BIT_COLUMN(flags, "flag_", member)
#define TAV_FAIL_COLUMN(member) TAV_BIT_COLUMN(fail, "fail_", member)

// The status bits but `inShutdown`, in table order.
#define TAV_STORED_FLAGS(X)                                                                                   \
    X(connected) X(opStartup) X(opBattery) X(opStandBy) X(opCheckup) X(opWarning) X(noVInput) X(loVInput)    \
    X(hiVInput) X(loFInput) X(hiFInput) X(noSyncInput) X(syncInput) X(noiseInput) X(hiPOutput) X(loBattery) \
    X(maxBattery) X(noBattery) X(oldBattery) X(moreBattery) X(lessBattery) X(shutdownTimerActive)             \
    X(remoteControlActive) X(noCalibrated)

// Each list keeps the order of its X-macro, which is the table's column order.
const std::vector<LogColumn> COL_FLAGS_LIST = {TAV_STORED_FLAGS(TAV_FLAG_COLUMN)};
const std::vector<LogColumn> COL_FAIL_FLAGS_LIST = {TAV_DEVICE_FAIL_FLAGS(TAV_FAIL_COLUMN)};

#undef TAV_STORED_FLAGS
#undef TAV_FAIL_COLUMN
#undef TAV_FLAG_COLUMN
#undef TAV_BIT_COLUMN

// " a, b, c" (names) or " a REAL, b INTEGER" (definitions).
std::string blankLed(const std::vector<LogColumn>& columns, bool withTypes)
{
    // The first name gets a leading blank and each later one ", ": columns a REAL and b INTEGER
    // give " a REAL, b INTEGER". The statements below splice these after "," or ", ", so that
    // leading blank ends up in the SQL.
    std::string text;
    for (const LogColumn& column : columns) {
        text += std::string(text.empty() ? " " : ", ") + column.name;
        if (withTypes)
            text += std::string(" ") + column.type;
    }
    return text;
}

// Each group's column names and definitions as the statements splice them
// in, built once when the library loads. The table layout is a file format:
// these texts must not change.
const std::string COL_VARS = blankLed(COL_VARS_LIST, false);
// Namespace-scope objects in one file are initialized in order of definition, so the three lists
// above are already built when these texts are made from them.
const std::string COL_FLAGS = blankLed(COL_FLAGS_LIST, false);
const std::string COL_FAIL_FLAGS = blankLed(COL_FAIL_FLAGS_LIST, false);
const std::string DDL_VARS = blankLed(COL_VARS_LIST, true);
const std::string DDL_FLAGS = blankLed(COL_FLAGS_LIST, true);
const std::string DDL_FAIL_FLAGS = blankLed(COL_FAIL_FLAGS_LIST, true);

const char* const KNOWN_TABLES[] = {"HISTLOGHOUR", "HISTLOGDAY", "HISTLOGMONTH", "EVENTLOG"};

// Integer division truncates toward zero: 1999 ms gives 1 s, which reads back as 1000 ms, and
// -1500 ms gives -1 s.
long long toSeconds(long long milliseconds)
{
    return milliseconds / 1000;
}

// Every column in table order, and the texts built from them once.
struct LogTable {
    // Key columns first, then the measurement, flag and fault groups; index i is both the INSERT
    // bind position and the position readRow fills.
    std::vector<LogColumn> columns;
    std::string selectColumns;  // what follows SELECT
    std::string definitions;    // what follows the table name in CREATE TABLE
    std::string insertTail;     // what follows the table name in INSERT INTO
};

const LogTable& logTable()
{
    // Built once, on the first call, from the namespace-scope lists and texts.
    static const LogTable table = [] {
        LogTable t;
        t.columns = {
            {"id", "TEXT", [](const LogEntry& e) { return qel::Variant(e.id); },
             [](LogEntry& e, const qel::Variant& v) { e.id = v.toStr(); }},
            {"dt", "INTEGER",
             [](const LogEntry& e) {
                 // An entry with no time of its own is stored at the current second; 1700000000500
                 // ms binds as 1700000000.
                 return qel::Variant(toSeconds(e.dateTime > 0 ? e.dateTime : qel::DateTime::now(0)));
             },
             [](LogEntry& e, const qel::Variant& v) { e.dateTime = v.toLLong() * 1000; }},
            {"event", "INTEGER", [](const LogEntry& e) { return qel::Variant(static_cast<int>(e.event)); },
             [](LogEntry& e, const qel::Variant& v) { e.event = static_cast<LogEvent>(v.toInt()); }},
        };
        // Groups are appended in the same order that selectColumns names them, which keeps reads
        // aligned with the SELECT.
        for (const auto* group : {&COL_VARS_LIST, &COL_FLAGS_LIST, &COL_FAIL_FLAGS_LIST})
            t.columns.insert(t.columns.end(), group->begin(), group->end());

        t.selectColumns = "id, dt, event, " + COL_VARS + ", " + COL_FLAGS + ", " + COL_FAIL_FLAGS;
        t.definitions = " ( id TEXT, dt INTEGER, event INTEGER," + DDL_VARS + "," + DDL_FLAGS + "," + DDL_FAIL_FLAGS +
                        "," + "PRIMARY KEY (id, dt, event))";
        std::string placeholders;
        // One positional placeholder per column, in column order.
        for (size_t i = 0; i < t.columns.size(); ++i)
            placeholders += i == 0 ? "?" : ", ?";
        // insert binds by position, so this column list and the column vector must keep the same
        // order.
        t.insertTail = " (" + t.selectColumns + ") VALUES (" + placeholders + ")";
        return t;
    }();
    return table;
}

// Null and empty ids are both refused before any statement is prepared.
void requireId(const char* id)
{
    if (id == nullptr || *id == '\0')
        throw qel::InvalidArgumentException("Error: Device ID is empty.");
}

}  // namespace

// tableNameFor gets the requested name, "EVENTLOG" and the known names; the database is kept by
// pointer, not owned.
LogDAO::LogDAO(const qel::SqlDataBase& db, const char* name)
    : fDataBase(&db),
      fTableName(db::tableNameFor(name, "EVENTLOG",
                                  std::vector<std::string>(std::begin(KNOWN_TABLES), std::end(KNOWN_TABLES))))
{
}

LogDAO::LogDAO(const qel::SqlDataBase& db, const std::string& name) : LogDAO(db, name.c_str()) {}

LogDAO::~LogDAO() = default;

// Returns the cached statement for this SQL text on the current connection; every caller binds all
// of its placeholders again before each exec.
qel::SqlQuery& LogDAO::prepared(const std::string& sql) const
{
    return fStatements.prepared(db::requireDatabase(fDataBase), sql);
}

std::vector<LogEntry> LogDAO::list(qel::SqlQuery& query) const
{
    std::vector<LogEntry> entries;
    // Each row is built in place and filled by readRow over the column list that the SELECT text
    // follows.
    while (query.next()) {
        entries.emplace_back();
        db::readRow(query, logTable().columns, entries.back());
    }
    return entries;
}

bool LogDAO::tableExists() const
{
    return db::tableExists(fDataBase, fTableName);
}

void LogDAO::createTable()
{
    db::requireDatabase(fDataBase).query("CREATE TABLE " + fTableName + logTable().definitions).exec();
}

std::string LogDAO::tableName() const
{
    return fTableName;
}

std::map<std::string, std::vector<LogEntry>> LogDAO::list() const
{
    // The only read here without an id check: it returns the whole table.
    qel::SqlQuery& query =
        prepared("SELECT " + logTable().selectColumns + " FROM " + fTableName + " ORDER BY id, dt, event");
    query.exec();
    std::map<std::string, std::vector<LogEntry>> devices;
    // Rows arrive sorted by id, dt and event, so each device's vector is already in time order.
    for (LogEntry& entry : list(query))
        devices[entry.id].push_back(std::move(entry));
    return devices;
}

std::vector<LogEntry> LogDAO::list(const char* id) const
{
    // Start and end of 0 add no range clause and bind nothing.
    return read(" WHERE id = :id ORDER BY dt, event", id, 0, 0);
}

std::vector<LogEntry> LogDAO::list(const std::string& id) const
{
    return list(id.c_str());
}

std::vector<LogEntry> LogDAO::list(const char* id, long long start, long long end) const
{
    // For example, start 0 and end 5000 adds only " AND dt <= :end", bound to 5.
    return read(" WHERE id = :id" + rangeClauses(start, end) + " ORDER BY dt, event", id, start, end);
}

std::vector<LogEntry> LogDAO::list(const std::string& id, long long start, long long end) const
{
    return list(id.c_str(), start, end);
}

LogEntry LogDAO::get(const char* id, long long dateTime, LogEvent event) const
{
    // Checked before preparing, so a null database or empty id throws before any statement is
    // touched.
    db::requireDatabase(fDataBase);
    requireId(id);
    qel::SqlQuery& query = prepared("SELECT " + logTable().selectColumns + " FROM " + fTableName +
                                    " WHERE id = :id AND dt = :dt AND event = :evt");
    query.bind(":id", qel::Variant(id));
    // Truncated as on storing: 12345 ms and 12999 ms both look up second 12.
    query.bind(":dt", qel::Variant(toSeconds(dateTime)));
    query.bind(":evt", qel::Variant(static_cast<int>(event)));
    query.exec();
    std::vector<LogEntry> entries = list(query);
    // The primary key leaves at most one matching row; with none, a default entry is returned.
    return entries.empty() ? LogEntry() : entries.front();
}

LogEntry LogDAO::get(const std::string& id, long long dateTime, LogEvent event) const
{
    return get(id.c_str(), dateTime, event);
}

void LogDAO::del(const char* id, long long dateTime, LogEvent event)
{
    db::requireDatabase(fDataBase);
    requireId(id);
    qel::SqlQuery& query = prepared("DELETE FROM " + fTableName + " WHERE id = :id AND dt = :dt AND event = :evt");
    query.bind(":id", qel::Variant(id));
    query.bind(":dt", qel::Variant(toSeconds(dateTime)));
    query.bind(":evt", qel::Variant(static_cast<int>(event)));
    query.exec();
}

void LogDAO::del(const std::string& id, long long dateTime, LogEvent event)
{
    del(id.c_str(), dateTime, event);
}

void LogDAO::del(const char* id, long long start, long long end)
{
    db::requireDatabase(fDataBase);
    requireId(id);
    // With both bounds 0 or less, every row of the device is deleted.
    qel::SqlQuery& query = prepared("DELETE FROM " + fTableName + " WHERE id = :id" + rangeClauses(start, end));
    query.bind(":id", qel::Variant(id));
    bindRange(query, start, end);
    query.exec();
}

void LogDAO::del(const std::string& id, long long start, long long end)
{
    del(id.c_str(), start, end);
}

void LogDAO::insert(const LogEntry& entry)
{
    db::requireDatabase(fDataBase);
    requireId(entry.id.c_str());
    qel::SqlQuery& query = prepared("INSERT INTO " + fTableName + logTable().insertTail);
    const std::vector<LogColumn>& columns = logTable().columns;
    // Bind index i fills placeholder i, the column at the same index.
    for (size_t i = 0; i < columns.size(); ++i)
        query.bind(static_cast<int>(i), columns[i].bind(entry));
    query.exec();
}

std::vector<std::string> LogDAO::insertEach(const std::vector<LogEntry>& entries)
{
    std::vector<std::string> failures;
    for (const LogEntry& entry : entries) {
        // Only qel::Exception is caught; any other exception leaves the loop and skips the
        // remaining entries.
        try {
            insert(entry);
        } catch (const qel::Exception& e) {
            failures.push_back(e.getMessage());
        }
    }
    return failures;
}

std::vector<LogEntry> LogDAO::read(const std::string& condition, const char* id, long long start, long long end) const
{
    db::requireDatabase(fDataBase);
    requireId(id);
    // The condition is appended straight after the table name, so it must begin with a blank.
    qel::SqlQuery& query = prepared("SELECT " + logTable().selectColumns + " FROM " + fTableName + condition);
    query.bind(":id", qel::Variant(id));
    bindRange(query, start, end);
    query.exec();
    return list(query);
}

std::string LogDAO::rangeClauses(long long start, long long end)
{
    // A bound applies only above 0; 0 or a negative value drops its clause.
    return std::string(start > 0 ? " AND dt >= :start" : "") + (end > 0 ? " AND dt <= :end" : "");
}

void LogDAO::bindRange(qel::SqlQuery& query, long long start, long long end)
{
    // Uses the same tests as rangeClauses, so each placeholder in the text gets a value and no
    // placeholder is bound that the text lacks.
    if (start > 0)
        query.bind(":start", qel::Variant(toSeconds(start)));
    if (end > 0)
        query.bind(":end", qel::Variant(toSeconds(end)));
}

}  // namespace tarvello
