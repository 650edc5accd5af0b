/*
 * Raises this process's soft limit of open descriptors to its hard limit and reports what is still
 * short as an optional warning. raiseForConnections reads both limits, asks raised for the new
 * soft value, and sets it only when it differs. It then passes the soft limit in force to
 * shortage, which compares it with the connections plus OWN_FILES.
 */
#include "service/descriptorlimit.h"

#include "qel/appguard.h"
#include "qel/system.h"

namespace tarvello {

std::optional<std::string> DescriptorLimit::shortage(rlim_t limit, std::size_t connections)
{
    // With 1024 connections, needed is 1088, so a limit of 1024 warns while 4096 or RLIM_INFINITY
    // does not.
    const std::size_t needed = connections + OWN_FILES;
    if (limit == RLIM_INFINITY || limit >= needed)
        return std::nullopt;
    return "The limit of open files is " + std::to_string(limit) + ", fewer than the " + std::to_string(needed) +
           " the service may need (" + std::to_string(connections) + " for its connections, " +
           std::to_string(OWN_FILES) +
           " for its own files): under a flood of connections it may fail to open a file or to accept a "
           "connection, the shutdown agent's too. Raise the hard limit (LimitNOFILE= of a unit) to " +
           std::to_string(needed) + " or more.";
}

std::optional<std::string> DescriptorLimit::raiseForConnections(std::size_t connections)
{
    rlimit files{};
    if (getrlimit(RLIMIT_NOFILE, &files) != 0)
        return "The limit of open files cannot be read: " + qel::System::getOSErrorMessage();
    const rlim_t wanted = raised(files.rlim_cur, files.rlim_max);
    // When the hard limit is not above the soft one, setrlimit is skipped and only the shortage
    // check remains.
    if (wanted != files.rlim_cur) {
        rlimit raisedFiles = files;
        raisedFiles.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &raisedFiles) != 0) {
            const std::string error = qel::System::getOSErrorMessage();
            // The old soft limit stays in force, so the warning judges that one and adds
            // shortage's text only when it also falls short.
            const std::optional<std::string> kept = shortage(files.rlim_cur, connections);
            return "The limit of open files stays " + std::to_string(files.rlim_cur) + ": " + error +
                   (kept ? ". " + *kept : "");
        }
        files = raisedFiles;
    }
    return shortage(files.rlim_cur, connections);
}

}  // namespace tarvello
