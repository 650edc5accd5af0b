#pragma once

#include <string>

namespace tarvello {

class NimSvcMqttConfig;

// The user name and password the connector gives the broker. Both empty:
// an anonymous connection.
struct BrokerCredentials {
    std::string username;
    std::string password;

    bool anonymous() const { return username.empty(); }
};

// Where the connector reaches its MQTT broker and as whom: the broker's host
// and port come from the connector's section of the client configuration,
// the user name and password from a file of their own in the install
// directory that only its owner may read.
namespace broker {

// The credentials file, relative to the install directory.
constexpr const char* CREDENTIALS_FILE = "conf/broker.credentials";

// "tcp://<host>:<port>", an IPv6 address in brackets. An empty host, or a
// port outside 1 to 65535, throws InvalidArgumentException.
std::string serverUri(const NimSvcMqttConfig& config);

// The credentials in the file at `path`: lines "username=<text>" and
// "password=<text>", each value taken up to the end of its line as it is;
// blank lines and lines beginning with '#' or ';' are comments. No file at
// the path gives anonymous credentials. A file that others may read or
// write, is not a regular file (a link is not followed), repeats or names an
// unknown key, or holds a password without a user name throws a qel exception
// whose message names the file and the reason and never a value from it.
BrokerCredentials readCredentials(const std::string& path);

}  // namespace broker

}  // namespace tarvello
