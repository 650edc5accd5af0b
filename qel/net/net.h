#pragma once

#include <string>

#include "qel/object.h"

namespace qel {

// The computer's own address and host name, and host name lookup. Failures
// throw, their messages ending with the system's error text.
class Net : public Object {
public:
    Net();
    ~Net() override;

    // The system's text for the current error number.
    static std::string getNetError();
    // A UDP socket aimed at an outside address, so that the system picks the
    // local address of the default route; nothing is sent. The caller closes it.
    static int createDummySocket();
    // The name of the socket's local address (a numeric answer does not count).
    static std::string getHostName(int socket);
    // The socket's local IPv4 address, dotted.
    static std::string getIp(int socket);
    // The first IPv4 address the resolver gives for the name, dotted.
    static std::string getIpByHost(const std::string& host);
    // The host name of the default route's local address.
    static std::string getHostName();
    // getIpByHost() for a host; without one, the default route's local address.
    static std::string getIp(const char* host);
    static std::string getIp(const std::string& host);
};

}  // namespace qel
