#include "engine/telvastore.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "engine/databasefile.h"
#include "engine/failureof.h"
#include "qel/appguard.h"
#include "qel/exception.h"

namespace tarvello {

namespace {

// SQLite keeps the write-ahead log beside the file, under its name and this.
constexpr const char* LOG_SUFFIX = "-wal";
// How long a statement waits for another program's lock, in ms.
constexpr const char* LOCK_WAIT_MS = "1000";

// Creates the table unless it exists; the table object's own failure passes.
template <class Table>
void createMissing(Table& table)
{
    if (!table.tableExists())
        table.createTable();
}

template <class Table>
void createMissingOrReport(Table& table, const TelvaStore::TableFailure& failed)
{
    try {
        createMissing(table);
    } catch (const qel::Exception& e) {
        failed(table.tableName(), e.getMessage());
    }
}

}  // namespace

TelvaStore::TelvaStore(qel::SqlLocking locking)
    : dataBase(locking),
      tavCfgDAO(dataBase, "TAVCFG"),
      notifyCfgDAO(dataBase, "NOTIFYCFG"),
      mailCfgDAO(dataBase, "MAILCFG"),
      eventAppDAO(dataBase, "EVENTAPP"),
      dialerCfgDAO(dataBase, "DIALCFG"),
      shutCfgDAO(dataBase, "SHUTCFG"),
      scheduleDAO(dataBase, "SCHEDULE"),
      deviceListDAO(dataBase, "DEVICELIST"),
      hourLogDAO(dataBase, "HISTLOGHOUR"),
      dayLogDAO(dataBase, "HISTLOGDAY"),
      monthLogDAO(dataBase, "HISTLOGMONTH"),
      eventLogDAO(dataBase, "EVENTLOG")
{
}

void TelvaStore::open(const std::string& path, LockWait wait)
{
    const std::string refused = databasefile::notPlainFile(path);
    if (!refused.empty())
        throw qel::DataException("Error opening database. <" + path + ">: " + refused);
    qel::SqlDataBaseConfig config;
    config.driver = "QSQLITE";
    config.databaseName = path;
    // Another program's lock (a copy being taken, a person's sqlite3) holds
    // a statement back for at most a second, not a whole cycle. An open that
    // is not to wait fails at once, and waits like any statement after it.
    config.setOption("QSQLITE_BUSY_TIMEOUT", wait == LockWait::Second ? LOCK_WAIT_MS : "0");
    fOpenedAnotherFile = false;
    dataBase.connect(config);
    dataBase.open();
    // Held from here to the next open, across a close: a file made at the
    // path meanwhile can only get another identity.
    const std::optional<FileId> before = fLastFile.identity();
    fLastFile.hold(path);
    fOpenFile = fLastFile.identity();
    fOpenedAnotherFile = before && before != fOpenFile;
    // The write-ahead log: a commit appends to it, and a durable one syncs it
    // once (the rollback journal takes four syncs: journal twice, its folder,
    // the file), a wake-up of the engine's thread each. The mode stays in the
    // file; a database left by kill -9 is recovered from the log by the next
    // connection that opens it. The log is copied into the file every 128
    // pages (a few minutes of commits), syncing both, so it adds half a
    // megabyte to the file at most. The commit after the copy cuts the log
    // back to what it wrote, and the commits after it append. The log's
    // frames do not line up with the system's pages: rewriting the old log
    // in place makes each write wait for the disk to read back the pages the
    // system has since dropped from its cache, a wake-up each. What is
    // written outside a transaction (the tables, the start's rows) is
    // durable.
    dataBase.query("PRAGMA journal_mode=WAL").exec();
    dataBase.query("PRAGMA synchronous=FULL").exec();
    fCommitKind = Commit::Durable;
    dataBase.query("PRAGMA wal_autocheckpoint=128").exec();
    dataBase.query("PRAGMA journal_size_limit=0").exec();
    if (wait == LockWait::None)
        dataBase.query(std::string("PRAGMA busy_timeout=") + LOCK_WAIT_MS).exec();
    // The first read opens the log, making it when there is none; from then
    // on the connection writes to that file, whatever happens to its name.
    dataBase.query("SELECT count(*) FROM sqlite_master").exec();
    struct stat opened;
    if (::stat((path + LOG_SUFFIX).c_str(), &opened) == 0)
        fOpenLog = std::make_pair(opened.st_dev, opened.st_ino);
}

std::string TelvaStore::integrityProblem()
{
    try {
        qel::SqlQuery check = dataBase.query("PRAGMA integrity_check(1)");
        check.exec();
        std::string verdict = check.next() ? check.value(0).toStr() : "no verdict";
        if (verdict == "ok")
            return std::string();
        // One log line: SQLite's verdict runs over several.
        std::replace(verdict.begin(), verdict.end(), '\n', ' ');
        return verdict;
    } catch (const qel::Exception& e) {
        if (isLocked(e))
            throw;
        return e.getMessage();
    }
}

bool TelvaStore::isLocked(const qel::Exception& failure)
{
    // SQLite's own texts for SQLITE_BUSY and SQLITE_LOCKED.
    const std::string& message = failure.getMessage();
    return message.find("database is locked") != std::string::npos ||
           message.find("database table is locked") != std::string::npos;
}

bool TelvaStore::replaced(const std::string& path, const std::optional<FileId>& opened)
{
    if (!opened)
        return false;
    struct stat now;
    if (::stat(path.c_str(), &now) != 0)
        return errno == ENOENT;
    return std::make_pair(now.st_dev, now.st_ino) != *opened;
}

bool TelvaStore::fileReplaced() const
{
    return replaced(dataBase.config().databaseName, fOpenFile);
}

bool TelvaStore::openedAnotherFile() const
{
    return fOpenedAnotherFile;
}

void TelvaStore::forgetFile() noexcept
{
    fLastFile.release();
    fOpenedAnotherFile = false;
}

bool TelvaStore::logReplaced() const
{
    return replaced(dataBase.config().databaseName + LOG_SUFFIX, fOpenLog);
}

bool TelvaStore::copyLogIntoFile() noexcept
{
    static const std::string step = "copying the log into the database file";
    std::string failure;
    try {
        // Nobody else reads the file: a passive copy takes every commit.
        qel::SqlQuery copy = dataBase.query("PRAGMA wal_checkpoint(PASSIVE)");
        copy.exec();
        if (!copy.next()) {
            failure = "no answer";
        } else if (copy.value(0).toLLong() != 0 || copy.value(1).toLLong() != copy.value(2).toLLong()) {
            failure = std::to_string(copy.value(2).toLLong()) + " of " + std::to_string(copy.value(1).toLLong()) +
                      " pages copied";
        }
    } catch (const qel::Exception& e) {
        failure = e.getMessage();
    }
    report(step, failure.empty() ? nullptr : &failure);
    return failure.empty();
}

void TelvaStore::close() noexcept
{
    fCommitKind.reset();
    fOpenFile.reset();
    fOpenLog.reset();
    fChangesAtBegin.reset();
    try {
        dataBase.close();
    } catch (...) {
    }
}

bool TelvaStore::beginTransaction(Commit commit) noexcept
{
    static const std::string step = "starting a transaction";
    try {
        // SQLite takes the level only between transactions. FULL syncs the
        // log at the commit; NORMAL leaves the log to the system, and syncs
        // it when it is copied into the file.
        if (fCommitKind != commit) {
            dataBase.query(commit == Commit::Durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=NORMAL")
                .exec();
            fCommitKind = commit;
        }
        dataBase.beginTransaction();
        fChangesAtBegin = totalChanges();
        report(step, nullptr);
        return true;
    } catch (const qel::Exception& e) {
        report(step, &e.getMessage());
        return false;
    }
}

bool TelvaStore::commit() noexcept
{
    return commitFailure().empty();
}

std::string TelvaStore::commitFailure() noexcept
{
    static const std::string step = "committing the transaction";
    const std::optional<long long> changes = totalChanges();
    const bool wroteNothing = changes && fChangesAtBegin && *changes == *fChangesAtBegin;
    fChangesAtBegin.reset();
    try {
        dataBase.commit();
        if (!wroteNothing)
            report(step, nullptr);
        return std::string();
    } catch (const qel::Exception& e) {
        report(step, &e.getMessage());
        return e.getMessage();
    }
}

std::optional<long long> TelvaStore::totalChanges() const noexcept
{
    try {
        qel::SqlQuery changes = dataBase.query("SELECT total_changes()");
        changes.exec();
        if (changes.next())
            return changes.value(0).toLLong();
    } catch (const qel::Exception&) {
    }
    return std::nullopt;
}

void TelvaStore::rollback() noexcept
{
    fChangesAtBegin.reset();
    try {
        dataBase.rollback();
    } catch (const qel::Exception&) {
        // SQLite rolls a transaction back by itself on a full disk or an
        // I/O error; there is nothing left to end then.
    }
}

TelvaStore::Batch TelvaStore::storeEach(size_t count, const std::function<void(size_t)>& write)
{
    Batch batch;
    std::vector<bool> refused(count, false);
    for (;;) {
        batch.stored.clear();
        if (!beginTransaction(Commit::Durable)) {
            batch.failure = "the transaction did not begin";
            return batch;
        }
        bool ended = false;
        for (size_t number = 0; number < count && !ended; ++number) {
            if (refused[number])
                continue;
            try {
                dataBase.query("SAVEPOINT each_write").exec();
            } catch (const qel::Exception& e) {
                // Not the write's fault: the transaction cannot go on.
                rollback();
                batch.stored.clear();
                batch.failure = e.getMessage();
                return batch;
            }
            const std::optional<std::string> refusal = failureOf([&] {
                write(number);
                dataBase.query("RELEASE each_write").exec();
            });
            if (!refusal) {
                batch.stored.push_back(number);
                continue;
            }
            batch.refused.emplace_back(number, *refusal);
            refused[number] = true;
            try {
                dataBase.query("ROLLBACK TO each_write").exec();
                dataBase.query("RELEASE each_write").exec();
            } catch (const qel::Exception&) {
                // The failure ended the transaction, and with it the writes
                // before: they are written again in a new one.
                rollback();
                ended = true;
            }
        }
        if (ended)
            continue;
        if (batch.stored.empty()) {
            rollback();
            return batch;
        }
        batch.failure = commitFailure();
        if (!batch.failure.empty()) {
            rollback();
            batch.stored.clear();
            return batch;
        }
        // Between the commit and the next transaction, which a copy cannot
        // happen inside. A copy that fails leaves the writes committed, in
        // the log; the next commit of settings copies again.
        copyLogIntoFile();
        return batch;
    }
}

void TelvaStore::setOutcomeReporter(Outcome reporter)
{
    fReporter = std::move(reporter);
}

void TelvaStore::report(const std::string& step, const std::string* failure) const noexcept
{
    try {
        if (fReporter)
            fReporter(step, failure);
    } catch (...) {
    }
}

void TelvaStore::checkTableConfig(const TableFailure& failed)
{
    createMissingOrReport(tavCfgDAO, failed);
    createMissingOrReport(notifyCfgDAO, failed);
    createMissingOrReport(mailCfgDAO, failed);
    createMissingOrReport(eventAppDAO, failed);
    createMissingOrReport(dialerCfgDAO, failed);
    createMissingOrReport(shutCfgDAO, failed);
    createMissingOrReport(scheduleDAO, failed);
}

void TelvaStore::checkTableDeviceList(const TableFailure& failed)
{
    createMissingOrReport(deviceListDAO, failed);
}

void TelvaStore::checkTableLog(const TableFailure& failed)
{
    LogDAO* attempted = &hourLogDAO;
    try {
        for (LogDAO* table : {&hourLogDAO, &dayLogDAO, &monthLogDAO, &eventLogDAO}) {
            attempted = table;
            createMissing(*table);
        }
    } catch (const qel::Exception& e) {
        failed(attempted->tableName(), e.getMessage());
    }
}

}  // namespace tarvello
