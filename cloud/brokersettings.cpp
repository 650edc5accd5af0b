/*
 * Builds the broker address and reads the broker credentials for the MQTT connector. serverUri
 * checks the host and port and puts an IPv6 address in brackets. readCredentials reads the private
 * file through qel::TrustedFile with a size cap and parses it line by line, keeping one seen flag
 * per key so that a repeated key is refused. Every content fault goes through refuse, whose
 * message gives the file and line number but no text from the line.
 */
#include "cloud/brokersettings.h"

#include <sstream>

#include "model/clientconfig.h"
#include "qel/appguard.h"
#include "qel/exception.h"
#include "qel/trustedfile.h"

namespace tarvello::broker {

namespace {

constexpr unsigned MAX_PORT = 65535;
// Far more than two lines of credentials need.
constexpr long MAX_CREDENTIALS_SIZE = 64 * 1024;

std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

// A fault of the file's content; names the place, never the text there.
[[noreturn]] void refuse(const std::string& path, int line, const std::string& reason)
{
    throw qel::DataFormatException(quoted(path) + " line " + std::to_string(line) + ": " + reason);
}

}  // namespace

std::string serverUri(const NimSvcMqttConfig& config)
{
    if (config.brokerHost.empty())
        throw qel::InvalidArgumentException("No MQTT broker host configured.");
    // Zero and anything above 65535 are refused; for example, 70000 gives "MQTT broker port 70000
    // is out of range."
    if (config.brokerPort == 0 || config.brokerPort > MAX_PORT)
        throw qel::InvalidArgumentException("MQTT broker port " + std::to_string(config.brokerPort) +
                                            " is out of range.");
    const bool ipv6 = config.brokerHost.find(':') != std::string::npos;
    const std::string host = ipv6 ? "[" + config.brokerHost + "]" : config.brokerHost;
    return "tcp://" + host + ":" + std::to_string(config.brokerPort);
}

BrokerCredentials readCredentials(const std::string& path)
{
    std::string content;
    try {
        content = qel::TrustedFile::readPrivate(path, MAX_CREDENTIALS_SIZE);
    } catch (const qel::FileNotFoundException&) {
        // A missing file is not a fault: it yields empty credentials, which means an anonymous
        // connection.
        return {};
    }

    BrokerCredentials credentials;
    bool seenUser = false;
    bool seenPassword = false;
    std::istringstream lines(content);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // Strips a trailing carriage return, so a file with CRLF line ends parses the same as one
        // with LF.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#' || line[0] == ';')
            continue;
        if (line.find('\0') != std::string::npos)
            refuse(path, number, "holds a zero byte");
        const size_t equals = line.find('=');
        // With no '=', substr takes the whole line as the key, but the npos test below refuses
        // that line anyway. A value keeps everything after the first '=', including further '='
        // signs and spaces.
        const std::string key = line.substr(0, equals);
        if (equals == std::string::npos || (key != "username" && key != "password"))
            refuse(path, number, "is not \"username=...\" or \"password=...\"");
        bool& seen = key == "username" ? seenUser : seenPassword;
        if (seen)
            refuse(path, number, "repeats " + key);
        seen = true;
        (key == "username" ? credentials.username : credentials.password) = line.substr(equals + 1);
    }
    if (credentials.username.empty() && !credentials.password.empty())
        throw qel::DataFormatException(quoted(path) + " has a password but no user name");
    return credentials;
}

}  // namespace tarvello::broker
