/*
 * Takes a daemon's pid lock file without following links. The folder is opened and checked, the
 * file is opened through that folder's descriptor and checked, and then a non-blocking exclusive
 * flock is tried. A failure gives a Refused result with its reason, a lock held elsewhere gives a
 * Held result with the pid read from the file, and a success gives a Taken result whose descriptor
 * writePid later fills with a bare decimal pid, the one form readPid accepts.
 */
#include "daemon/pidlockfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "daemon/lockfolder.h"
#include "qel/appguard.h"
#include "qel/string.h"
#include "qel/system.h"

namespace tarvello {

namespace {

// The folder opened as it is, never through a link; -1 with the reason set
// when it is missing and cannot be made, or is not fit.
int openLockFolder(const std::string& folder, std::string& reason)
{
    const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(folder.c_str(), flags);
    bool made = false;
    // EEXIST is let through: the folder appeared between the open and the mkdir, so the second
    // open handles it.
    if (fd < 0 && errno == ENOENT) {
        made = mkdir(folder.c_str(), 0755) == 0;
        if (!made && errno != EEXIST) {
            reason = "it cannot be made: " + qel::System::getOSErrorMessage();
            return -1;
        }
        fd = open(folder.c_str(), flags);
    }
    struct stat status {};
    if (fd < 0) {
        // Saved before lstat, which may change errno; lstat can then name a link or a foreign
        // folder that the failed open would only report as an error.
        const std::string error = qel::System::getOSErrorMessage();
        const bool seen = lstat(folder.c_str(), &status) == 0;
        const std::optional<std::string> unfit = seen ? lockFolderUnfitness(status, geteuid()) : std::nullopt;
        reason = unfit ? *unfit : "it cannot be opened: " + error;
        return -1;
    }
    // The umask may have taken bits off the folder just made.
    if (made)
        fchmod(fd, 0755);
    // Checked on the open descriptor, so the verdict is about the folder actually held.
    if (fstat(fd, &status) != 0) {
        reason = "it cannot be read: " + qel::System::getOSErrorMessage();
    } else if (const std::optional<std::string> unfit = lockFolderUnfitness(status, geteuid())) {
        reason = *unfit;
    } else {
        return fd;
    }
    close(fd);
    return -1;
}

// The decimal pid the file holds, nothing when it holds anything else.
std::optional<long> readPid(int fd)
{
    char text[24] = {};
    const ssize_t got = pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return std::nullopt;
    long pid = 0;
    for (ssize_t i = 0; i < got; ++i) {
        // Any non-digit fails, a trailing newline included; "1234" gives 1234. The cap stops the
        // multiply before a long could overflow.
        if (text[i] < '0' || text[i] > '9' || pid > 100000000)
            return std::nullopt;
        pid = pid * 10 + (text[i] - '0');
    }
    // "0" and "000" give nothing, as no pid is 0.
    return pid > 0 ? std::optional<long>(pid) : std::nullopt;
}

}  // namespace

PidLockFile PidLockFile::refused(const std::string& path, const std::string& reason)
{
    PidLockFile lock(Result::Refused, path);
    lock.fReason = reason;
    return lock;
}

PidLockFile PidLockFile::take(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name;
    std::string reason;
    const int dir = openLockFolder(folder, reason);
    if (dir < 0)
        return refused(path, "lock folder <" + folder + "> refused: " + reason);

    // openat resolves the name inside the folder that was just checked, so no other folder can be
    // swapped in by path.
    const int fd = openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) {
        const std::string error = qel::System::getOSErrorMessage();
        close(dir);
        return refused(path, "can't open lock file <" + path + ">: " + error);
    }
    close(dir);
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid()) {
        close(fd);
        return refused(path, "can't open lock file <" + path + ">: not a regular file of this user");
    }

    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Kept before readPid and close can change errno.
        const int error = errno;
        PidLockFile lock(Result::Held, path);
        if (error == EWOULDBLOCK)
            lock.fHolder = readPid(fd);
        close(fd);
        if (error != EWOULDBLOCK)
            return refused(path, "can't lock <" + path + ">: " + qel::System::getOSErrorMessage(error));
        return lock;
    }
    PidLockFile lock(Result::Taken, path);
    lock.fFd = fd;
    // Emptied under the lock, so the file holds no pid until writePid.
    [[maybe_unused]] const int emptied = ftruncate(fd, 0);
    return lock;
}

void PidLockFile::writePid(pid_t pid) const
{
    const std::string text = qel::String::intToStr(static_cast<long long>(pid));
    // Truncate then write at offset 0, so no digits from a longer earlier pid remain.
    if (ftruncate(fFd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = pwrite(fFd, text.data(), text.size(), 0);
    }
}

}  // namespace tarvello
