#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/db/devicelistdao.h"
#include "engine/db/devicesettingsdao.h"
#include "engine/db/logdao.h"
#include "engine/db/settingsdao.h"
#include "engine/db/sqldatabase.h"
#include "engine/heldfile.h"
#include "qel/exception.h"

namespace tarvello {

// The engine's database "telva.db": its one connection and an access object
// for each of its twelve tables. The connection belongs to the thread that
// made it; the engine makes it on the thread that uses it and closes it
// before another thread takes over.
class TelvaStore {
public:
    // Reports a table that could not be created, and why.
    using TableFailure = std::function<void(const std::string& table, const std::string& message)>;

    explicit TelvaStore(qel::SqlLocking locking = qel::SqlLocking::Exclusive);
    TelvaStore(const TelvaStore&) = delete;
    TelvaStore& operator=(const TelvaStore&) = delete;

    // Hears how a call with nothing left to undo went, such as a commit: the
    // step, and why it failed (null when it worked).
    using Outcome = std::function<void(const std::string& step, const std::string* failure)>;

    // Whether opening waits a moment for another program that holds the
    // file locked.
    enum class LockWait { Second, None };
    // Connects to and opens the SQLite file; failures throw. A link or any
    // other kind than a plain file is refused, never followed. Once open,
    // a statement waits up to a second for another program's lock.
    void open(const std::string& path, LockWait wait = LockWait::Second);
    // Why the open file cannot be trusted: SQLite's integrity check finds it
    // damaged, or cannot read it. Empty when it passes. A database that
    // another program holds locked throws instead: it is not damaged.
    std::string integrityProblem();
    // Whether the path no longer names the file that is open: it was removed,
    // or another file took its place. False while closed, and while the path
    // cannot be looked at.
    bool fileReplaced() const;
    // Whether the last open found another file at the path than the one the
    // open before it had: the file was removed or replaced while closed, and
    // the one opened may be new and empty. False when nothing was opened
    // since the start of the store or the last forgetFile().
    bool openedAnotherFile() const;
    // Lets go of the file opened last, so that the next open compares with
    // none: what a start finds is the engine's file from then on.
    void forgetFile() noexcept;
    // The same for the write-ahead log beside it ("-wal"): the path no
    // longer names the log the connection writes to. Its commits are still
    // in the log the connection holds, and nowhere else until they are
    // copied into the file.
    bool logReplaced() const;
    // Copies every commit of the log into the file, outside a transaction;
    // false when it could not copy them all. The outcome goes to the
    // reporter.
    bool copyLogIntoFile() noexcept;
    // Never fail: a failure has nothing left to undo. The outcomes of the
    // transaction calls go to the reporter, when one is set.
    void close() noexcept;
    // When a commit is on the disk. Every commit is complete for the other
    // programs that read the database and survives a crash of this process.
    // A relaxed one reaches the disk when the log is next copied into the
    // file (every 128 pages), with the next durable commit, or when the last
    // connection closes; a durable one waits until the disk has it and every
    // commit before it.
    enum class Commit { Relaxed, Durable };
    // Begins a transaction whose commit is of the given kind; false when it
    // did not begin.
    bool beginTransaction(Commit commit = Commit::Relaxed) noexcept;
    // False when the transaction was not committed. A commit of a
    // transaction that changed nothing writes nothing, so its success says
    // nothing of the disk and is not reported.
    bool commit() noexcept;
    // Ends a transaction that failed, whether or not SQLite ended it already.
    void rollback() noexcept;
    void setOutcomeReporter(Outcome reporter);
    // Whether a failure only says that another connection holds the
    // database locked for now.
    static bool isLocked(const qel::Exception& failure);

    // What storeEach() stored, by the writes' numbers, and what the database
    // refused, with its reason.
    struct Batch {
        std::vector<size_t> stored;
        std::vector<std::pair<size_t, std::string>> refused;
        // Why none was stored although not all were refused: the transaction
        // did not begin or commit. Empty otherwise.
        std::string failure;
    };
    // Writes 0 to count - 1 in one durable transaction, each in a savepoint
    // of its own, so that a write the database refuses is undone alone and
    // the others are committed. A refusal that ends the whole transaction by
    // itself (a trigger's RAISE(ROLLBACK), SQLite's own rollback on a full
    // disk or an I/O error) begins it again without that write. When every
    // write is refused nothing is committed, and the disk is spared its
    // sync. After the commit the log is copied into the file, so that the
    // writes outlive the loss of the log. Leaves no transaction open.
    Batch storeEach(size_t count, const std::function<void(size_t)>& write);

    // Create what is missing. Each settings table is tried on its own; the
    // four log tables as one step, which ends at the first failure.
    void checkTableConfig(const TableFailure& failed);
    void checkTableDeviceList(const TableFailure& failed);
    void checkTableLog(const TableFailure& failed);

    qel::SqlDataBase dataBase;
    TavCfgDAO tavCfgDAO;
    NotifyCfgDAO notifyCfgDAO;
    MailCfgDAO mailCfgDAO;
    EventAppDAO eventAppDAO;
    DialerCfgDAO dialerCfgDAO;
    ShutCfgDAO shutCfgDAO;
    ScheduleDAO scheduleDAO;
    DeviceListDAO deviceListDAO;
    LogDAO hourLogDAO;
    LogDAO dayLogDAO;
    LogDAO monthLogDAO;
    LogDAO eventLogDAO;

private:
    using FileId = HeldFile::Identity;

    void report(const std::string& step, const std::string* failure) const noexcept;
    // Why the transaction was not committed; empty when it was.
    std::string commitFailure() noexcept;
    // The rows the connection has changed since it was opened; none when it
    // cannot tell.
    std::optional<long long> totalChanges() const noexcept;
    // Whether `path` no longer names the file `opened`.
    static bool replaced(const std::string& path, const std::optional<FileId>& opened);

    Outcome fReporter;
    // The file opened last, held also while closed.
    HeldFile fLastFile;
    bool fOpenedAnotherFile = false;
    // The device and inode of the open file, and of its log.
    std::optional<FileId> fOpenFile;
    std::optional<FileId> fOpenLog;
    // totalChanges() when the transaction began.
    std::optional<long long> fChangesAtBegin;
    // The kind the connection's commits have now; none while closed.
    std::optional<Commit> fCommitKind;
};

}  // namespace tarvello
