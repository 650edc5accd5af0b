// Which connections the HTTP server's reserve for this computer's own
// programs admits: other computers stop at their share and at a cap per
// address, loopback peers always fit.
#include "qel/net/connectionquota.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using qel::ConnectionQuota;

// A peer address of either family, parsed from its text.
struct Peer {
    explicit Peer(const std::string& text)
    {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        if (inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
        } else {
            EXPECT_EQ(inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr), 1) << text;
            v6->sin6_family = AF_INET6;
        }
    }
    const sockaddr* address() const { return reinterpret_cast<const sockaddr*>(&storage); }

    sockaddr_storage storage{};
};

TEST(ConnectionQuota, LoopbackMeansTheWholeLoopbackRangeOfBothFamilies)
{
    struct Case {
        const char* peer;
        bool loopback;
    };
    const Case cases[] = {
        {"127.0.0.1", true},      {"127.255.1.2", true},  {"::1", true},
        {"::ffff:127.0.0.1", true}, {"126.255.255.255", false}, {"128.0.0.1", false},
        {"10.0.0.1", false},      {"192.168.1.5", false}, {"0.0.0.0", false},
        {"::", false},            {"::2", false},         {"::ffff:10.0.0.1", false},
        {"fe80::1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConnectionQuota::isLoopback(Peer(c.peer).address()), c.loopback) << c.peer;
    EXPECT_FALSE(ConnectionQuota::isLoopback(nullptr));
}

TEST(ConnectionQuota, OtherComputersStopAtTheirShareAndTheirCapPerAddressWhileLoopbackAlwaysFits)
{
    // A share of 4 remote connections, at most 2 from one address.
    struct Case {
        const char* what;
        std::vector<const char*> held;
        const char* candidate;
        bool admitted;
    };
    const Case cases[] = {
        {"an empty server", {}, "10.0.0.1", true},
        {"one below the cap of its address", {"10.0.0.1"}, "10.0.0.1", true},
        {"at the cap of its address", {"10.0.0.1", "10.0.0.1"}, "10.0.0.1", false},
        {"another address beside a capped one", {"10.0.0.1", "10.0.0.1"}, "10.0.0.2", true},
        {"the cap counts IPv6 peers apart", {"fd00::1", "fd00::1"}, "fd00::2", true},
        {"an IPv6 peer at its cap", {"fd00::1", "fd00::1"}, "fd00::1", false},
        {"the share full", {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}, "10.0.0.5", false},
        {"loopback beside a full share", {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}, "127.0.0.1", true},
        {"IPv6 loopback beside a full share", {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}, "::1", true},
        {"loopback connections take no remote place",
         {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
         "10.0.0.1",
         true},
    };
    for (const Case& c : cases) {
        ConnectionQuota quota(4, 2);
        for (const char* held : c.held)
            quota.opened(Peer(held).address());
        EXPECT_EQ(quota.admits(Peer(c.candidate).address()), c.admitted) << c.what;
    }
}

TEST(ConnectionQuota, AClosedConnectionGivesItsPlaceBack)
{
    ConnectionQuota quota(2, 2);
    const Peer lan("10.0.0.1");
    const Peer local("127.0.0.1");
    const std::optional<std::string> first = quota.opened(lan.address());
    quota.opened(lan.address());
    const std::optional<std::string> loopback = quota.opened(local.address());
    EXPECT_FALSE(loopback.has_value());
    EXPECT_EQ(quota.remoteConnections(), 2u);
    EXPECT_FALSE(quota.admits(lan.address()));

    // A loopback connection closing frees no remote place.
    quota.closed(loopback);
    EXPECT_FALSE(quota.admits(lan.address()));

    quota.closed(first);
    EXPECT_EQ(quota.remoteConnections(), 1u);
    EXPECT_TRUE(quota.admits(lan.address()));
}

}  // namespace
