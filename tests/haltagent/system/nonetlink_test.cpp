// A hardened unit may refuse AF_NETLINK to the service and the agent alike
// (RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX): neither can then ask
// the kernel's routes which addresses are this computer's. An agent that
// reaches the service through the computer's own LAN address must still be
// this computer to the service (and get the policy's command), and the
// service must still be root's to the agent: the main road ends in its one
// command and one shutdown. Both run with a stand-in that refuses every
// netlink socket, in a network of the test's own (network namespaces, as
// root); the test says that it skipped otherwise.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>
#include <vector>

#include "mainroad.h"
#include "support/private_lan.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;

// This computer's address on the test's LAN, and a host there.
const char* const OWN_ADDRESS = "10.79.0.1";
const char* const LAN_HOST = "10.79.0.9";

class WithoutNetlink : public MainRoadServiceTest {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "skipped: only root can make a network of the test's own";
        if (lan.refused())
            GTEST_SKIP() << "skipped: no network namespaces here: " << lan.reason();
        ASSERT_TRUE(lan.ready()) << lan.reason();
        ASSERT_NO_FATAL_FAILURE(startService(noNetlink));
    }

    const std::vector<std::string> noNetlink = sandbox::socketDiagnostics(sandbox::SocketDiagnostics::NoNetlink);
    PrivateLan lan{OWN_ADDRESS, {LAN_HOST}};
};

TEST_F(WithoutNetlink, AnAgentAtTheComputersOwnLanAddressRunsTheCommandAndShutsDown)
{
    sandbox::setIniValue(dir.file("conf/client.conf"), "web.host", OWN_ADDRESS);
    sandbox::Program agent(dir, "haltsvc", {"--nodaemon"}, noNetlink);
    ASSERT_NO_FATAL_FAILURE(expectManualShutdownEndsInItsPowerAction(dir, ups));
    EXPECT_EQ(readWholeFile(dir.file("log/haltsvc.log")).find("[ERROR]"), std::string::npos)
        << readWholeFile(dir.file("log/haltsvc.log"));
    EXPECT_EQ(agent.stop(SIGTERM, 10s), 0) << agent.output();
}

}  // namespace
