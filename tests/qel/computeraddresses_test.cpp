// Which addresses are this computer's: loopback always, unspecified,
// broadcast and multicast addresses never, and any other as the kernel
// takes it at the moment it is asked.
#include "qel/net/computeraddresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "qel/net/localroute.h"

namespace {

using qel::ComputerAddresses;

// An address's bytes as the kernel is asked about them.
std::string bytes(const char* text)
{
    in_addr v4{};
    if (inet_pton(AF_INET, text, &v4) == 1)
        return std::string(reinterpret_cast<const char*>(&v4), sizeof(v4));
    in6_addr v6{};
    if (inet_pton(AF_INET6, text, &v6) == 1)
        return std::string(reinterpret_cast<const char*>(&v6), sizeof(v6));
    return "(not an address)";
}

// The kernel's view as the test sets it; remembers what it was asked.
struct FakeKernel {
    ComputerAddresses make()
    {
        return ComputerAddresses([this](const std::string& address) {
            asked.push_back(address);
            return everyAddressLocal || local.count(address) != 0;
        });
    }

    std::set<std::string> local{bytes("192.0.2.2"), bytes("fd00::2"), bytes("fe80::fc:ff:fe00:1")};
    // As a test by binding would see it under net.ipv4.ip_nonlocal_bind=1.
    bool everyAddressLocal = false;
    std::vector<std::string> asked;
};

TEST(ComputerAddresses, LoopbackAtOnceUnspecifiedBroadcastAndMulticastNeverAnyOtherAsTheKernelSays)
{
    struct Case {
        const char* address;
        bool own;
        // What the kernel is asked; nullptr: it is not.
        const char* asked;
    };
    const Case cases[] = {
        {"127.0.0.1", true, nullptr},
        {"127.255.1.2", true, nullptr},
        {"::1", true, nullptr},
        {"::ffff:127.0.0.1", true, nullptr},
        {"::ffff:7f00:1", true, nullptr},
        {"192.0.2.2", true, "192.0.2.2"},
        {"::ffff:192.0.2.2", true, "192.0.2.2"},
        {"fd00::2", true, "fd00::2"},
        {"FD00:0::2", true, "fd00::2"},
        {"fe80::fc:ff:fe00:1", true, "fe80::fc:ff:fe00:1"},
        {"192.0.2.3", false, "192.0.2.3"},
        {"126.255.255.255", false, "126.255.255.255"},
        {"128.0.0.1", false, "128.0.0.1"},
        {"::2", false, "::2"},
        {"::ffff:10.0.0.1", false, "10.0.0.1"},
        {"fe80::1", false, "fe80::1"},
        {"0.0.0.0", false, nullptr},
        {"0.1.2.3", false, nullptr},
        {"255.255.255.255", false, nullptr},
        {"224.0.0.1", false, nullptr},
        {"239.255.255.250", false, nullptr},
        {"::", false, nullptr},
        {"::ffff:0.0.0.0", false, nullptr},
        {"::ffff:224.0.0.251", false, nullptr},
        {"ff02::1", false, nullptr},
        {"", false, nullptr},
        {"localhost", false, nullptr},
        {"127.1", false, nullptr},
        {"127.0.0.1 ", false, nullptr},
        {"[::1]", false, nullptr},
    };
    for (const Case& c : cases) {
        FakeKernel kernel;
        EXPECT_EQ(kernel.make().has(c.address), c.own) << c.address;
        EXPECT_EQ(kernel.asked, c.asked ? std::vector<std::string>{bytes(c.asked)} : std::vector<std::string>{})
            << c.address;
        // A kernel that took every address as local changes only what it
        // is asked about.
        FakeKernel everything;
        everything.everyAddressLocal = true;
        EXPECT_EQ(everything.make().has(c.address), c.own || c.asked) << c.address;
    }

    const auto peer = [](const char* text) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        inet_pton(AF_INET, text, &v4.sin_addr);
        return v4;
    };
    FakeKernel kernel;
    const ComputerAddresses addresses = kernel.make();
    const sockaddr_in own = peer("192.0.2.2");
    const sockaddr_in loopback = peer("127.0.0.1");
    const sockaddr_in other = peer("192.0.2.3");
    EXPECT_TRUE(addresses.has(reinterpret_cast<const sockaddr*>(&own)));
    EXPECT_TRUE(addresses.has(reinterpret_cast<const sockaddr*>(&loopback)));
    EXPECT_FALSE(addresses.has(reinterpret_cast<const sockaddr*>(&other)));
    EXPECT_FALSE(addresses.has(static_cast<const sockaddr*>(nullptr)));
    EXPECT_TRUE(ComputerAddresses::isLoopback(reinterpret_cast<const sockaddr*>(&loopback)));
    EXPECT_FALSE(ComputerAddresses::isLoopback(reinterpret_cast<const sockaddr*>(&own)));
}

TEST(ComputerAddresses, EachQuestionTakesTheKernelsViewOfThatMoment)
{
    FakeKernel kernel;
    const ComputerAddresses addresses = kernel.make();
    EXPECT_TRUE(kernel.asked.empty()) << "nothing is read ahead";

    // An address added to an interface counts at its first request.
    EXPECT_FALSE(addresses.has("198.51.100.7"));
    kernel.local.insert(bytes("198.51.100.7"));
    EXPECT_TRUE(addresses.has("198.51.100.7"));

    // One the computer gave up stops counting at once, however recently
    // it was asked about.
    kernel.local.erase(bytes("192.0.2.2"));
    EXPECT_FALSE(addresses.has("192.0.2.2"));
    EXPECT_EQ(kernel.asked.size(), 3u);
}

// The IPv4 addresses of this machine's interfaces that are up.
std::vector<std::string> interfaceAddresses()
{
    std::vector<std::string> addresses;
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return addresses;
    for (const ifaddrs* entry = interfaces; entry; entry = entry->ifa_next) {
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET && (entry->ifa_flags & IFF_UP)) {
            const in_addr& address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr;
            addresses.emplace_back(reinterpret_cast<const char*>(&address), sizeof(address));
        }
    }
    freeifaddrs(interfaces);
    return addresses;
}

TEST(LocalRoute, TheKernelRoutesLoopbackAndItsInterfacesAddressesLocallyAndNothingElse)
{
    EXPECT_TRUE(qel::isLocalRoute(bytes("127.0.0.1")));
    EXPECT_TRUE(qel::isLocalRoute(bytes("127.9.9.9")));
    for (const std::string& address : interfaceAddresses())
        EXPECT_TRUE(qel::isLocalRoute(address)) << inet_ntoa(*reinterpret_cast<const in_addr*>(address.data()));
    // An address kept for documentation that this machine does not carry.
    const std::vector<std::string> own = interfaceAddresses();
    for (const char* example : {"203.0.113.77", "198.51.100.77", "192.0.2.77"}) {
        if (std::find(own.begin(), own.end(), bytes(example)) == own.end()) {
            EXPECT_FALSE(qel::isLocalRoute(bytes(example))) << example;
            break;
        }
    }
    // A broadcast route is no local one.
    EXPECT_FALSE(qel::isLocalRoute(bytes("255.255.255.255")));
    EXPECT_FALSE(qel::isLocalRoute(""));
    EXPECT_FALSE(qel::isLocalRoute("\x7f\x00\x00"));
}

}  // namespace
