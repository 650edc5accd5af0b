/*
 * Decides whether an address belongs to this computer by reducing it to its network-order bytes
 * and classifying them. Only addresses that are neither loopback nor never-own reach the kernel
 * view. Both has() overloads funnel through bytesOf and hasBytes. The shared instance asks
 * routeIsLocal and falls back to the interfaces' lists when the routes give no answer.
 */
#include "qel/net/computeraddresses.h"

#include <arpa/inet.h>
#include <limits.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "qel/appguard.h"
#include "qel/net/localroute.h"

namespace qel {

namespace {

constexpr std::size_t IPV4_BYTES = 4;
constexpr unsigned char IPV4_LOOPBACK_NET = 127;
constexpr unsigned char IPV4_FIRST_MULTICAST = 224;
constexpr unsigned char IPV4_LAST_MULTICAST = 239;
constexpr unsigned char IPV6_MULTICAST = 0xff;

// An address's bytes in network order: 4 for IPv4, also when it comes
// mapped into IPv6, so that "10.0.0.5" and "::ffff:10.0.0.5" are one; 16 for
// any other IPv6 address; nothing for another family.
std::optional<std::string> bytesOf(const sockaddr* address)
{
    if (address && address->sa_family == AF_INET) {
        const in_addr& v4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
        return std::string(reinterpret_cast<const char*>(&v4), sizeof(v4));
    }
    if (address && address->sa_family == AF_INET6) {
        const in6_addr& v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        const auto* bytes = reinterpret_cast<const char*>(v6.s6_addr);
        if (IN6_IS_ADDR_V4MAPPED(&v6))
            return std::string(bytes + sizeof(v6.s6_addr) - IPV4_BYTES, IPV4_BYTES);
        return std::string(bytes, sizeof(v6.s6_addr));
    }
    return std::nullopt;
}

std::optional<std::string> bytesOf(const std::string& text)
{
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    // Text that is neither an IPv4 nor an IPv6 literal, such as a host name, yields nullopt, and
    // hasBytes then answers false.
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return bytesOf(reinterpret_cast<const sockaddr*>(&v4));
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        return bytesOf(reinterpret_cast<const sockaddr*>(&v6));
    }
    return std::nullopt;
}

// What an address is before the kernel is asked.
enum class Kind { Loopback, NeverOwn, AskTheKernel };

Kind kindOf(const std::string& bytes)
{
    // Reading front() needs a non-empty string; bytesOf only ever returns 4 or 16 bytes.
    const auto first = static_cast<unsigned char>(bytes.front());
    if (bytes.size() == IPV4_BYTES) {
        if (first == IPV4_LOOPBACK_NET)
            return Kind::Loopback;
        const bool unspecified = first == 0;
        const bool multicast = first >= IPV4_FIRST_MULTICAST && first <= IPV4_LAST_MULTICAST;
        const bool broadcast = bytes == std::string(IPV4_BYTES, '\xff');
        return unspecified || multicast || broadcast ? Kind::NeverOwn : Kind::AskTheKernel;
    }
    // ::1 is fifteen zero bytes followed by a 1, and :: is sixteen zero bytes, so both are told
    // apart by the last byte alone.
    const bool zeroUpToTheLast = std::all_of(bytes.begin(), bytes.end() - 1, [](char byte) { return byte == 0; });
    if (zeroUpToTheLast && bytes.back() == 1)
        return Kind::Loopback;
    const bool unspecified = zeroUpToTheLast && bytes.back() == 0;
    return unspecified || first == IPV6_MULTICAST ? Kind::NeverOwn : Kind::AskTheKernel;
}

// The kernel's routes where they can be asked, else the interfaces' lists.
bool kernelTakesAsOwn(const std::string& address)
{
    // A nullopt from routeIsLocal means the routes could not be asked; if the interfaces' lists
    // cannot answer either, the address counts as not this computer's.
    if (const std::optional<bool> routed = routeIsLocal(address))
        return *routed;
    return InterfaceAddresses().has(address).value_or(false);
}

}  // namespace

ComputerAddresses::ComputerAddresses(KernelView kernel) : fKernel(std::move(kernel)) {}

ComputerAddresses& ComputerAddresses::ofThisComputer()
{
    // A function-local static is built on the first call, and the language makes that construction
    // thread-safe.
    static ComputerAddresses addresses(kernelTakesAsOwn);
    return addresses;
}

bool ComputerAddresses::has(const sockaddr* address) const { return hasBytes(bytesOf(address)); }

bool ComputerAddresses::has(const std::string& address) const { return hasBytes(bytesOf(address)); }

bool ComputerAddresses::isLoopback(const sockaddr* address)
{
    const std::optional<std::string> bytes = bytesOf(address);
    return bytes && kindOf(*bytes) == Kind::Loopback;
}

std::string ComputerAddresses::unknownFamilies(const InterfaceAddresses& interfaces)
{
    if (routeIsLocal(std::string("\x7f\x00\x00\x01", IPV4_BYTES)))
        return std::string();
    std::string unknown;
    if (!interfaces.ipv4())
        unknown = "IPv4";
    if (!interfaces.ipv6())
        unknown += unknown.empty() ? "IPv6" : " and IPv6";
    if (unknown.empty())
        return std::string();
    return "This computer's own " + unknown +
           " addresses are not known: the kernel's routes cannot be asked (netlink refused) and the interfaces' "
           "list cannot be read. Clients of this computer that connect through one of them (not loopback) are "
           "taken as another computer's.";
}

std::string ComputerAddresses::hostName()
{
    char name[HOST_NAME_MAX + 1] = "";
    if (gethostname(name, sizeof(name)) != 0)
        return std::string();
    // gethostname need not terminate a truncated name, so the last byte is forced to zero.
    name[HOST_NAME_MAX] = '\0';
    return name;
}

bool ComputerAddresses::hasBytes(const std::optional<std::string>& address) const
{
    if (!address)
        return false;
    const Kind kind = kindOf(*address);
    // Short-circuiting means the kernel is asked only for AskTheKernel addresses.
    return kind == Kind::Loopback || (kind == Kind::AskTheKernel && fKernel(*address));
}

}  // namespace qel
