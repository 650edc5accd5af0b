#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud/refusedchanges.h"

namespace {

using tarvello::RefusedChanges;

// A run of refusals is told once when it starts, naming the user and what
// to do, and once when a change is taken again, with the count; a change
// taken with no refusal before it says nothing.
TEST(RefusedChanges, ALastingRefusalIsToldWhenItStartsAndWhenItEnds)
{
    int asked = 0;
    RefusedChanges refusals([&] {
        ++asked;
        return std::string("nobody");
    });
    const std::string start =
        "The service refuses this connector's changes (event uploads, commands from the cloud): only an "
        "administrator of its computer (root, or a member of the group tarvello) may change anything, and nimsvc "
        "runs as <nobody>. Run it as root, or let that user in: usermod -aG tarvello nobody. Refused: ";
    const struct {
        bool refused;
        const char* what;
        std::string line;
    } steps[] = {
        {false, "", ""},
        {true, "updating the events of SIM1200001", start + "updating the events of SIM1200001."},
        {true, "the discharge of SIM1200001", ""},
        {true, "updating the events of SIM1200001", ""},
        {false, "", "The service takes this connector's changes again, after 3 refused."},
        {false, "", ""},
        {true, "the setcolor of SIM1200001", start + "the setcolor of SIM1200001."},
        {false, "", "The service takes this connector's changes again, after 1 refused."},
    };
    int number = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE("step " + std::to_string(++number));
        EXPECT_EQ(step.refused ? refusals.refused(step.what) : refusals.taken(), step.line);
    }
    EXPECT_EQ(asked, 2) << "the user is looked up only when a refusal starts";
}

// A user the system's database gives a name with control characters cannot
// write lines of its own into the log.
TEST(RefusedChanges, TheUsersNameIsWrittenAsPlainText)
{
    RefusedChanges refusals([] { return std::string("evil\n[ERROR] forged"); });
    const std::string line = refusals.refused("x");
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_NE(line.find("evil\\x0a[ERROR] forged"), std::string::npos) << line;
}

}  // namespace
