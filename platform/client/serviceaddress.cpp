/*
 * Reads a service address text into a host and a port, keeping it only when it is plain http to a
 * host of letters, digits, dots and hyphens with a port from 1 to 65535. url() then joins that
 * host and port with an already encoded path.
 */
#include "platform/client/serviceaddress.h"

#include "model/telvaconfig.h"
#include "qel/exception.h"

namespace tarvello::clientlib {

namespace {

constexpr unsigned LARGEST_PORT = 65535;

// Without ':', '/' or '@' in the host, it cannot add a port, user or path of its own to the URLs
// built by url().
bool isHostCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
}

}  // namespace

ServiceAddress::ServiceAddress(std::string host, unsigned port) : fHost(std::move(host)), fPort(port) {}

ServiceAddress ServiceAddress::parse(const char* text)
{
    if (!text || !*text)
        throw qel::InvalidArgumentException("No service address given");
    // The system's own reading of a service address, as the client programs
    // wrote it from their configuration.
    const Url address(text);
    // An https address is refused rather than reached over http.
    if (address.ssl)
        throw qel::InvalidArgumentException("The service is reached over plain http only: " + std::string(text));
    if (address.host.empty())
        throw qel::InvalidArgumentException("No host in the service address: " + std::string(text));
    for (const char c : address.host) {
        if (!isHostCharacter(c))
            throw qel::InvalidArgumentException("Not a host name or IPv4 address: " + address.host);
    }
    // This also catches a port of 0.
    if (address.port == 0 || address.port > LARGEST_PORT)
        throw qel::InvalidArgumentException("Not a TCP port: " + std::to_string(address.port));
    return ServiceAddress(address.host, address.port);
}

std::string ServiceAddress::url(const std::string& path) const
{
    // Host and port are joined unchanged.
    return "http://" + fHost + ":" + std::to_string(fPort) + path;
}

}  // namespace tarvello::clientlib
