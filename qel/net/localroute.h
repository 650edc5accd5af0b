#pragma once

#include <optional>
#include <string>

namespace qel {

// Asks the kernel whether it takes an address as one of this computer's
// own: it looks up its route to the address over a routing netlink socket
// (RTM_GETROUTE) and answers yes only for a route of type RTN_LOCAL. That is
// the kernel's view at the moment of the call, in the calling thread's
// network namespace, whatever the interfaces held before: an address added
// to an interface is local at once, one removed is not any longer. Nothing
// is bound to the address, so a system that lets programs bind any address
// (net.ipv4.ip_nonlocal_bind) changes nothing.
//
// `address` holds the address's bytes in network order: 4 for IPv4, 16 for
// IPv6; any other length is not local. A question the kernel does not answer
// (no routing netlink socket can be opened, as in a unit that refuses
// AF_NETLINK, or nothing comes back) gives "not known": the caller finds the
// answer elsewhere (InterfaceAddresses) instead of taking the address for
// another computer's. Each call uses a socket of its own, so it is safe from
// any thread.
std::optional<bool> routeIsLocal(const std::string& address);

}  // namespace qel
