// Which ports of a local connection only a privileged program can have, as
// the kernel's two settings decide it, and when the rule cannot be trusted.
#include "qel/net/privilegedports.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// One pair of kernel settings as read, each null when unreadable, together with the result the
// rule should give.
struct Case {
    const char* what;
    std::optional<std::string> threshold;
    std::optional<std::string> range;
    // 0: the rule is off.
    unsigned int firstOrdinaryPort;
    // Found in the reason when off.
    const char* reason;
};

TEST(PrivilegedPortsTest, TheRuleHoldsOnlyWhereNoOrdinaryProgramGetsSuchAPort)
{
    // Ranges read as low, tab, high. The rule is on only when the threshold exceeds 1 and the
    // range's low end is not below it; otherwise whyOff names the failing part.
    const Case cases[] = {
        {"the defaults", "1024\n", "32768\t60999\n", 1024, ""},
        {"a lowered threshold", "600", "32768\t60999", 600, ""},
        {"the range starting at the threshold", "1024", "1024\t65000", 1024, ""},
        {"anyone may bind every port", "0", "32768\t60999", 0, "is 0"},
        {"anyone may bind every port but 0", "1", "32768\t60999", 0, "is 1"},
        {"ordinary connects may get a low port", "1024", "1000\t60999", 0, "(1000) is below"},
        {"the threshold unreadable", std::nullopt, "32768\t60999", 0, "cannot read net.ipv4.ip_unprivileged"},
        {"the range unreadable", "1024", std::nullopt, 0, "cannot read net.ipv4.ip_local_port_range"},
        {"no number", "many", "32768\t60999", 0, "cannot read"},
        {"a negative number", "-5", "32768\t60999", 0, "cannot read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qel::PrivilegedPorts rule = qel::PrivilegedPorts::fromSettings(c.threshold, c.range);
        EXPECT_EQ(rule.isOn(), c.firstOrdinaryPort != 0);
        if (c.firstOrdinaryPort == 0) {
            EXPECT_NE(rule.whyOff().find(c.reason), std::string::npos) << rule.whyOff();
            // An off rule calls no port privileged, not even 1.
            EXPECT_FALSE(rule.has(1)) << "no port is privileged while the rule is off";
            continue;
        }
        EXPECT_EQ(rule.whyOff(), "");
        EXPECT_TRUE(rule.has(1));
        // For the defaults, has(1023) is true and has(1024) is false: the threshold is the first
        // ordinary port.
        EXPECT_TRUE(rule.has(c.firstOrdinaryPort - 1));
        EXPECT_FALSE(rule.has(c.firstOrdinaryPort));
        EXPECT_FALSE(rule.has(0)) << "no connection comes from port 0";
    }
}

}  // namespace
