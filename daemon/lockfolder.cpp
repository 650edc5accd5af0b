/*
 * Picks the lock folder by effective user and judges a folder's stat result, giving the first
 * reason it cannot hold a daemon's lock.
 */
#include "daemon/lockfolder.h"

#include "qel/appguard.h"

namespace tarvello {

const char* const ROOT_LOCK_FOLDER = "/run/tarvello";

std::string lockFolderFor(uid_t euid, const std::string& userFolder)
{
    return euid == 0 ? ROOT_LOCK_FOLDER : userFolder;
}

std::optional<std::string> lockFolderUnfitness(const struct stat& status, uid_t euid)
{
    if (S_ISLNK(status.st_mode))
        return "it is a link";
    if (!S_ISDIR(status.st_mode))
        return "it is not a folder";
    if (status.st_uid != euid)
        return "it belongs to user " + std::to_string(status.st_uid);
    // Write bits for group or others fail the check; the owner's own mode bits are not looked at.
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return "others may write it";
    return std::nullopt;
}

}  // namespace tarvello
