#include "qel/net/computeraddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <limits.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "qel/appguard.h"

namespace qel {

namespace {

constexpr unsigned char IPV4_LOOPBACK_NET = 127;

// An address as the 16 bytes of its IPv6 form, IPv4 mapped into it, so
// that "10.0.0.5" and "::ffff:10.0.0.5" are one; nothing for another family.
std::optional<std::string> keyOf(const sockaddr* address)
{
    in6_addr v6{};
    if (address && address->sa_family == AF_INET) {
        v6.s6_addr[10] = v6.s6_addr[11] = 0xff;
        std::memcpy(v6.s6_addr + 12, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, 4);
    } else if (address && address->sa_family == AF_INET6) {
        v6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    } else {
        return std::nullopt;
    }
    return std::string(reinterpret_cast<const char*>(v6.s6_addr), sizeof(v6.s6_addr));
}

std::optional<std::string> keyOf(const std::string& text)
{
    sockaddr_in v4{};
    sockaddr_in6 v6{};
    if (inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        return keyOf(reinterpret_cast<const sockaddr*>(&v4));
    }
    if (inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        return keyOf(reinterpret_cast<const sockaddr*>(&v6));
    }
    return std::nullopt;
}

bool isLoopbackKey(const std::string& key)
{
    in6_addr v6;
    std::memcpy(v6.s6_addr, key.data(), sizeof(v6.s6_addr));
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == IPV4_LOOPBACK_NET);
}

std::vector<std::string> interfaceAddresses()
{
    std::vector<std::string> addresses;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return addresses;
    for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
        char text[INET6_ADDRSTRLEN] = "";
        const sockaddr* address = entry->ifa_addr;
        if (address && address->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof(text));
        else if (address && address->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof(text));
        if (*text)
            addresses.push_back(text);
    }
    freeifaddrs(interfaces);
    return addresses;
}

}  // namespace

ComputerAddresses::ComputerAddresses(Lister lister, std::function<Clock::time_point()> clock)
    : fLister(std::move(lister)), fClock(std::move(clock))
{
    reread();
}

ComputerAddresses& ComputerAddresses::ofThisComputer()
{
    static ComputerAddresses addresses(interfaceAddresses, Clock::now);
    return addresses;
}

bool ComputerAddresses::has(const sockaddr* address) { return hasKey(keyOf(address)); }

bool ComputerAddresses::has(const std::string& address) { return hasKey(keyOf(address)); }

void ComputerAddresses::reread()
{
    std::lock_guard<std::mutex> guard(fLock);
    readLocked();
}

bool ComputerAddresses::isLoopback(const sockaddr* address)
{
    const std::optional<std::string> key = keyOf(address);
    return key && isLoopbackKey(*key);
}

std::string ComputerAddresses::hostName()
{
    char name[HOST_NAME_MAX + 1] = "";
    if (gethostname(name, sizeof(name)) != 0)
        return std::string();
    name[HOST_NAME_MAX] = '\0';
    return name;
}

bool ComputerAddresses::knows(const std::string& key) const { return fKeys.count(key) != 0; }

bool ComputerAddresses::hasKey(const std::optional<std::string>& key)
{
    if (!key)
        return false;
    if (isLoopbackKey(*key))
        return true;
    std::lock_guard<std::mutex> guard(fLock);
    if (knows(*key))
        return true;
    // An address added since the last reading is found at the next one.
    if (fClock() - fReadAt < REREAD_GAP)
        return false;
    readLocked();
    return knows(*key);
}

void ComputerAddresses::readLocked()
{
    fKeys.clear();
    for (const std::string& address : fLister()) {
        if (const std::optional<std::string> key = keyOf(address))
            fKeys.insert(*key);
    }
    fReadAt = fClock();
}

}  // namespace qel
