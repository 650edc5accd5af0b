#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "haltagent/serviceowner.h"

namespace qel {
class ComputerAddresses;
}

namespace tarvello {

// The agent's own connections to the service, found without netlink: the
// sockets among its open descriptors ("socket:[inode]" in the process's
// descriptor folder), each one's row in the kernel's TCP tables (IPv4 and
// IPv6) by its inode, and the row of the socket at its other end (the two
// ends swapped), whose user is the owner of the service's end. The client
// library opens and keeps these connections; the agent only reads what the
// kernel shows of them.
//
// The /proc folder is given, so that tests read a folder of their own.
class ServiceConnections {
public:
    explicit ServiceConnections(std::string procFolder = "/proc");
    // With the test of "this computer" a test gives.
    ServiceConnections(std::string procFolder, const qel::ComputerAddresses& computer);

    // The established connections of this process to `port` of any
    // address; nothing when the descriptors or the tables cannot be read.
    std::optional<std::vector<ServiceConnection>> to(std::uint16_t port) const;

private:
    // One read of the descriptors and the tables.
    std::optional<std::vector<ServiceConnection>> lookOnce(std::uint16_t port) const;
    std::optional<std::vector<unsigned long>> socketInodes() const;

    std::string fProcFolder;
    const qel::ComputerAddresses& fComputer;
};

}  // namespace tarvello
