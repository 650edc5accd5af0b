#include "qel/net/connectionhandover.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <utility>

namespace qel {

std::string addressText(const sockaddr* peer)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (peer && peer->sa_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, text, sizeof(text));
    else if (peer && peer->sa_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr, text, sizeof(text));
    return text;
}

bool ConnectionHandover::hasRoom()
{
    std::lock_guard<std::mutex> guard(fLock);
    fRoomAwaited = fullLocked();
    return !fRoomAwaited;
}

void ConnectionHandover::handing(int socket, Handed handed)
{
    std::lock_guard<std::mutex> guard(fLock);
    fHanded.insert_or_assign(socket, std::move(handed));
}

void ConnectionHandover::notTaken(int socket)
{
    std::lock_guard<std::mutex> guard(fLock);
    fHanded.erase(socket);
}

std::optional<ConnectionPeer> ConnectionHandover::started(int socket, const std::string& address)
{
    std::lock_guard<std::mutex> guard(fLock);
    ++fServed;
    const auto found = fHanded.find(socket);
    if (found == fHanded.end())
        return std::nullopt;
    std::optional<ConnectionPeer> peer;
    if (found->second.address == address)
        peer = std::move(found->second.peer);
    fHanded.erase(found);
    return peer;
}

bool ConnectionHandover::closed()
{
    std::lock_guard<std::mutex> guard(fLock);
    if (fServed > 0)
        --fServed;
    const bool wake = fRoomAwaited && !fullLocked();
    if (wake)
        fRoomAwaited = false;
    return wake;
}

}  // namespace qel
