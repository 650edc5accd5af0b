#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <optional>
#include <string>

// The service's limit of open descriptors. The usual soft limit (1024) is
// below what the web server's connections alone may hold at once, and a
// descriptor short means a file not opened (the database, the UPS's
// device, a log) or a connection not accepted, the shutdown agent's among
// them. So the service raises its soft limit to the hard one at its start,
// and says so when even that leaves fewer than it may need.
namespace tarvello {

class DescriptorLimit {
public:
    // Descriptors the service keeps for its own files and sockets beside
    // its connections: the database and its log, the devices, the log
    // files, the kernel's socket look, mail.
    static constexpr std::size_t OWN_FILES = 64;

    // Raised to the hard limit: what the soft limit `soft` becomes.
    static rlim_t raised(rlim_t soft, rlim_t hard) { return hard > soft ? hard : soft; }
    // The warning for a limit that leaves fewer than `connections` plus the
    // service's own files; nothing when it leaves enough.
    static std::optional<std::string> shortage(rlim_t limit, std::size_t connections);

    // Raises this process's soft limit to its hard limit; the warning to
    // give, if any (also when the limit cannot be read or set).
    static std::optional<std::string> raiseForConnections(std::size_t connections);
};

}  // namespace tarvello
