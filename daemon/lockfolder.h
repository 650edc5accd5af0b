#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

// Where a daemon keeps its pid lock file, and whether a folder may hold it.
// The folder is one that only the daemon's own user may write: a lock file
// in a folder every user may write (such as /var/lock) is one that any user
// can plant or hold first, and so keep the daemon from starting.
namespace tarvello {

// The folder of a daemon run as root.
extern const char* const ROOT_LOCK_FOLDER;

// The lock folder of a daemon whose effective user is `euid`: the root
// folder for root, else `userFolder` (the user's own folder of this system).
std::string lockFolderFor(uid_t euid, const std::string& userFolder);

// Why the folder described by `status` (as lstat or fstat gives it) cannot
// hold the lock of a daemon run by `euid`: it is a link, not a folder,
// another user's, or writable by its group or others. Nothing when it is fit.
std::optional<std::string> lockFolderUnfitness(const struct stat& status, uid_t euid);

}  // namespace tarvello
