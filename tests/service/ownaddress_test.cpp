// A program of this computer may reach the service through one of the
// computer's own LAN addresses (the shutdown agent configured with it
// instead of localhost): it is this computer, so it reads the shutdown
// command it runs and may command the UPS. The service and its client run
// in a network namespace of the test's own (as root), at an address of its
// own on a veth; its own binary, since the test's thread stays there.
#include <gtest/gtest.h>

#include <string>

#include "fake_webserver.h"
#include "qel/net/computeraddresses.h"
#include "support/connection_flood.h"
#include "support/private_lan.h"

namespace {

const char* const OWN_ADDRESS = "10.79.0.1";
const char* const SHUTDOWN_COMMAND = "/opt/backup/stop --now";

// Sends the request from `source` to the server at `server` and gives all
// that comes back until the server closes, within a few seconds.
std::string ask(const char* source, const char* server, unsigned int port, const std::string& request)
{
    return exchangeOnce(ConnectionFlood::localSocket(source), server, static_cast<uint16_t>(port), request);
}

std::string request(const std::string& method, const std::string& path, const std::string& host,
                    const std::string& body = "")
{
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    if (!body.empty())
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body;
}

class OwnAddressTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (lan.refused())
            GTEST_SKIP() << "No network namespaces here: " << lan.reason();
        ASSERT_TRUE(lan.ready()) << lan.reason();
        // A start empties the cache.
        server.start(0u);
        fillCache(server);
        server.shut.cliRun = SHUTDOWN_COMMAND;
        ownHost = std::string(OWN_ADDRESS) + ":" + std::to_string(server.port());
    }

    void TearDown() override { server.stop(); }

    PrivateLan lan{OWN_ADDRESS, {}};
    FakeWebServer server;
    std::string ownHost;
};

TEST_F(OwnAddressTest, AClientAtTheComputersLanAddressReadsTheShutdownCommandAndCommandsTheUps)
{
    const std::string read =
        ask(OWN_ADDRESS, OWN_ADDRESS, server.port(), request("GET", "/mon/1.1/device/UPS0000001/shutcfg", ownHost));
    EXPECT_EQ(read.rfind("HTTP/1.1 200", 0), 0u) << read;
    EXPECT_NE(read.find(SHUTDOWN_COMMAND), std::string::npos) << read;

    server.clearCalls();
    const std::string write = ask(OWN_ADDRESS, OWN_ADDRESS, server.port(),
                                  request("PUT", "/mon/1.1/device/UPS0000001/shutdown", ownHost, R"({"confirm":1})"));
    EXPECT_EQ(write.rfind("HTTP/1.1 200", 0), 0u) << write;
    EXPECT_EQ(server.calls(), std::vector<std::string>{"putDeviceShutdown 127.0.0.1 UPS0000001"});
}

TEST_F(OwnAddressTest, TheSystemHostNameWithThePortNamesThisComputer)
{
    const std::string host = qel::ComputerAddresses::hostName() + ":" + std::to_string(server.port());
    const std::string answer = ask("127.0.0.1", "127.0.0.1", server.port(), request("GET", "/mon/1.1/device", host));
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u) << answer;
}

}  // namespace
