/*
 * Finds this computer's IPv4 address and host name, and resolves host names to IPv4 addresses. The
 * computer's own address comes from a UDP socket connected to an outside address, so the system
 * picks the default route's local address; getsockname reads it back, and getnameinfo names it. A
 * failed call throws a SystemException whose message names the call and ends with the system's or
 * resolver's error text. withProbeSocket closes the probe socket whether the lookup returns or
 * throws.
 */
#include "qel/net/net.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/system.h"

namespace qel {

namespace {

// A documentation address: only the route to it is looked up.
constexpr const char* ROUTE_PROBE_ADDRESS = "192.0.2.1";
// Connecting a UDP socket only fixes its route and local address, so nothing is sent to this port.
constexpr int ROUTE_PROBE_PORT = 53;

[[noreturn]] void throwCallError(const char* call, const std::string& text)
{
    throw SystemException(std::string("Error calling ") + call + "(): " + text, -305);
}

// EAI_SYSTEM means the cause is in errno, so the system's text is used; other codes have the
// resolver's own text.
std::string resolverError(int code) { return code == EAI_SYSTEM ? Net::getNetError() : gai_strerror(code); }

void requireSocket(int socket)
{
    if (socket < 0)
        throw InvalidArgumentException("Error: Invalid sock argument.", -202);
}

sockaddr_in localAddress(int socket)
{
    requireSocket(socket);
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    // length goes in as the buffer's size and comes back as the address's size.
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throwCallError("getsockname", Net::getNetError());
    return address;
}

// Runs a lookup on a route probe socket and closes it, also when the lookup throws.
template <typename Lookup>
std::string withProbeSocket(Lookup lookup)
{
    int socket = Net::createDummySocket();
    try {
        std::string result = lookup(socket);
        close(socket);
        return result;
    } catch (...) {
        close(socket);
        throw;
    }
}

}  // namespace

Net::Net() = default;
Net::~Net() = default;

std::string Net::getNetError() { return System::getOSErrorMessage(); }

int Net::createDummySocket()
{
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throwCallError("socket", getNetError());
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(ROUTE_PROBE_PORT);
    inet_pton(AF_INET, ROUTE_PROBE_ADDRESS, &target.sin_addr);
    if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) != 0) {
        // The text is read before close(), which could change errno.
        std::string text = getNetError();
        close(fd);
        throwCallError("connect", text);
    }
    return fd;
}

std::string Net::getHostName(int socket)
{
    sockaddr_in address = localAddress(socket);
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes the lookup fail when the address has no name, rather than give the numeric
    // form.
    int result = getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof(address), name, sizeof(name), nullptr, 0,
                             NI_NAMEREQD);
    if (result != 0)
        throwCallError("getnameinfo", resolverError(result));
    return name;
}

std::string Net::getIp(int socket)
{
    sockaddr_in address = localAddress(socket);
    char text[INET_ADDRSTRLEN];
    if (!inet_ntop(AF_INET, &address.sin_addr, text, sizeof(text)))
        throwCallError("inet_ntop", getNetError());
    return text;
}

std::string Net::getIpByHost(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    int result = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // The message keeps the name callers know this lookup by.
    if (result != 0)
        throwCallError("gethostbyname", resolverError(result));
    char text[INET_ADDRSTRLEN];
    // With AF_INET hints, every result is IPv4, so the first one is read as sockaddr_in.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof(text));
    freeaddrinfo(found);
    return text;
}

std::string Net::getHostName()
{
    return withProbeSocket([](int socket) { return getHostName(socket); });
}

std::string Net::getIp(const char* host)
{
    // A null or empty host falls through to the default route's local address.
    if (host && *host)
        return getIpByHost(host);
    return withProbeSocket([](int socket) { return getIp(socket); });
}

std::string Net::getIp(const std::string& host) { return getIp(host.c_str()); }

}  // namespace qel
