#pragma once

#include <string>

namespace tarvello::clientlib {

// Where a client handle finds the service: plain http to a host name or IPv4
// address and a port. Only the caller's address gives the host; every URL is
// built from it and a path, so nothing else can change where a request goes.
class ServiceAddress {
public:
    // Reads an address as the client programs write it ("http://localhost:4470";
    // the scheme may be left out, and a missing port is 80). Throws
    // qel::InvalidArgumentException for a null or empty text, https, a host
    // with anything but letters, digits, dots and hyphens, or a port outside
    // 1 to 65535.
    static ServiceAddress parse(const char* text);

    const std::string& host() const { return fHost; }
    unsigned port() const { return fPort; }
    // "http://host:port" followed by the path, which is already encoded.
    std::string url(const std::string& path) const;

private:
    ServiceAddress(std::string host, unsigned port);

    std::string fHost;
    unsigned fPort;
};

}  // namespace tarvello::clientlib
