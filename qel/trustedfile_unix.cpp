/*
 * Opens the file once without following a final link and without blocking, then checks type, owner
 * and permissions on that descriptor with fstat before reading it, so the checks and the read
 * concern the same file. Both public functions share readChecked; the private variant also refuses
 * files that group or others may read.
 */
#include "qel/trustedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/filedescriptor.h"
#include "qel/system.h"

namespace qel {

namespace {

std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

// Why another user could have written a regular file; empty when nobody could.
std::string writableByOthers(const struct stat& info)
{
    // Ownership is judged against the effective user id, and files owned by root are accepted on
    // ownership.
    if (info.st_uid != ::geteuid() && info.st_uid != 0)
        return "belongs to another user";
    if (info.st_mode & (S_IWGRP | S_IWOTH))
        return "is writable by group or others";
    return {};
}

std::string readableByOthers(const struct stat& info)
{
    if (info.st_mode & (S_IRGRP | S_IROTH))
        return "is readable by group or others";
    return {};
}

enum class Audience { Anyone, OwnerOnly };

std::string readChecked(const std::string& path, long maxSize, Audience audience)
{
    // O_NOFOLLOW makes a link at the last path component fail with ELOOP, reported below as a
    // symbolic link; O_NONBLOCK keeps open() from waiting for a writer on a FIFO.
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.get() < 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            throw FileNotFoundException(quoted(path) + ": " + System::getOSErrorMessage(error));
        if (error == ELOOP)
            throw OpenFileException(quoted(path) + " is a symbolic link");
        throw OpenFileException(quoted(path) + ": " + System::getOSErrorMessage(error));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        throw ReadFileException(quoted(path) + ": " + System::getOSErrorMessage());
    if (!S_ISREG(info.st_mode))
        throw ReadFileException(quoted(path) + " is not a regular file");
    std::string distrust = writableByOthers(info);
    if (distrust.empty() && audience == Audience::OwnerOnly)
        distrust = readableByOthers(info);
    if (!distrust.empty())
        throw NoPermissionException(quoted(path) + " " + distrust);
    // The status size is checked first, and the loop checks again as it reads, since the file may
    // have grown after fstat.
    if (info.st_size > maxSize)
        throw DataFormatException(quoted(path) + " is larger than " + std::to_string(maxSize) + " bytes");

    // Read to the end, however the size changed since the status was taken,
    // but never beyond the limit.
    std::string content;
    char buffer[16384];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ReadFileException(quoted(path) + ": " + System::getOSErrorMessage());
        if (got == 0)
            return content;
        content.append(buffer, static_cast<size_t>(got));
        // With maxSize 1,048,576, a file grown to 1,048,577 bytes throws once the appended chunk
        // passes the limit.
        if (static_cast<long>(content.size()) > maxSize)
            throw DataFormatException(quoted(path) + " is larger than " + std::to_string(maxSize) + " bytes");
    }
}

}  // namespace

std::string TrustedFile::read(const std::string& path, long maxSize)
{
    return readChecked(path, maxSize, Audience::Anyone);
}

std::string TrustedFile::readPrivate(const std::string& path, long maxSize)
{
    return readChecked(path, maxSize, Audience::OwnerOnly);
}

}  // namespace qel
