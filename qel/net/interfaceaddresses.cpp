/*
 * Lists this computer's IPv4 addresses by asking the kernel for its interface records over an
 * AF_INET socket, and its IPv6 addresses by parsing the if_inet6 text in the network folder. Each
 * address is returned as its raw bytes, 4 or 16, and has() picks the list to search by the length
 * of the address it is given. A list that cannot be read gives an empty optional; only a kernel
 * that refuses AF_INET6 sockets with EAFNOSUPPORT counts as having no IPv6 addresses.
 */
#include "qel/net/interfaceaddresses.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <fstream>
#include <sstream>

#include "qel/appguard.h"
#include "qel/filedescriptor.h"

namespace qel {

namespace {

constexpr std::size_t IPV4_BYTES = 4;
constexpr std::size_t IPV6_BYTES = 16;
constexpr std::size_t IPV6_HEX_DIGITS = 2 * IPV6_BYTES;
// Room for this many interface records at first; more are made room for.
constexpr std::size_t FIRST_ROOM = 64;

int hexValue(char digit)
{
    const auto c = static_cast<unsigned char>(digit);
    if (!std::isxdigit(c))
        return -1;
    // For example 'B' gives 'b' - 'a' + 10 = 11 and '7' gives 7.
    return std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
}

bool contains(const std::vector<std::string>& addresses, const std::string& address)
{
    return std::find(addresses.begin(), addresses.end(), address) != addresses.end();
}

// SIOCGIFCONF on `sock`: the records of every interface with an IPv4
// address, as many as the kernel has, or nothing when it refuses.
std::optional<std::vector<ifreq>> interfaceRecords(int sock)
{
    std::vector<ifreq> records(FIRST_ROOM);
    for (;;) {
        ifconf list{};
        // ifc_len goes in as the buffer's size in bytes and comes back as the bytes the kernel
        // filled.
        list.ifc_len = static_cast<int>(records.size() * sizeof(ifreq));
        list.ifc_req = records.data();
        if (ioctl(sock, SIOCGIFCONF, &list) != 0)
            return std::nullopt;
        // When filled equals the room given, the list may have been cut, so the room doubles (64,
        // 128, 256, ...) until fewer records come back than fit.
        const auto filled = static_cast<std::size_t>(list.ifc_len) / sizeof(ifreq);
        // A full buffer may have cut the list: ask again with more room.
        if (filled < records.size()) {
            records.resize(filled);
            return records;
        }
        records.resize(records.size() * 2);
    }
}

}  // namespace

InterfaceAddresses::InterfaceAddresses(std::string netFolder) : fNetFolder(std::move(netFolder)) {}

std::optional<std::vector<std::string>> InterfaceAddresses::ipv4() const
{
    const FileDescriptor sock(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0)
        return std::nullopt;
    const std::optional<std::vector<ifreq>> records = interfaceRecords(sock.get());
    if (!records)
        return std::nullopt;
    std::vector<std::string> addresses;
    for (const ifreq& record : *records) {
        if (record.ifr_addr.sa_family != AF_INET)
            continue;
        // The record's generic sockaddr is read as a sockaddr_in; its sin_addr bytes are kept as
        // stored, in network order.
        const in_addr& v4 = reinterpret_cast<const sockaddr_in*>(&record.ifr_addr)->sin_addr;
        addresses.emplace_back(reinterpret_cast<const char*>(&v4), sizeof(v4));
    }
    return addresses;
}

std::optional<std::vector<std::string>> InterfaceAddresses::ipv6() const
{
    std::ifstream file(fNetFolder + "/if_inet6");
    if (!file) {
        // The kernel lists no IPv6 interface when it has no IPv6 at all.
        const FileDescriptor probe(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        // errno is read only when socket() has failed; any other failure leaves IPv6 not known.
        if (probe.get() < 0 && errno == EAFNOSUPPORT)
            return std::vector<std::string>();
        return std::nullopt;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad())
        return std::nullopt;
    return fromIfInet6(text.str());
}

std::optional<bool> InterfaceAddresses::has(const std::string& address) const
{
    std::optional<std::vector<std::string>> addresses;
    if (address.size() == IPV4_BYTES)
        addresses = ipv4();
    else if (address.size() == IPV6_BYTES)
        addresses = ipv6();
    else
        return false;
    if (!addresses)
        return std::nullopt;
    return contains(*addresses, address);
}

std::vector<std::string> InterfaceAddresses::fromIfInet6(const std::string& text)
{
    std::vector<std::string> addresses;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // A line is used only if it is exactly 32 characters long or has a space right after the
        // first 32.
        if (line.size() < IPV6_HEX_DIGITS || (line.size() > IPV6_HEX_DIGITS && line[IPV6_HEX_DIGITS] != ' '))
            continue;
        std::string address;
        for (std::size_t i = 0; i < IPV6_HEX_DIGITS; i += 2) {
            const int high = hexValue(line[i]);
            const int low = hexValue(line[i + 1]);
            // Stopping here leaves the address shorter than 16 bytes, so the size check below
            // drops the line.
            if (high < 0 || low < 0)
                break;
            address.push_back(static_cast<char>(high * 16 + low));
        }
        // An address listed on more than one line is kept once.
        if (address.size() == IPV6_BYTES && !contains(addresses, address))
            addresses.push_back(address);
    }
    return addresses;
}

}  // namespace qel
