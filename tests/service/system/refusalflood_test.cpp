// tavsvc end to end: refused requests from hundreds of addresses at once,
// from programs of this computer (any of them may use any loopback address)
// and from hosts on a LAN of the test's own (network namespaces, as root),
// leave a few lines in log/ a minute: this computer's refusals are counted
// by the user owning the connection, and each kind of line has one budget
// across all its subjects, apart for this computer and for other computers,
// so that the LAN's flood does not hide this computer's refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "service/requestlog.h"
#include "support/connection_flood.h"
#include "support/private_lan.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;
using tarvello::RequestLog;

const char* const SERVICE_ADDRESS = "10.78.0.1";
constexpr int ADDRESSES = 300;
constexpr auto FLOOD_TIME = 60s;

// `count` addresses of the network whose first two bytes are `network`,
// from <network>.1.1 on.
std::vector<std::string> addresses(const std::string& network, int count)
{
    std::vector<std::string> made;
    for (int i = 0; i < count; ++i)
        made.push_back(network + "." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250));
    return made;
}

// OPTIONS, which the service refuses from anyone (405, or 403 from another
// computer), from each address in turn on a connection of its own, until
// `end`: how many were refused.
long refuseUntil(const std::function<int(const std::string&)>& makeSocket, const std::vector<std::string>& sources,
                 const std::string& server, uint16_t port, std::chrono::steady_clock::time_point end)
{
    const std::string request = "OPTIONS /mon HTTP/1.1\r\nHost: " + server + ":" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    long refused = 0;
    for (std::size_t next = 0; std::chrono::steady_clock::now() < end; next = (next + 1) % sources.size()) {
        const std::string answer = exchangeOnce(makeSocket(sources[next]), server.c_str(), port, request);
        refused += answer.rfind("HTTP/1.1 40", 0) == 0;
    }
    return refused;
}

class RefusalFlood : public testing::Test {
protected:
    void SetUp() override
    {
        if (lan.refused())
            GTEST_SKIP() << "skipped: no network namespaces here: " << lan.reason();
        ASSERT_TRUE(lan.ready()) << lan.reason();
        // Started after the LAN: the service lives in the test's namespace.
        service.emplace(dir, "tavsvc");
        ASSERT_TRUE(sandbox::waitForService(dir, *service)) << service->output();
    }

    // Every line the service wrote into log/.
    std::vector<std::string> serviceLines() const
    {
        std::vector<std::string> lines;
        for (const auto& entry : std::filesystem::directory_iterator(dir.file("log"))) {
            if (entry.path().filename().string().rfind("tavsvc", 0) != 0)
                continue;
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
        }
        return lines;
    }

    PrivateLan lan{SERVICE_ADDRESS, addresses("10.78", ADDRESSES), 16};
    sandbox::InstallDir dir;
    std::optional<sandbox::Program> service;
};

TEST_F(RefusalFlood, ThreeHundredAddressesOfThisComputerWriteAHandfulOfLinesAndThreeHundredOfTheLanAFewDozen)
{
    const std::vector<std::string> loopback = addresses("127.0", ADDRESSES);
    const std::vector<std::string> lanAddresses = addresses("10.78", ADDRESSES);
    const auto end = std::chrono::steady_clock::now() + FLOOD_TIME;
    std::atomic<long> refusedHere{0};
    std::thread here([&] {
        refusedHere = refuseUntil(ConnectionFlood::localSocket, loopback, "127.0.0.1", dir.port(), end);
    });
    const long refusedFromAfar = refuseUntil([&](const std::string& source) { return lan.lanSocket(source); },
                                             lanAddresses, SERVICE_ADDRESS, dir.port(), end);
    here.join();
    // The stop writes the counts of the minute under way.
    ASSERT_EQ(service->stop(SIGTERM, 10s), 0) << service->output();

    std::vector<std::string> linesHere;
    std::vector<std::string> linesFromAfar;
    for (const std::string& line : serviceLines()) {
        if (line.find("WebServer: <handler> ") == std::string::npos)
            continue;
        const bool here = line.find(" from <127.") != std::string::npos ||
                          line.find(" from <user ") != std::string::npos || line.find(" users were") != std::string::npos;
        (here ? linesHere : linesFromAfar).push_back(line);
    }
    std::cout << "refused from " << ADDRESSES << " loopback addresses in " << FLOOD_TIME.count()
              << " s: " << refusedHere << " requests, " << linesHere.size() << " lines; from " << ADDRESSES
              << " LAN addresses: " << refusedFromAfar << " requests, " << linesFromAfar.size() << " lines"
              << std::endl;
    const auto show = [](const std::vector<std::string>& lines) {
        std::string text;
        for (std::size_t i = 0; i < lines.size() && i < 40; ++i)
            text += lines[i] + "\n";
        return text;
    };
    ASSERT_GT(refusedHere.load(), 10L * ADDRESSES) << "the flood from this computer never got going";
    ASSERT_GT(refusedFromAfar, 10L * ADDRESSES) << "the flood from the LAN never got going";
    // The flood ends within the minute its first line began, and a busy
    // machine may take the flood's last requests into the next one.
    constexpr std::size_t WINDOWS = 2;
    // One user: its few lines and a count each minute.
    EXPECT_GE(linesHere.size(), static_cast<std::size_t>(RequestLog::LINES_PER_SUBJECT))
        << "the LAN's flood hid this computer's refusals\n"
        << show(linesHere);
    EXPECT_LE(linesHere.size(), WINDOWS * (RequestLog::LINES_PER_SUBJECT + 1)) << show(linesHere);
    // Many addresses: the kind's budget each minute, its count included.
    EXPECT_GE(linesFromAfar.size(), static_cast<std::size_t>(RequestLog::LINES_PER_KIND)) << show(linesFromAfar);
    EXPECT_LE(linesFromAfar.size(), WINDOWS * RequestLog::LINES_PER_KIND) << show(linesFromAfar);
}

}  // namespace
