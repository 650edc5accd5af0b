#include "haltagent/serviceconnections.h"

#include <dirent.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "qel/appguard.h"
#include "qel/net/computeraddresses.h"
#include "qel/net/sockettable.h"

namespace tarvello {

namespace {

// The kernel's state number of an established connection.
constexpr unsigned int ESTABLISHED = 1;
constexpr const char SOCKET_LINK[] = "socket:[";
// Looks before a service end counts as showing no owner, and the pause
// between two: a tick of the agent is 3 s.
constexpr int LOOKS = 3;
constexpr std::chrono::milliseconds LOOK_AGAIN_AFTER{100};

struct DirectoryCloser {
    void operator()(DIR* folder) const { closedir(folder); }
};

// The inode of a descriptor's link text "socket:[N]"; nothing for any other.
std::optional<unsigned long> socketInode(const std::string& link)
{
    const std::size_t prefix = sizeof(SOCKET_LINK) - 1;
    if (link.compare(0, prefix, SOCKET_LINK) != 0 || link.size() < prefix + 2 || link.back() != ']')
        return std::nullopt;
    const std::string digits = link.substr(prefix, link.size() - prefix - 1);
    if (digits.size() > 19 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::stoul(digits);
}

// An end of the table as a socket address (IPv6, IPv4 kept mapped), which
// the table and the test of "this computer" both read as the same end.
sockaddr_storage addressOf(const qel::SocketTable::End& end)
{
    sockaddr_storage storage{};
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(end.port);
    std::memcpy(v6->sin6_addr.s6_addr, end.address.data(), end.address.size());
    return storage;
}

}  // namespace

ServiceConnections::ServiceConnections(std::string procFolder)
    : ServiceConnections(std::move(procFolder), qel::ComputerAddresses::ofThisComputer())
{
}

ServiceConnections::ServiceConnections(std::string procFolder, const qel::ComputerAddresses& computer)
    : fProcFolder(std::move(procFolder)), fComputer(computer)
{
}

std::optional<std::vector<ServiceConnection>> ServiceConnections::to(std::uint16_t port) const
{
    // The kernel writes its table a buffer at a time while connections come
    // and go, so one read is no snapshot: a service end can slip between two
    // writes, show no owner while it waits to be accepted, or close while
    // the agent's end still reads as established. Such an end is looked at
    // again, shortly after, before it counts as showing no owner.
    for (int look = 1;; ++look) {
        std::optional<std::vector<ServiceConnection>> connections = lookOnce(port);
        const bool settled = !connections || std::none_of(connections->begin(), connections->end(),
                                                          [](const ServiceConnection& connection) {
                                                              return connection.onThisComputer &&
                                                                     !connection.serverOwner;
                                                          });
        if (settled || look == LOOKS)
            return connections;
        std::this_thread::sleep_for(LOOK_AGAIN_AFTER);
    }
}

std::optional<std::vector<ServiceConnection>> ServiceConnections::lookOnce(std::uint16_t port) const
{
    // The descriptors first: a socket opened after the tables were read
    // would not be found in them.
    const std::optional<std::vector<unsigned long>> inodes = socketInodes();
    if (!inodes)
        return std::nullopt;
    const std::optional<qel::SocketTable> table = qel::SocketTable::read(fProcFolder + "/self/net");
    if (!table)
        return std::nullopt;
    std::vector<ServiceConnection> connections;
    for (const unsigned long inode : *inodes) {
        const std::optional<qel::SocketTable::Row> own = table->rowOfInode(inode);
        if (!own || own->state != ESTABLISHED || own->remote.port != port)
            continue;
        const sockaddr_storage service = addressOf(own->remote);
        ServiceConnection connection;
        connection.onThisComputer = fComputer.has(reinterpret_cast<const sockaddr*>(&service));
        if (connection.onThisComputer)
            connection.serverOwner = table->ownerOf(service, addressOf(own->local));
        connections.push_back(connection);
    }
    return connections;
}

std::optional<std::vector<unsigned long>> ServiceConnections::socketInodes() const
{
    const std::string folder = fProcFolder + "/self/fd/";
    const std::unique_ptr<DIR, DirectoryCloser> entries(opendir(folder.c_str()));
    if (!entries)
        return std::nullopt;
    std::vector<unsigned long> inodes;
    while (const dirent* entry = readdir(entries.get())) {
        char link[64];
        const ssize_t length = readlink((folder + entry->d_name).c_str(), link, sizeof(link));
        if (length <= 0 || static_cast<std::size_t>(length) >= sizeof(link))
            continue;
        if (const std::optional<unsigned long> inode = socketInode(std::string(link, static_cast<std::size_t>(length))))
            inodes.push_back(*inode);
    }
    return inodes;
}

}  // namespace tarvello
