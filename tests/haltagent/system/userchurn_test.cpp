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
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <string>

#include "mainroad.h"
#include "support/holds.h"
#include "support/sandbox.h"
#include "userprograms.h"

namespace {

using namespace std::chrono_literals;

const char* const LOOPBACK = "127.0.0.1";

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
    const std::chrono::milliseconds resetAfter(GetParam());
    expectTheAgentActsInsideTwoUsersChurn(dir, ups, resetAfter, [&](const Churn& nobody, const Churn& daemon) {
        const TimedGets gets = timeGets(10, clientSocket, LOOPBACK, dir.port(), LOCKED_OUT_AFTER);
        std::cout << "loopback GET /mon of root while nobody and daemon churn young answers (each connection reset "
                  << resetAfter.count() << " ms after its first answer): " << gets.summary() << "; the service answers "
                  << nobody.answered() << " connections of nobody and " << daemon.answered()
                  << " of daemon, and has closed " << nobody.closedByServer() << " and " << daemon.closedByServer()
                  << std::endl;
        EXPECT_EQ(gets.unanswered, 0);
    });
}

INSTANTIATE_TEST_SUITE_P(Resets, UserChurn, ::testing::Values(800, 200),
                         [](const ::testing::TestParamInfo<int>& reset) {
                             return "ResetAfter" + std::to_string(reset.param) + "ms";
                         });

}  // namespace
