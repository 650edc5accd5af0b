/*
 * Checks qel::truncateSaturating for int, int64_t and uint64_t over one table of doubles. Finite
 * values truncate toward zero, values outside a type's range clamp to its nearest limit, and NaN
 * gives zero. SCOPED_TRACE names each row so a failure shows which case broke.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "qel/numeric.h"

namespace {

// 2^63 and 2^64 are exact doubles, while the int64 and uint64 maxima are not, so these values sit
// exactly one past each signed or unsigned range.
constexpr double kTwoTo63 = 9223372036854775808.0;
constexpr double kTwoTo64 = 18446744073709551616.0;
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr uint64_t kUInt64Max = std::numeric_limits<uint64_t>::max();

TEST(TruncateSaturating, OneAnswerPerTypeForEveryDouble)
{
    struct Case {
        const char* what;
        double value;
        int asInt;
        int64_t asInt64;
        uint64_t asUInt64;
    };
    // Example rows: -2.9 gives -2 for both signed types but clamps to 0 for uint64_t. 2^63 is one
    // past int64's maximum, so it gives 9223372036854775807 for int64_t but fits uint64_t
    // unchanged.
    const Case cases[] = {
        {"zero", 0.0, 0, 0, 0},
        {"toward zero", 2.9, 2, 2, 2},
        {"negative toward zero", -2.9, -2, -2, 0},
        {"small negative", -0.5, 0, 0, 0},
        {"not a number", std::nan(""), 0, 0, 0},
        {"infinity", kInfinity, kIntMax, kInt64Max, kUInt64Max},
        {"minus infinity", -kInfinity, kIntMin, kInt64Min, 0},
        {"just below the int maximum", 2147483647.9, kIntMax, 2147483647, 2147483647},
        {"the int maximum plus one", 2147483648.0, kIntMax, 2147483648, 2147483648u},
        {"below the int minimum", -2147483649.0, kIntMin, -2147483649, 0},
        {"largest double below 2^63", 9223372036854774784.0, kIntMax, 9223372036854774784, 9223372036854774784u},
        {"2^63", kTwoTo63, kIntMax, kInt64Max, 9223372036854775808u},
        {"minus 2^63", -kTwoTo63, kIntMin, kInt64Min, 0},
        {"1e19", 1e19, kIntMax, kInt64Max, 10000000000000000000u},
        {"2^64", kTwoTo64, kIntMax, kInt64Max, kUInt64Max},
        {"1e300", 1e300, kIntMax, kInt64Max, kUInt64Max},
        {"-1e300", -1e300, kIntMin, kInt64Min, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qel::truncateSaturating<int>(c.value), c.asInt);
        EXPECT_EQ(qel::truncateSaturating<int64_t>(c.value), c.asInt64);
        EXPECT_EQ(qel::truncateSaturating<uint64_t>(c.value), c.asUInt64);
    }
}

}  // namespace
