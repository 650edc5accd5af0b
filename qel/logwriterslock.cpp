#include "qel/logwriterslock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "qel/appguard.h"

namespace qel {

namespace {

// While another process holds the lock it is asked this often until the bound.
constexpr std::chrono::milliseconds RETRY_EVERY{2};

}  // namespace

class LogWritersLock::Folder {
public:
    // Takes this thread's turn by the deadline, trying at least once.
    bool takeTurn(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> guard(fLock);
        if (!fFreed.wait_until(guard, deadline, [this] { return !fTaken; }))
            return false;
        fTaken = true;
        return true;
    }

    void giveTurn()
    {
        {
            const std::lock_guard<std::mutex> guard(fLock);
            fTaken = false;
        }
        fFreed.notify_one();
    }

    // The lock was last found held past the bound: the next lines do not wait.
    std::atomic<bool> foundHeld{false};

private:
    std::mutex fLock;
    std::condition_variable fFreed;
    bool fTaken = false;
};

namespace {

// The folders this library writes logs in: a handful, kept while the library
// is loaded. Built before and destroyed after every other static object of
// the library (as the loggers' registry), so that static constructors and
// destructors can log.
class Folders {
public:
    LogWritersLock::Folder& of(const std::string& directory)
    {
        const std::lock_guard<std::mutex> guard(fLock);
        std::unique_ptr<LogWritersLock::Folder>& folder = fEntries[directory];
        if (!folder)
            folder = std::make_unique<LogWritersLock::Folder>();
        return *folder;
    }

private:
    std::mutex fLock;
    std::map<std::string, std::unique_ptr<LogWritersLock::Folder>> fEntries;
};

Folders folders __attribute__((init_priority(101)));

}  // namespace

LogWritersLock::LogWritersLock(const std::string& directory)
{
    Folder& folder = folders.of(directory);
    const auto deadline = std::chrono::steady_clock::now() + (folder.foundHeld ? std::chrono::milliseconds(0) : WAIT);
    if (!folder.takeTurn(deadline)) {
        folder.foundHeld = true;
        return;
    }
    const int fd = openFile(directory + "/" + FILE_NAME);
    if (fd < 0) {
        // No lock to wait for: this user cannot have one here.
        folder.giveTurn();
        return;
    }
    if (!lockBy(fd, deadline)) {
        ::close(fd);
        folder.giveTurn();
        folder.foundHeld = true;
        return;
    }
    fTurn = &folder;
    fFd = fd;
    folder.foundHeld = false;
}

LogWritersLock::~LogWritersLock()
{
    if (fFd < 0)
        return;
    // Closing the only descriptor of the file's description lets the lock go.
    ::close(fFd);
    fTurn->giveTurn();
}

int LogWritersLock::openFile(const std::string& path)
{
    // Never blocking on what is not a plain file (a FIFO put in its place).
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    struct stat status;
    // Another user's file, or one others may open, is a lock they can hold.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool LogWritersLock::lockBy(int fd, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, RETRY_EVERY));
    }
}

}  // namespace qel
