// A host on the LAN that opens every connection it may and holds each one
// with a request that never ends must not lock this computer's own clients
// out: the service keeps connections for loopback peers that other
// computers cannot take. Runs in network namespaces of the test's own, the
// hostile host on the far side of a veth pair.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "mainroad.h"
#include "support/connection_flood.h"
#include "support/private_lan.h"
#include "support/sandbox.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* const SERVICE_ADDRESS = "10.77.0.1";
// Connections the service leaves to other computers in all.
constexpr int REMOTE_SHARE = 384;

std::vector<std::string> lanAddresses(int count)
{
    std::vector<std::string> addresses;
    for (int host = 10; host < 10 + count; ++host)
        addresses.push_back("10.77.0." + std::to_string(host));
    return addresses;
}

// The flood and the service's connections need more descriptors than a
// default soft limit of 1024 may give.
void raiseDescriptorLimit()
{
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::max<rlim_t>(limit.rlim_cur, std::min<rlim_t>(limit.rlim_max, 8192));
    setrlimit(RLIMIT_NOFILE, &limit);
}

// How long one GET /mon on a new loopback connection takes to be answered
// in whole with 200; nothing when it is not, within `limit`.
std::optional<Clock::duration> timedLoopbackGet(uint16_t port, std::chrono::milliseconds limit)
{
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + limit;
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string request = "GET /mon HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    std::string answer;
    bool ended = false;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        while (!ended && Clock::now() < end) {
            pollfd readable{fd, POLLIN, 0};
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (poll(&readable, 1, static_cast<int>(std::max<long>(left.count(), 0))) <= 0)
                break;
            char piece[4096];
            const ssize_t got = recv(fd, piece, sizeof(piece), 0);
            if (got <= 0)
                ended = got == 0;
            else
                answer.append(piece, static_cast<std::size_t>(got));
        }
    }
    close(fd);
    if (!ended || answer.rfind("HTTP/1.1 200", 0) != 0)
        return std::nullopt;
    return Clock::now() - start;
}

double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

TEST(LanFlood, LoopbackClientsAndTheShutdownAgentKeepTheirConnectionsWhileALanHostHoldsEveryOneItMay)
{
    const std::vector<std::string> attackers = lanAddresses(16);
    PrivateLan lan(SERVICE_ADDRESS, attackers);
    if (lan.refused())
        GTEST_SKIP() << "No network namespaces here: " << lan.reason();
    ASSERT_TRUE(lan.ready()) << lan.reason();
    raiseDescriptorLimit();

    sandbox::InstallDir dir;
    fs::copy_file(HALTSVC_RECORDING, dir.file("haltsvc"), fs::copy_options::overwrite_existing);
    sandbox::SimulatedUps ups(dir);
    ups.write({sandbox::SimulatedUps::device(MAIN_ROAD_UPS)});
    sandbox::Program service(dir, "tavsvc");
    ASSERT_TRUE(sandbox::waitForService(dir, service)) << service.output();

    // 16 addresses x 48 sockets: more than the remote share, more than one
    // address may hold, and more than the service's 512 connections in all.
    // Each drips a byte every 2 s, well inside the idle time-out; a refused
    // one comes back 50 ms later.
    ConnectionFlood flood(lan, attackers, SERVICE_ADDRESS, dir.port(), 48, 2s, 180s);
    ASSERT_TRUE(waitUntil([&] { return flood.held() >= REMOTE_SHARE; }, 30s))
        << "the LAN host holds only " << flood.held() << " connections";

    std::vector<double> answered;
    int unanswered = 0;
    for (int request = 0; request < 40; ++request) {
        const std::optional<Clock::duration> took = timedLoopbackGet(dir.port(), 5000ms);
        if (took)
            answered.push_back(milliseconds(*took));
        unanswered += !took;
    }
    std::sort(answered.begin(), answered.end());
    std::cout << "loopback GET /mon under the flood: " << answered.size() << " of 40 answered";
    if (!answered.empty())
        std::cout << ", median " << answered[answered.size() / 2] << " ms, slowest " << answered.back() << " ms";
    std::cout << "; the LAN host holds " << flood.held() << " connections" << std::endl;
    EXPECT_EQ(unanswered, 0);
    EXPECT_LT(answered.empty() ? 1e9 : answered.back(), 1000.0);

    expectMainRoadEndsInItsPowerAction(dir, ups);

    EXPECT_LE(flood.mostHeld(), REMOTE_SHARE);
    EXPECT_GT(flood.closedByServer(), 0);
    EXPECT_EQ(service.stop(SIGTERM, 10s), 0) << service.output();
}

}  // namespace
