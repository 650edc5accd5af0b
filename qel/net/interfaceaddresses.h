#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qel {

// This computer's interface addresses as the kernel lists them without
// netlink, for a process that may not open a routing netlink socket (a unit
// that restricts its address families to AF_INET, AF_INET6 and AF_UNIX):
// the IPv4 ones from SIOCGIFCONF on an AF_INET socket, the IPv6 ones from
// `if_inet6` in the kernel's network folder (/proc/net). Read afresh at each
// call, so an address added or removed counts at once. Each address is its
// bytes in network order: 4 for IPv4, 16 for IPv6.
//
// A list that cannot be read is "not known" (empty optional), never an empty
// list, so that no caller takes an unreadable list for a computer without
// addresses; a kernel without IPv6 has none.
class InterfaceAddresses {
public:
    explicit InterfaceAddresses(std::string netFolder = "/proc/net");

    std::optional<std::vector<std::string>> ipv4() const;
    std::optional<std::vector<std::string>> ipv6() const;
    // Whether the address is one of its family's list; not known when that
    // list cannot be read. Any length but 4 or 16 is no address of them.
    std::optional<bool> has(const std::string& address) const;

    // The addresses of an `if_inet6` text: each line starts with 32 hex
    // digits; a line that does not is passed over.
    static std::vector<std::string> fromIfInet6(const std::string& text);

private:
    std::string fNetFolder;
};

}  // namespace qel
