#pragma once

#include <atomic>
#include <optional>
#include <string>

namespace tarvello::clientlib {

// The source ports below the kernel's unprivileged-port threshold
// (net.ipv4.ip_unprivileged_port_start) that this process's connections to
// the service come from when it may bind them. Only a process allowed to
// bind such a port can hold one, so the service knows such a connection for
// a privileged program's (the shutdown agent's above all) without asking the
// kernel who owns it, and counts it in a group of its own. A process that
// may not (neither effective uid 0 nor CAP_NET_BIND_SERVICE) never tries.
//
// The range keeps clear of the ports others rely on below the threshold:
// the well-known services below 600, CUPS at 631 and the listeners above it,
// and the kernel NFS client's 665-1023. glibc's bindresvport() draws from
// 600-1023 and passes over a busy port, as libcurl does here. A port is out
// of use while a connection from it is open, and no longer: the transport
// closes these connections with a reset, which leaves nothing in TIME_WAIT.
// A client needs about as many as it keeps open at once (the shutdown agent
// three with one UPS), so 31 ports leave room for several clients at once.
class PrivilegedPorts {
public:
    static constexpr long FIRST_PORT = 600;
    static constexpr long LAST_PORT = 630;

    struct Range {
        long first;
        long count;
    };

    // This process's: the threshold read and the privilege decided at first
    // use, once.
    static PrivilegedPorts& ofThisProcess();

    // Ports from `range`, or none; for a caller that decided itself.
    explicit PrivilegedPorts(std::optional<Range> range) : fRange(range), fAllowed(range.has_value()) {}
    PrivilegedPorts(const PrivilegedPorts&) = delete;
    PrivilegedPorts& operator=(const PrivilegedPorts&) = delete;

    // The ports to bind a new connection to, none when not to try.
    std::optional<Range> range() const;
    // The kernel refused a bind for lack of privilege (a security module's
    // rule the capability check cannot see): never tried again. True the
    // first time, so that the caller says so once.
    bool refused();

    // The ports for the log ("600-630"), whether tried now or not.
    std::string text() const;

    // The range below `threshold` (the kernel's first unprivileged port),
    // none when the process `mayBind` not or the threshold leaves no room.
    static std::optional<Range> rangeBelow(long threshold, bool mayBind);
    // The threshold in /proc/sys text; none when unreadable.
    static std::optional<long> parseThreshold(const std::string& text);

private:
    const std::optional<Range> fRange;
    std::atomic<bool> fAllowed;
};

}  // namespace tarvello::clientlib
