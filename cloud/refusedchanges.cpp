/*
 * Builds the log lines for refused changes from one count of refusals since the last taken change.
 * The first refusal returns advice naming the running user; later ones return empty. A taken
 * change returns a line with the count, then resets it.
 */
#include "cloud/refusedchanges.h"

#include <pwd.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "qel/appguard.h"
#include "qel/logger.h"

namespace tarvello {

RefusedChanges::RefusedChanges(std::function<std::string()> userName) : fUserName(std::move(userName)) {}

std::string RefusedChanges::refused(const std::string& what)
{
    // The post-increment tests the old count, so only the 0 to 1 step builds a line.
    if (fRefused++ != 0)
        return {};
    // A name from the system's user database, which may be a directory's.
    const std::string user = qel::loggableText(fUserName());
    return "The service refuses this connector's changes (event uploads, commands from the cloud): only an "
           "administrator of its computer (root, or a member of the group tarvello) may change anything, and "
           "nimsvc runs as <" + user + ">. Run it as root, or let that user in: usermod -aG tarvello " + user +
           ". Refused: " + what + ".";
}

std::string RefusedChanges::taken()
{
    if (fRefused == 0)
        return {};
    const std::string line =
        "The service takes this connector's changes again, after " + std::to_string(fRefused) + " refused.";
    fRefused = 0;
    return line;
}

std::string RefusedChanges::runningUserName()
{
    const uid_t uid = geteuid();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may return -1 when it knows no bound; 16384 bytes is used then.
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    // A uid with no entry leaves found null, giving for example "uid 1001".
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "uid " + std::to_string(uid);
}

}  // namespace tarvello
