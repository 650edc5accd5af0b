#include "engine/db/sqldatabase.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "qel/appguard.h"
#include "qel/exception.h"

namespace qel {

namespace {

QString fromUtf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

std::string utf8(const QString& text)
{
    return text.toUtf8().toStdString();
}

// Whether binding `wanted` would leave the statement exactly as it is with
// `bound`: the same type and the same bytes (a float bound as 1.0 is not an
// integer 1, and -0.0 is not 0.0, for SQLite stores them differently). Types
// this cannot compare this way count as different.
bool sameBinding(const QVariant& bound, const QVariant& wanted)
{
    if (!bound.isValid() || !wanted.isValid() || bound.userType() != wanted.userType() ||
        bound.isNull() != wanted.isNull())
        return false;
    switch (wanted.userType()) {
    case QMetaType::QString:
        return bound.toString() == wanted.toString();
    case QMetaType::QByteArray:
        return bound.toByteArray() == wanted.toByteArray();
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Float:
    case QMetaType::Double:
        return std::memcmp(bound.constData(), wanted.constData(),
                           static_cast<size_t>(QMetaType::sizeOf(wanted.userType()))) == 0;
    default:
        return false;
    }
}

std::vector<std::string> utf8List(const QStringList& texts)
{
    std::vector<std::string> result;
    result.reserve(static_cast<size_t>(texts.size()));
    for (const QString& text : texts)
        result.push_back(utf8(text));
    return result;
}

QSql::TableType qtTableType(SqlTableType type)
{
    switch (type) {
    case SQL_SYSTEM_TABLES:
        return QSql::SystemTables;
    case SQL_VIEWS:
        return QSql::Views;
    case SQL_ALL_TABLES:
        return QSql::AllTables;
    default:
        return QSql::Tables;
    }
}

// "a=1;b=2": the options in ascending name order.
QString connectOptions(const std::map<std::string, std::string>& options)
{
    std::string text;
    for (const auto& [name, value] : options) {
        if (!text.empty())
            text += ";";
        text += name + "=" + value;
    }
    return fromUtf8(text);
}

// Whether the settings name an SQLite file by its path: not an in-memory
// database, not a URI.
bool namesSqliteFile(const SqlDataBaseConfig& config)
{
    const std::string& name = config.databaseName;
    return config.driver == "QSQLITE" && !name.empty() && name != ":memory:" && name.rfind("file:", 0) != 0;
}

// The database keeps a mail password and the user's shutdown command, so a
// file made here is its owner's only, whatever the umask. An existing file
// keeps its mode; a file that cannot be made is left to the driver to report.
void createOwnerOnlyFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return;
    ::fchmod(fd, S_IRUSR | S_IWUSR);  // the umask may have taken bits away
    ::close(fd);
}

std::atomic<unsigned long long> connectionCount{0};

}  // namespace

// ---------------------------------------------------------------------------
// SqlDataBaseConfig

SqlDataBaseConfig::SqlDataBaseConfig()
{
    clear();
}

SqlDataBaseConfig::SqlDataBaseConfig(const SqlDataBaseConfig& other) = default;

SqlDataBaseConfig::~SqlDataBaseConfig() = default;

SqlDataBaseConfig& SqlDataBaseConfig::operator=(const SqlDataBaseConfig& other) = default;

void SqlDataBaseConfig::clear()
{
    clearOptions();
    driver.clear();
    databaseName.clear();
    hostName.clear();
    port = 0;
    userName.clear();
    password.clear();
}

void SqlDataBaseConfig::clearOptions()
{
    options.clear();
}

void SqlDataBaseConfig::setOption(const char* name, const char* value)
{
    if (name == nullptr || *name == '\0')
        return;
    if (value == nullptr || *value == '\0')
        options.erase(name);
    else
        options[name] = value;
}

void SqlDataBaseConfig::setOption(const std::string& name, const std::string& value)
{
    setOption(name.c_str(), value.c_str());
}

std::string SqlDataBaseConfig::option(const char* name) const
{
    if (name == nullptr)
        return std::string();
    const auto found = options.find(name);
    return found == options.end() ? std::string() : found->second;
}

std::string SqlDataBaseConfig::option(const std::string& name) const
{
    return option(name.c_str());
}

std::vector<std::string> SqlDataBaseConfig::optionList() const
{
    std::vector<std::string> names;
    names.reserve(options.size());
    for (const auto& option : options)
        names.push_back(option.first);
    return names;
}

// ---------------------------------------------------------------------------
// SqlQuery

SqlQuery::SqlQuery() = default;

SqlQuery::SqlQuery(const QSqlDatabase& connection) : fQuery(connection) {}

SqlQuery::SqlQuery(const SqlQuery& other) = default;

SqlQuery& SqlQuery::operator=(const SqlQuery& other) = default;

SqlQuery::~SqlQuery() = default;

void SqlQuery::bind(int pos, const Variant& value)
{
    // A prepared statement keeps its values from one run to the next, and
    // QtSql's own binding costs more than the compare: a row that repeats
    // most of the last one (a history row of a UPS at rest) binds only what
    // changed. The compare is with what the statement holds, so a copy of
    // this query or a new statement can never be left with a stale value.
    const QVariant wanted = value.toQVariant();
    if (!sameBinding(fQuery.boundValue(pos), wanted))
        fQuery.bindValue(pos, wanted, QSql::In);
}

void SqlQuery::bind(const char* name, const Variant& value)
{
    fQuery.bindValue(fromUtf8(name), value.toQVariant(), QSql::In);
}

void SqlQuery::bind(const std::string& name, const Variant& value)
{
    bind(name.c_str(), value);
}

int SqlQuery::exec()
{
    if (!fQuery.exec())
        throw DataException("Error executing query. " + utf8(fQuery.lastError().text()));
    return fQuery.numRowsAffected();
}

Variant SqlQuery::value(int column) const
{
    return Variant(fQuery.value(column));
}

bool SqlQuery::first()
{
    return fQuery.first();
}

bool SqlQuery::last()
{
    return fQuery.last();
}

bool SqlQuery::next()
{
    return fQuery.next();
}

bool SqlQuery::prev()
{
    return fQuery.previous();
}

bool SqlQuery::seek(int index, bool relative)
{
    return fQuery.seek(index, relative);
}

int SqlQuery::columns() const
{
    return fQuery.record().count();
}

int SqlQuery::indexOf(const char* name) const
{
    return fQuery.record().indexOf(fromUtf8(name));
}

int SqlQuery::indexOf(const std::string& name) const
{
    return indexOf(name.c_str());
}

Variant SqlQuery::lastInsertId() const
{
    return Variant(fQuery.lastInsertId());
}

// ---------------------------------------------------------------------------
// SqlDataBase

SqlDataBase::SqlDataBase(SqlLocking locking)
    : fConnectionName(QString("tarvello.sql.%1").arg(++connectionCount)), fLocking(locking)
{
}

SqlDataBase::~SqlDataBase()
{
    close();
    // The connection is this object's own: its registration goes with it.
    fDataBase = QSqlDatabase();
    if (QSqlDatabase::contains(fConnectionName))
        QSqlDatabase::removeDatabase(fConnectionName);
}

void SqlDataBase::connect(const SqlDataBaseConfig& config)
{
    if (config.driver.empty())
        throw InvalidArgumentException("Empty \"config.driver\" argument.");
    if (!QSqlDatabase::isDriverAvailable(fromUtf8(config.driver)))
        throw DataException("Driver \"" + config.driver + "\" not available.");
    close();
    fConfig = config;
    makeConnection();
}

void SqlDataBase::makeConnection() const
{
    // Qt keeps one registration per name; the old handle goes first, so
    // nothing still refers to the connection that is replaced.
    fDataBase = QSqlDatabase();
    if (QSqlDatabase::contains(fConnectionName))
        QSqlDatabase::removeDatabase(fConnectionName);
    fDataBase = QSqlDatabase::addDatabase(fromUtf8(fConfig.driver), fConnectionName);
    fDataBase.setDatabaseName(fromUtf8(fConfig.databaseName));
    fDataBase.setHostName(fromUtf8(fConfig.hostName));
    fDataBase.setPort(fConfig.port);
    fDataBase.setUserName(fromUtf8(fConfig.userName));
    fDataBase.setPassword(fromUtf8(fConfig.password));
    fDataBase.setConnectOptions(connectOptions(fConfig.options));
    fThread = std::this_thread::get_id();
    ++fGeneration;
}

QSqlDatabase& SqlDataBase::connection() const
{
    if (fDataBase.isValid() && fThread != std::this_thread::get_id()) {
        const bool wasOpen = fDataBase.isOpen();
        fDataBase.close();
        makeConnection();
        // A failed reopen leaves it closed; the caller's own step reports it.
        QString ignored;
        if (wasOpen)
            openConnection(ignored);
    }
    return fDataBase;
}

bool SqlDataBase::openConnection(QString& refusal) const
{
    if (namesSqliteFile(fConfig))
        createOwnerOnlyFile(fConfig.databaseName);
    if (!fDataBase.open()) {
        refusal = fDataBase.lastError().text();
        return false;
    }
    if (fConfig.driver == "QSQLITE") {
        // Both before the first statement that reads the file: SQLite picks
        // where the log's index lives when it first reads a log. A shared
        // connection still maps nothing of the file itself.
        std::vector<const char*> pragmas{"PRAGMA mmap_size=0"};
        if (fLocking == SqlLocking::Exclusive)
            pragmas.insert(pragmas.begin(), "PRAGMA locking_mode=EXCLUSIVE");
        for (const char* pragma : pragmas) {
            QSqlQuery statement(fDataBase);
            if (!statement.exec(QString::fromLatin1(pragma))) {
                refusal = statement.lastError().text();
                statement = QSqlQuery();
                fDataBase.close();
                return false;
            }
        }
    }
    ++fGeneration;
    return true;
}

void SqlDataBase::open()
{
    if (connection().isOpen())
        return;
    QString refusal;
    if (!openConnection(refusal))
        throw DataException("Error opening database. " + utf8(refusal));
}

void SqlDataBase::close()
{
    fDataBase.close();
}

bool SqlDataBase::isOpen() const
{
    return fDataBase.isOpen();
}

std::string SqlDataBase::driver() const
{
    return utf8(fDataBase.driverName());
}

const SqlDataBaseConfig& SqlDataBase::config() const
{
    return fConfig;
}

SqlQuery SqlDataBase::query(const char* sql) const
{
    QSqlDatabase& database = connection();
    // The statement holds SQLite's reason for refusing it; the connection
    // holds one only for its own failures.
    QString reason = database.lastError().text();
    // A closed connection or no statement is refused here: Qt would warn on
    // the console.
    if (!database.isOpen()) {
        if (reason.trimmed().isEmpty())
            reason = QStringLiteral("database not open");
    } else if (sql != nullptr && *sql != '\0') {
        SqlQuery query(database);
        if (query.fQuery.prepare(fromUtf8(sql)))
            return query;
        reason = query.fQuery.lastError().text();
    }
    throw DataException("Error preparing query (\"" + std::string(sql ? sql : "<empty>") + "\"). " +
                        utf8(reason.trimmed()));
}

SqlQuery SqlDataBase::query(const std::string& sql) const
{
    return query(sql.c_str());
}

void SqlDataBase::beginTransaction()
{
    if (!connection().transaction())
        throw DataException("Error starting transaction. " + utf8(fDataBase.lastError().text()));
}

void SqlDataBase::commit()
{
    if (!connection().commit())
        throw DataException("Error committing transaction. " + utf8(fDataBase.lastError().text()));
}

void SqlDataBase::rollback()
{
    if (!connection().rollback())
        throw DataException("Error doing rollback transaction. " + utf8(fDataBase.lastError().text()));
}

std::vector<std::string> SqlDataBase::tables(SqlTableType type) const
{
    QSqlDatabase& database = connection();
    return database.isOpen() ? utf8List(database.tables(qtTableType(type))) : std::vector<std::string>();
}

std::vector<std::string> SqlDataBase::drivers()
{
    return utf8List(QSqlDatabase::drivers());
}

unsigned long long SqlDataBase::generation() const
{
    connection();
    return fGeneration;
}

}  // namespace qel
