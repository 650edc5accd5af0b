// Which addresses are this computer's: loopback always, the addresses of its
// interfaces as last read, and an address that appeared since is found once
// the reading is old enough to be done again.
#include "qel/net/computeraddresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qel::ComputerAddresses;

// Interfaces and a clock the test sets; counts the readings.
struct FakeComputer {
    ComputerAddresses make()
    {
        return ComputerAddresses([this] { ++readings; return interfaces; }, [this] { return now; });
    }

    std::vector<std::string> interfaces{"192.0.2.2", "fd00::2", "fe80::fc:ff:fe00:1"};
    ComputerAddresses::Clock::time_point now{};
    int readings = 0;
};

TEST(ComputerAddresses, LoopbackAndTheInterfacesAddressesAreThisComputerInEitherFamily)
{
    FakeComputer computer;
    ComputerAddresses addresses = computer.make();
    struct Case {
        const char* address;
        bool own;
    };
    const Case cases[] = {
        {"127.0.0.1", true},        {"127.255.1.2", true},        {"::1", true},
        {"::ffff:127.0.0.1", true}, {"::ffff:7f00:1", true},      {"192.0.2.2", true},
        {"::ffff:192.0.2.2", true}, {"fd00::2", true},            {"FD00:0::2", true},
        {"fe80::fc:ff:fe00:1", true}, {"192.0.2.3", false},       {"126.255.255.255", false},
        {"128.0.0.1", false},       {"0.0.0.0", false},           {"::", false},
        {"::2", false},             {"::ffff:10.0.0.1", false},   {"fe80::1", false},
        {"", false},                {"localhost", false},         {"127.1", false},
        {"127.0.0.1 ", false},      {"[::1]", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(addresses.has(c.address), c.own) << c.address;

    const auto peer = [](const char* text) {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        inet_pton(AF_INET, text, &v4.sin_addr);
        return v4;
    };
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

TEST(ComputerAddresses, AnUnknownAddressReadsTheInterfacesAgainAtMostOnceInAWhile)
{
    FakeComputer computer;
    ComputerAddresses addresses = computer.make();
    EXPECT_EQ(computer.readings, 1);

    // Known addresses and loopback never read again.
    computer.now += 1h;
    EXPECT_TRUE(addresses.has("192.0.2.2"));
    EXPECT_TRUE(addresses.has("127.0.0.1"));
    EXPECT_EQ(computer.readings, 1);

    // An address added to an interface is found by the next reading.
    computer.interfaces.push_back("198.51.100.7");
    EXPECT_TRUE(addresses.has("198.51.100.7"));
    EXPECT_EQ(computer.readings, 2);

    // Peers of other computers within the gap cost no reading.
    computer.now += ComputerAddresses::REREAD_GAP - 1s;
    EXPECT_FALSE(addresses.has("203.0.113.5"));
    EXPECT_FALSE(addresses.has("203.0.113.6"));
    EXPECT_EQ(computer.readings, 2);
    computer.now += 1s;
    EXPECT_FALSE(addresses.has("203.0.113.5"));
    EXPECT_EQ(computer.readings, 3);

    // A removed address is no longer this computer's after a reading.
    computer.interfaces = {"192.0.2.2"};
    addresses.reread();
    EXPECT_FALSE(addresses.has("198.51.100.7"));
    EXPECT_TRUE(addresses.has("192.0.2.2"));
}

}  // namespace
