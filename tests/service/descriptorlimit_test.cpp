// The service's limit of open descriptors: raised to the hard limit, and
// told when even that leaves fewer than its connections and files need.
#include "service/descriptorlimit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using tarvello::DescriptorLimit;

TEST(DescriptorLimit, TheSoftLimitRisesToTheHardOne)
{
    EXPECT_EQ(DescriptorLimit::raised(1024, 524288), 524288u);
    EXPECT_EQ(DescriptorLimit::raised(256, 256), 256u);
    EXPECT_EQ(DescriptorLimit::raised(4096, RLIM_INFINITY), RLIM_INFINITY);
}

TEST(DescriptorLimit, ALimitBelowTheConnectionsAndOwnFilesIsTold)
{
    constexpr std::size_t connections = 896;
    constexpr std::size_t needed = connections + DescriptorLimit::OWN_FILES;
    struct Case {
        rlim_t limit;
        bool told;
    } cases[] = {
        {256, true}, {needed - 1, true}, {needed, false}, {524288, false}, {RLIM_INFINITY, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        const std::optional<std::string> line = DescriptorLimit::shortage(c.limit, connections);
        ASSERT_EQ(line.has_value(), c.told);
        if (line) {
            EXPECT_NE(line->find("The limit of open files is " + std::to_string(c.limit) + ", fewer than the " +
                                 std::to_string(needed)),
                      std::string::npos)
                << *line;
            EXPECT_NE(line->find("LimitNOFILE= of a unit) to " + std::to_string(needed) + " or more"),
                      std::string::npos)
                << *line;
        }
    }
}

}  // namespace
