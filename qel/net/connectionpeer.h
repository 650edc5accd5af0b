#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <tuple>

namespace qel {

// Who a connection comes from, as a server decides it when it accepts the
// connection: this computer (under any of its addresses) or another one,
// and the group whose connections share places with it. Another computer's
// group is its address; on this computer every program can use any
// loopback address, so there the group is the user that owns the client's
// socket, as the kernel shows it (see OwnerLookout), apart from connections
// from a privileged port (see PrivilegedPorts), which only a program
// allowed to bind one can have: the shutdown agent's group.
struct ConnectionPeer {
    static constexpr const char* NOT_SHOWN = "user not shown";

    bool thisComputer = false;
    // The address's text for another computer; for this computer
    // "user <uid>", or "user not shown" when the kernel did not tell.
    std::string group;
    // The user owning the client's socket of a connection of this computer,
    // as the kernel showed it; nothing for another computer, for a
    // privileged port whose owner was not looked at, and for an owner not
    // shown. Never a guess: what a connection may do is decided by it.
    std::optional<uid_t> owner;

    static ConnectionPeer otherComputer(std::string address) { return {false, std::move(address), std::nullopt}; }
    // Connections whose owner is not shown form one group of their own,
    // never counted with root's.
    static ConnectionPeer ofUser(std::optional<uid_t> owner)
    {
        return {true, owner ? "user " + std::to_string(*owner) : std::string(NOT_SHOWN), owner};
    }
    // The group of this computer's connections whose owner was not shown:
    // many users, never one.
    bool ownerNotShown() const { return thisComputer && group == NOT_SHOWN; }
    // Whoever may bind a privileged port, root's other programs apart: no
    // look at the owner is needed, and none of them crowds the agent out.
    // The port says only that the program may bind it (root, or a program
    // with CAP_NET_BIND_SERVICE), not whose it is: no owner.
    static ConnectionPeer ofPrivilegedPort() { return {true, "privileged port", std::nullopt}; }

    // Peers compare by their quota group.
    bool operator<(const ConnectionPeer& other) const
    {
        return std::tie(thisComputer, group) < std::tie(other.thisComputer, other.group);
    }
    bool operator==(const ConnectionPeer& other) const
    {
        return thisComputer == other.thisComputer && group == other.group;
    }
};

}  // namespace qel
