#include "qel/net/connectionquota.h"

#include <netinet/in.h>

#include <cstring>

#include "qel/appguard.h"

namespace qel {

namespace {

// The peer's address as raw bytes, a key for counting; empty for a peer of
// another family (or none), which is then counted under one shared key.
std::string addressKey(const sockaddr* peer)
{
    if (peer && peer->sa_family == AF_INET) {
        const auto& address = reinterpret_cast<const sockaddr_in*>(peer)->sin_addr;
        return std::string(reinterpret_cast<const char*>(&address), sizeof(address));
    }
    if (peer && peer->sa_family == AF_INET6) {
        const auto& address = reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr;
        return std::string(reinterpret_cast<const char*>(&address), sizeof(address));
    }
    return std::string();
}

bool isLoopbackV4(const in_addr& address) { return (ntohl(address.s_addr) >> 24) == 127; }

}  // namespace

ConnectionQuota::ConnectionQuota(unsigned int remoteShare, unsigned int perRemoteAddress)
    : fRemoteShare(remoteShare), fPerRemoteAddress(perRemoteAddress)
{
}

bool ConnectionQuota::isLoopback(const sockaddr* peer)
{
    if (peer && peer->sa_family == AF_INET)
        return isLoopbackV4(reinterpret_cast<const sockaddr_in*>(peer)->sin_addr);
    if (peer && peer->sa_family == AF_INET6) {
        const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(peer)->sin6_addr;
        if (IN6_IS_ADDR_LOOPBACK(&address))
            return true;
        if (IN6_IS_ADDR_V4MAPPED(&address)) {
            in_addr mapped;
            std::memcpy(&mapped, address.s6_addr + 12, sizeof(mapped));
            return isLoopbackV4(mapped);
        }
    }
    return false;
}

bool ConnectionQuota::admits(const sockaddr* peer) const
{
    if (isLoopback(peer))
        return true;
    if (fRemote >= fRemoteShare)
        return false;
    const auto held = fPerAddress.find(addressKey(peer));
    return held == fPerAddress.end() || held->second < fPerRemoteAddress;
}

std::optional<std::string> ConnectionQuota::opened(const sockaddr* peer)
{
    if (isLoopback(peer))
        return std::nullopt;
    std::string key = addressKey(peer);
    ++fPerAddress[key];
    ++fRemote;
    return key;
}

void ConnectionQuota::closed(const std::optional<std::string>& key)
{
    if (!key)
        return;
    const auto held = fPerAddress.find(*key);
    if (held == fPerAddress.end())
        return;
    if (--held->second == 0)
        fPerAddress.erase(held);
    --fRemote;
}

}  // namespace qel
