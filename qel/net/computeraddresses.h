#pragma once

#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>

#include "qel/net/interfaceaddresses.h"

namespace qel {

// Whether an address is one of this computer's own. A program on this
// computer that reaches a service through the computer's LAN address
// arrives from that address, so this is the one test of "this computer" for
// a server's connections, its commands and what it tells only this computer.
//
// Decided at each call, from the kernel's view at that moment:
// - a loopback address (127.0.0.0/8, ::1, and those mapped into IPv6) is
//   this computer at once, without asking;
// - an unspecified (0.0.0.0/8, ::), broadcast (255.255.255.255) or
//   multicast address never is: no peer sends from one, and a name that
//   reaches this computer through one is no name of this computer;
// - any other is asked of the kernel (routeIsLocal): an address added to an
//   interface counts from the next call, and one the computer gave up
//   (moved to another computer on the LAN) stops counting at once. Where
//   the kernel's routes cannot be asked (netlink refused), the interfaces'
//   own addresses are (InterfaceAddresses); a family whose list cannot be
//   read either counts as another computer's, and unknownFamilies() says so.
// No name is ever looked up, nothing is kept between calls, and nothing is
// bound to the address. Safe to call from any thread.
class ComputerAddresses {
public:
    // Whether the kernel takes the address (its bytes in network order: 4
    // for IPv4, 16 for IPv6) as one of this computer's.
    using KernelView = std::function<bool(const std::string& address)>;

    explicit ComputerAddresses(KernelView kernel);

    // The process's own, asking the kernel's routes.
    static ComputerAddresses& ofThisComputer();

    bool has(const sockaddr* address) const;
    // An address literal (IPv4 dotted, or IPv6); any other text is not one.
    bool has(const std::string& address) const;

    static bool isLoopback(const sockaddr* address);
    // Empty while this computer's own addresses can be found; otherwise a
    // sentence for the server's start saying which family's cannot, and
    // what that does to its clients. The interfaces' lists are those of
    // this computer unless a test gives others.
    static std::string unknownFamilies(const InterfaceAddresses& interfaces = InterfaceAddresses());
    // The system's host name (gethostname), empty when it has none.
    static std::string hostName();

private:
    bool hasBytes(const std::optional<std::string>& address) const;

    KernelView fKernel;
};

}  // namespace qel
