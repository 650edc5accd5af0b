/*
 * Decides once per process which privileged source ports its connections bind to. It goes by the
 * effective uid, the CapEff mask in /proc/self/status and the kernel's unprivileged-port
 * threshold. The range stays fixed after construction. Only the atomic flag changes, and the first
 * refused bind clears it for good.
 */
#include "platform/client/privilegedports.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>

namespace tarvello::clientlib {

namespace {

constexpr const char* THRESHOLD_FILE = "/proc/sys/net/ipv4/ip_unprivileged_port_start";
constexpr int CAP_NET_BIND_SERVICE_BIT = 10;  // linux/capability.h

// Whether this process holds CAP_NET_BIND_SERVICE in its effective set, as
// the kernel shows it; an unreadable status counts as not.
bool holdsBindCapability()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0)
            continue;
        // Skips the seven characters of "CapEff:"; the rest is the mask in hex, and the stream
        // skips its leading blanks.
        std::istringstream mask(line.substr(7));
        std::uint64_t bits = 0;
        if (!(mask >> std::hex >> bits))
            return false;
        return (bits >> CAP_NET_BIND_SERVICE_BIT) & 1u;
    }
    return false;
}

std::optional<long> readThreshold()
{
    std::ifstream file(THRESHOLD_FILE);
    std::stringstream text;
    // A file that cannot be read leaves the text empty, which parseThreshold turns into none.
    text << file.rdbuf();
    return PrivilegedPorts::parseThreshold(text.str());
}

}  // namespace

std::optional<long> PrivilegedPorts::parseThreshold(const std::string& text)
{
    std::istringstream in(text);
    long threshold = -1;
    // Only the leading number counts, so a trailing newline is ignored; it must lie within 0 to
    // 65535.
    if (!(in >> threshold) || threshold < 0 || threshold > 65535)
        return std::nullopt;
    return threshold;
}

std::optional<PrivilegedPorts::Range> PrivilegedPorts::rangeBelow(long threshold, bool mayBind)
{
    // Threshold 1024 gives 600-630, 31 ports; 615 gives 600-614, 15 ports; 600 or below leaves
    // none.
    const long last = std::min(LAST_PORT, threshold - 1);
    if (!mayBind || last < FIRST_PORT)
        return std::nullopt;
    return Range{FIRST_PORT, last - FIRST_PORT + 1};
}

PrivilegedPorts& PrivilegedPorts::ofThisProcess()
{
    static PrivilegedPorts ports([] {
        const bool mayBind = geteuid() == 0 || holdsBindCapability();
        // Unprivileged callers read nothing more.
        if (!mayBind)
            return std::optional<Range>();
        const std::optional<long> threshold = readThreshold();
        return threshold ? rangeBelow(*threshold, true) : std::nullopt;
    }());
    return ports;
}

std::optional<PrivilegedPorts::Range> PrivilegedPorts::range() const
{
    // Once refused, no range is handed out, though text() still shows it.
    if (!fAllowed.load(std::memory_order_relaxed))
        return std::nullopt;
    return fRange;
}

std::string PrivilegedPorts::text() const
{
    if (!fRange)
        return "(none)";
    return std::to_string(fRange->first) + "-" + std::to_string(fRange->first + fRange->count - 1);
}

bool PrivilegedPorts::refused()
{
    // Only the caller that finds the flag still set gets true.
    return fAllowed.exchange(false);
}

}  // namespace tarvello::clientlib
