// Where the daemons keep their lock files, and which folders may hold them.
#include "daemon/lockfolder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarvello::lockFolderFor;
using tarvello::lockFolderUnfitness;

// For euid 0 the home-based path given is ignored and /run/tarvello is returned. Any other uid
// gets the given folder as it is.
TEST(LockFolder, RootsIsUnderRunAndAnotherUsersIsItsOwn)
{
    EXPECT_EQ(lockFolderFor(0, "/root/.tarvello"), "/run/tarvello");
    EXPECT_EQ(lockFolderFor(1000, "/home/ana/.tarvello"), "/home/ana/.tarvello");
}

// Only the type bits, permission bits and owner are filled in. A folder is fit when it is a
// directory (not a link), is owned by the effective user and is writable by neither group nor
// others. Set-group-id and sticky bits alone change nothing, so 03755 passes, while 01777 fails on
// its write bits.
TEST(LockFolder, OnlyAFolderOfItsOwnUserThatNobodyElseWritesIsFit)
{
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
        uid_t euid;
        const char* reason;  // nullptr: fit
    } cases[] = {
        {"root's 0755 folder", S_IFDIR | 0755, 0, 0, nullptr},
        {"root's 0700 folder", S_IFDIR | 0700, 0, 0, nullptr},
        {"a user's own folder", S_IFDIR | 0750, 1000, 1000, nullptr},
        {"set-group-id, sticky", S_IFDIR | 03755, 0, 0, nullptr},
        {"a link", S_IFLNK | 0777, 0, 0, "it is a link"},
        {"a file", S_IFREG | 0644, 0, 0, "it is not a folder"},
        {"a fifo", S_IFIFO | 0600, 0, 0, "it is not a folder"},
        {"another user's, for root", S_IFDIR | 0755, 65534, 0, "it belongs to user 65534"},
        {"root's, for a user", S_IFDIR | 0755, 0, 1000, "it belongs to user 0"},
        {"shared as /var/lock", S_IFDIR | 01777, 0, 0, "others may write it"},
        {"writable by others", S_IFDIR | 0757, 0, 0, "others may write it"},
        {"writable by its group", S_IFDIR | 0775, 0, 0, "others may write it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        struct stat status {};
        status.st_mode = c.mode;
        status.st_uid = c.owner;
        const std::optional<std::string> reason = lockFolderUnfitness(status, c.euid);
        // value_or folds an empty result (fit) and each reason into one comparison.
        EXPECT_EQ(reason.value_or("fit"), c.reason ? c.reason : "fit");
    }
}

}  // namespace
