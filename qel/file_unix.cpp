/*
 * Answers whether a path names something other than a directory, and gives the current working
 * directory with its delimiter added. A missing path gives a plain false, while any other failure
 * of a system call becomes a SystemException carrying the OS message.
 */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/file.h"
#include "qel/system.h"

namespace qel {

char File::getPathDelimiter()
{
    return '/';
}

bool File::fileExists(const char* path)
{
    if (!path || !*path) {
        return false;
    }
    struct stat status;
    if (stat(path, &status) == 0) {
        // Anything that stat finds and that is not a directory counts, so a device or a socket
        // gives true.
        return !S_ISDIR(status.st_mode);
    }
    // errno is saved before the message is built, since the string operations may overwrite it.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
        return false;
    }
    throw SystemException("Error checking if file \"" + std::string(path) + "\" exists: " +
                          System::getOSErrorMessage(error));
}

std::string File::getCurDir()
{
    char buffer[4097];
    if (!getcwd(buffer, sizeof buffer)) {
        const int error = errno;
        throw SystemException("Error getting current directory: " + System::getOSErrorMessage(error));
    }
    return includePathDelimiter(buffer);
}

}  // namespace qel
