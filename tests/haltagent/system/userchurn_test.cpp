// Unprivileged programs of this computer that keep every place their users
// may have busy with answers that never grow a second old (young answers:
// pipelined GETs never read through a small segment size, each connection
// reset well within a second and opened again) must not keep another user's
// fresh clients, nor the shutdown agent, out: the service shares this
// computer's places by the user owning each connection, and a user holding
// far fewer than the busiest always gets in. Two such programs run as
// `nobody` and `daemon`, started by this test as root; a fresh client
// counts as answered when its whole answer came within LOCKED_OUT_AFTER,
// and the times are in the output.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "mainroad.h"
#include "support/connection_flood.h"
#include "support/holds.h"
#include "support/sandbox.h"
#include "support/started_program.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;

const char* const LOOPBACK = "127.0.0.1";
// The places one user of this computer may hold.
constexpr int PER_USER = 64;
// Each program's connections: twice what its user may hold, so that a
// place one of them frees is taken again at once, whoever's it was.
constexpr int CHURNING = 2 * PER_USER;
// The churn outlasts every test that runs it.
constexpr std::chrono::seconds CHURN_TIME = 150s;
constexpr std::chrono::milliseconds STATUS_EVERY = 100ms;

// As `user`: a program of that user that churns young answers on its
// CHURNING connections to the service on loopback, and writes into the
// status file every STATUS_EVERY how many of them the service is answering
// and how many it has closed (refused, or given to a newcomer) so far.
// Its arguments: user, port, reset time in ms, status file, device path.
TAV_SANDBOX_CHILD(churn_as_user)
{
    const std::vector<std::string>& words = sandbox::childArguments();
    if (words.size() != 5)
        return 2;
    // Opened as root in the test's folder, before the user is taken.
    const int status = open(words[3].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const passwd* user = getpwnam(words[0].c_str());
    if (status < 0 || !user || setgroups(0, nullptr) != 0 || setgid(user->pw_gid) != 0 ||
        setuid(user->pw_uid) != 0 || getuid() != user->pw_uid)
        return 3;
    const auto port = static_cast<uint16_t>(std::stoi(words[1]));
    ConnectionFlood churn(ConnectionFlood::localSocket,
                          youngAnswersChurn(words[4], std::chrono::milliseconds(std::stoi(words[2]))), {LOOPBACK},
                          LOOPBACK, port, CHURNING, CHURN_TIME);
    const auto end = std::chrono::steady_clock::now() + CHURN_TIME;
    while (std::chrono::steady_clock::now() < end) {
        const std::string count = std::to_string(churn.answered()) + " " + std::to_string(churn.closedByServer()) + "\n";
        if (ftruncate(status, 0) != 0 || pwrite(status, count.data(), count.size(), 0) < 0)
            return 4;
        std::this_thread::sleep_for(STATUS_EVERY);
    }
    return 0;
}

// One churning program of another user, started by the test; stopped with
// the test by its pid.
class Churn {
public:
    Churn(const sandbox::InstallDir& dir, const std::string& user, std::chrono::milliseconds resetAfter)
        : fStatus(dir.file(user + ".churn")),
          fProgram("/proc/self/exe",
                   {sandbox::childOption("churn_as_user"), user, std::to_string(dir.port()),
                    std::to_string(resetAfter.count()), fStatus, std::string("/mon/1.1/device/") + MAIN_ROAD_UPS},
                   dir.file("log/churn-" + user + ".out"))
    {
    }

    // Connections of the program that the service is answering, as it last
    // said; 0 before it says.
    long answered() const { return status().first; }
    // Connections of the program that the service closed so far.
    long closedByServer() const { return status().second; }
    bool isRunning() { return !fProgram.waitForExit(0ms); }

private:
    std::pair<long, long> status() const
    {
        std::ifstream status(fStatus);
        std::pair<long, long> counts{0, 0};
        status >> counts.first >> counts.second;
        return counts;
    }

    std::string fStatus;
    sandbox::StartedProgram fProgram;
};

// The reset times of the two runs: a connection lives 0.8 s, or 0.2 s.
class UserChurn : public MainRoadServiceTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "skipped: only root can run the churning programs as nobody and daemon";
        raiseDescriptorLimit();
        ASSERT_NO_FATAL_FAILURE(startService());
    }
};

// The agent runs before the churn, and the countdown's zero falls inside it.
TEST_P(UserChurn, FreshClientsOfAnotherUserAndTheShutdownAgentGetInWhileTwoUsersChurnYoungAnswersAtTheirCaps)
{
    // Long enough for the churn to fill this computer's places before the zero.
    constexpr int COUNTDOWN_SECONDS = 30;
    const std::chrono::milliseconds resetAfter(GetParam());
    sandbox::Program agent(dir, "haltsvc");
    ASSERT_NO_FATAL_FAILURE(orderManualShutdown(dir, COUNTDOWN_SECONDS));
    const auto ordered = std::chrono::steady_clock::now();
    ASSERT_TRUE(agent.isRunning()) << agent.output();

    Churn nobody(dir, "nobody", resetAfter);
    Churn daemon(dir, "daemon", resetAfter);
    // Both hold all they may: the service has closed connections of each
    // (refused them, or given their places to newcomers of their own).
    const auto holding = [&] { return nobody.closedByServer() > 0 && daemon.closedByServer() > 0; };
    ASSERT_TRUE(waitUntil(holding, 30s)) << "the service closed " << nobody.closedByServer() << " connections of nobody and "
                                         << daemon.closedByServer() << " of daemon";
    ASSERT_LT(std::chrono::steady_clock::now() - ordered, std::chrono::seconds(COUNTDOWN_SECONDS))
        << "the churn held its places after the countdown's zero";

    const TimedGets gets = timeGets(10, clientSocket, LOOPBACK, dir.port(), LOCKED_OUT_AFTER);
    std::cout << "loopback GET /mon of root while nobody and daemon churn young answers (each connection reset "
              << resetAfter.count() << " ms after it opened): " << gets.summary() << "; the service answers "
              << nobody.answered() << " connections of nobody and " << daemon.answered()
              << " of daemon, and has closed " << nobody.closedByServer() << " and " << daemon.closedByServer()
              << std::endl;
    EXPECT_EQ(gets.unanswered, 0);

    expectTheAgentActsOnceOnItsOwn(dir, ups, std::chrono::seconds(COUNTDOWN_SECONDS) + 30s);
    EXPECT_TRUE(nobody.isRunning() && daemon.isRunning()) << "the churn ended before the agent acted";
    EXPECT_EQ(agent.stop(SIGTERM, 10s), 0) << agent.output();
}

INSTANTIATE_TEST_SUITE_P(Resets, UserChurn, ::testing::Values(800, 200),
                         [](const ::testing::TestParamInfo<int>& reset) {
                             return "ResetAfter" + std::to_string(reset.param) + "ms";
                         });

}  // namespace
