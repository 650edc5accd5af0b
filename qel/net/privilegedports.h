#pragma once

#include <optional>
#include <string>

namespace qel {

// The source ports of a local connection that only a program allowed to
// bind a privileged port can have: those below the kernel's
// net.ipv4.ip_unprivileged_port_start (for IPv6 too), read in the network
// namespace of the reading thread. A connection from such a port needs no
// look at its owner's socket to be known as such a program's.
//
// The rule cannot be trusted, and is off, where anyone may bind every port
// (a threshold of 0 or 1) or where an ordinary connect may be given a port
// below the threshold (the low end of net.ipv4.ip_local_port_range below
// it), and where either setting cannot be read.
class PrivilegedPorts {
public:
    // The rule from the two settings' texts, as /proc/sys shows them;
    // nothing for a setting that could not be read.
    static PrivilegedPorts fromSettings(const std::optional<std::string>& unprivilegedPortStart,
                                        const std::optional<std::string>& localPortRange);
    // The rule of the calling thread's network namespace.
    static PrivilegedPorts ofThisNamespace();

    // Whether a connection from the port comes from a privileged program;
    // never while the rule is off.
    bool has(unsigned int port) const { return port != 0 && port < fThreshold; }
    bool isOn() const { return fThreshold != 0; }
    // Why the rule is off, for the administrator; empty while it is on.
    const std::string& whyOff() const { return fWhyOff; }

private:
    unsigned int fThreshold = 0;
    std::string fWhyOff;
};

}  // namespace qel
