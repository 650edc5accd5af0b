/*
 * Judges whether peer address text is loopback by parsing it with inet_pton, as IPv4 first and
 * then as IPv6.
 */
#include "service/peeraddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "qel/appguard.h"

namespace tarvello {

namespace {

constexpr unsigned int IPV4_LOOPBACK_NET = 127;

}  // namespace

bool isLoopbackAddress(const std::string& address)
{
    in_addr v4{};
    if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
        return ntohl(v4.s_addr) >> 24 == IPV4_LOOPBACK_NET;
    in6_addr v6{};
    if (inet_pton(AF_INET6, address.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == IPV4_LOOPBACK_NET;
}

}  // namespace tarvello
