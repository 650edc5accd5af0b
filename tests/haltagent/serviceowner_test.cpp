// Whom the agent acts for: a service whose every connection on this computer
// is held by root or by the agent's own user, or one on another computer.
#include "haltagent/serviceowner.h"

#include <gtest/gtest.h>

namespace {

using tarvello::judgeServiceOwner;
using tarvello::ServiceConnection;
using tarvello::ServiceOwner;
using Kind = tarvello::ServiceOwner::Kind;

// The agent's own uid, handed to every judgment; a connection held by it counts as trusted, like
// root's.
constexpr uid_t SELF = 1000;

// Each case is judged twice, with the third argument true and then false; the verdicts differ only
// for an empty list, which is NotShown in the first call and Trusted in the second.
TEST(ServiceOwner, EveryConnectionOnThisComputerMustBeRootsOrTheAgentsOwn)
{
    using Connections = std::optional<std::vector<ServiceConnection>>;
    const ServiceConnection root{true, 0};
    const ServiceConnection own{true, SELF};
    const ServiceConnection nobody{true, 65534};
    const ServiceConnection notShown{true, std::nullopt};
    // Off this computer, so no owner is looked for; a list of only such connections is Trusted.
    const ServiceConnection elsewhere{false, std::nullopt};
    struct Case {
        const char* what;
        Connections connections;
        // A Kind with a uid, which is 0 except for OtherUser, where it names that user.
        ServiceOwner afterReads;
        ServiceOwner beforeActing;
    } cases[] = {
        {"root's", std::vector{root}, {Kind::Trusted, 0}, {Kind::Trusted, 0}},
        {"the agent's own user's", std::vector{own, root}, {Kind::Trusted, 0}, {Kind::Trusted, 0}},
        {"another user's", std::vector{nobody}, {Kind::OtherUser, 65534}, {Kind::OtherUser, 65534}},
        {"one of several handed on", std::vector{root, notShown, nobody}, {Kind::OtherUser, 65534},
         {Kind::OtherUser, 65534}},
        {"an owner not shown", std::vector{root, notShown}, {Kind::NotShown, 0}, {Kind::NotShown, 0}},
        {"another computer's", std::vector{elsewhere}, {Kind::Trusted, 0}, {Kind::Trusted, 0}},
        {"none left", std::vector<ServiceConnection>{}, {Kind::NotShown, 0}, {Kind::Trusted, 0}},
        {"not to be looked at", std::nullopt, {Kind::CannotCheck, 0}, {Kind::CannotCheck, 0}},
    };
    // In mixed lists another user's connection outranks one whose owner is not shown, and that
    // outranks root's.
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        EXPECT_TRUE(judgeServiceOwner(row.connections, SELF, true) == row.afterReads);
        EXPECT_TRUE(judgeServiceOwner(row.connections, SELF, false) == row.beforeActing);
    }
}

}  // namespace
