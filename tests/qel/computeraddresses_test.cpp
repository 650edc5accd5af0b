// Which addresses are this computer's: loopback always, unspecified,
// broadcast and multicast addresses never, and any other as the kernel
// takes it at the moment it is asked.
#include "qel/net/computeraddresses.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "qel/filedescriptor.h"
#include "qel/net/interfaceaddresses.h"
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

// Whether this run has every netlink socket refused by the test stand-in.
bool underTheStandIn()
{
    const char* mode = std::getenv("TAV_SOCK_DIAG");
    return mode && std::string(mode) == "nonetlink";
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
    if (underTheStandIn())
        GTEST_SKIP() << "netlink is refused in this run";
    EXPECT_EQ(qel::routeIsLocal(bytes("127.0.0.1")), true);
    EXPECT_EQ(qel::routeIsLocal(bytes("127.9.9.9")), true);
    for (const std::string& address : interfaceAddresses())
        EXPECT_EQ(qel::routeIsLocal(address), true) << inet_ntoa(*reinterpret_cast<const in_addr*>(address.data()));
    // An address kept for documentation that this machine does not carry.
    const std::vector<std::string> own = interfaceAddresses();
    for (const char* example : {"203.0.113.77", "198.51.100.77", "192.0.2.77"}) {
        if (std::find(own.begin(), own.end(), bytes(example)) == own.end()) {
            EXPECT_EQ(qel::routeIsLocal(bytes(example)), false) << example;
            break;
        }
    }
    // A broadcast route is no local one.
    EXPECT_EQ(qel::routeIsLocal(bytes("255.255.255.255")), false);
    EXPECT_EQ(qel::routeIsLocal(""), false);
    EXPECT_EQ(qel::routeIsLocal("\x7f\x00\x00"), false);
}

// The kernel's own list of interface addresses, without netlink, is the one
// getifaddrs (which asks over netlink) gives.
TEST(InterfaceAddresses, TheIpv4ListIsTheInterfacesOwn)
{
    if (underTheStandIn())
        GTEST_SKIP() << "getifaddrs needs netlink, refused in this run";
    const std::optional<std::vector<std::string>> listed = qel::InterfaceAddresses().ipv4();
    ASSERT_TRUE(listed);
    const std::vector<std::string> up = interfaceAddresses();
    EXPECT_EQ(std::set<std::string>(listed->begin(), listed->end()), std::set<std::string>(up.begin(), up.end()));
    EXPECT_EQ(qel::InterfaceAddresses().has(bytes("127.0.0.1")), true);
}

TEST(InterfaceAddresses, TheIpv6ListIsReadFromTheKernelsFileAndNotKnownWithoutIt)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string net = folder.path().toStdString();
    const qel::InterfaceAddresses interfaces(net);
    if (qel::FileDescriptor(socket(AF_INET6, SOCK_DGRAM, 0)).get() >= 0) {
        EXPECT_FALSE(interfaces.ipv6()) << "no list is no proof of no address";
        EXPECT_EQ(interfaces.has(bytes("fd00::2")), std::nullopt);
    }
    std::ofstream(net + "/if_inet6") << "00000000000000000000000000000001 01 80 10 80       lo\n"
                                        "fd000000000000000000000000000002 02 40 00 80     eth0\n"
                                        "FE8000000000000000FC00FFFE000001 02 40 20 80     eth0\n"
                                        "fd00000000000000000000000000000333 02 40 00 80     eth0\n"
                                        "fd0000000000000000000000000000zz 02 40 00 80     eth0\n"
                                        "fd00\n";
    const std::optional<std::vector<std::string>> listed = interfaces.ipv6();
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector<std::string>{bytes("::1"), bytes("fd00::2"), bytes("fe80::fc:ff:fe00:1")}));
    EXPECT_EQ(interfaces.has(bytes("fd00::2")), true);
    EXPECT_EQ(interfaces.has(bytes("fd00::3")), false);
    EXPECT_EQ(interfaces.has("\x01\x02"), false);
}

// The address this computer sends from to reach `destination` (no packet is
// sent); nothing without a route there.
std::optional<std::string> sourceTowards(const char* destination)
{
    sockaddr_storage to{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
    if (inet_pton(AF_INET, destination, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(9);
        length = sizeof(*v4);
    } else if (inet_pton(AF_INET6, destination, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(9);
        length = sizeof(*v6);
    }
    const qel::FileDescriptor sock(socket(to.ss_family, SOCK_DGRAM, 0));
    sockaddr_storage from{};
    socklen_t fromLength = sizeof(from);
    if (sock.get() < 0 || connect(sock.get(), reinterpret_cast<const sockaddr*>(&to), length) != 0 ||
        getsockname(sock.get(), reinterpret_cast<sockaddr*>(&from), &fromLength) != 0)
        return std::nullopt;
    char text[INET6_ADDRSTRLEN] = "";
    const void* address = from.ss_family == AF_INET
                              ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&from)->sin_addr)
                              : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&from)->sin6_addr);
    inet_ntop(from.ss_family, address, text, sizeof(text));
    return std::string(text);
}

// Run under the stand-in that refuses every netlink socket (a unit that
// restricts its address families): the routes cannot be asked, and the
// interfaces' lists tell this computer's own addresses instead.
TEST(ComputerAddressesWithoutNetlink, TheInterfacesOwnAddressesAreThisComputersAndNoOthers)
{
    if (!underTheStandIn())
        GTEST_SKIP() << "runs with netlink refused (TAV_SOCK_DIAG=nonetlink)";
    ASSERT_EQ(qel::routeIsLocal(bytes("127.0.0.1")), std::nullopt) << "the routing netlink is refused";
    const ComputerAddresses& addresses = ComputerAddresses::ofThisComputer();
    int checked = 0;
    for (const char* far : {"192.0.2.1", "2001:db8::1"}) {
        const std::optional<std::string> own = sourceTowards(far);
        if (!own)
            continue;
        EXPECT_TRUE(addresses.has(*own)) << *own;
        ++checked;
    }
    EXPECT_FALSE(addresses.has("203.0.113.77"));
    EXPECT_FALSE(addresses.has("2001:db8::77"));
    EXPECT_TRUE(addresses.has("127.0.0.1"));
    if (checked == 0)
        GTEST_SKIP() << "this computer has no route beyond loopback to take an address from";

    // Both lists read: nothing to warn about. Without IPv6's list, that
    // family is named, and only that one.
    EXPECT_EQ(ComputerAddresses::unknownFamilies(), "");
    QTemporaryDir empty;
    const std::string warning = ComputerAddresses::unknownFamilies(qel::InterfaceAddresses(empty.path().toStdString()));
    EXPECT_THAT(warning, testing::HasSubstr("own IPv6 addresses are not known"));
    EXPECT_THAT(warning, testing::Not(testing::HasSubstr("IPv4")));
}

TEST(ComputerAddresses, NothingIsUnknownWhileTheRoutesCanBeAsked)
{
    if (underTheStandIn())
        GTEST_SKIP() << "netlink is refused in this run";
    QTemporaryDir empty;
    EXPECT_EQ(ComputerAddresses::unknownFamilies(qel::InterfaceAddresses(empty.path().toStdString())), "");
}

}  // namespace
