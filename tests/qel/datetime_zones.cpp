// Each suite runs under the zone its name gives (see datetime.cmake).
#include <gtest/gtest.h>

#include <limits>

#include "qel/datetime.h"

namespace {

using qel::DateTime;

constexpr long long kHour = 3600LL * 1000;

long long at(const char* text)
{
    return DateTime::strToDateTime(text, DateTime::DEFAULT_FORMAT);
}

std::string text(long long instant)
{
    return DateTime::dateTimeToStr(instant);
}

TEST(AnyZone, NowIsTheWallClockPlusTheOffset)
{
    const long long before = DateTime::now();
    const long long later = DateTime::now(60000);
    EXPECT_GE(later - before, 60000);
    EXPECT_LT(later - before, 60000 + 5000);
}

TEST(AnyZone, PatternsNullEmptyAndDefault)
{
    const long long instant = at("2021/05/06 07:08:09.010");
    EXPECT_EQ(DateTime::dateTimeToStr(instant, static_cast<const char*>(nullptr)), "2021/05/06 07:08:09.010");
    EXPECT_EQ(DateTime::dateTimeToStr(instant, std::string()), "");
    EXPECT_EQ(DateTime::dateTimeToStr(instant, "yyyy-MM-ddTHH:mm"), "2021-05-06T07:08");
    EXPECT_EQ(DateTime::dateTimeToStr(instant, nullptr, 1000), "2021/05/06 07:08:10.010");
    EXPECT_EQ(text(instant), "2021/05/06 07:08:09.010") << "the offset must not change the instant";
}

TEST(AnyZone, ReadingItsOwnTextGivesTheInstantBack)
{
    for (long long instant : {0LL, 1234567890123LL, 1700000000999LL, -1LL})
        EXPECT_EQ(at(text(instant).c_str()), instant) << instant;
    EXPECT_EQ(DateTime::strToDateTime(std::string("2021-05-06"), std::string("yyyy-MM-dd")),
              at("2021/05/06 00:00:00.000"));
}

TEST(AnyZone, UnreadableTextGivesTheInvalidDateInstant)
{
    const long long invalid = at("1970/01/01 00:00:00.000");
    EXPECT_EQ(at("2021-05-06 07:08:09.010"), invalid);
    EXPECT_EQ(at("2021/13/06 07:08:09.010"), invalid);
    EXPECT_EQ(at("2021/05/06 07:08:09.010 and more"), invalid);
    EXPECT_EQ(DateTime::strToDateTime("2021/05/06 07:08:09.010", nullptr), invalid)
        << "a null pattern is an empty pattern, not the default one";
    EXPECT_EQ(DateTime::strToDateTime(nullptr, nullptr), at("1900/01/01 00:00:00.000"));
}

TEST(AnyZone, MonthAndYearStepsKeepTheClockAndClampTheDay)
{
    const long long janEnd = at("2021/01/31 10:00:00.000");
    EXPECT_EQ(text(DateTime::addMonth(janEnd, 1)), "2021/02/28 10:00:00.000");
    EXPECT_EQ(text(DateTime::addMonth(at("2021/03/31 10:00:00.000"), -1)), "2021/02/28 10:00:00.000");
    EXPECT_EQ(text(DateTime::addMonth(at("2024/01/31 10:00:00.000"), 1)), "2024/02/29 10:00:00.000");
    EXPECT_EQ(text(DateTime::addYear(at("2024/02/29 12:30:00.000"), 1)), "2025/02/28 12:30:00.000");
    EXPECT_EQ(text(DateTime::addYear(janEnd, -2)), "2019/01/31 10:00:00.000");
}

// Counts beyond 32 bits (a retention meant as "keep everything") step that
// far, up to a bound where the step saturates; never a count cut to 32 bits.
TEST(AnyZone, LargeMonthAndYearCountsSaturate)
{
    const long long start = at("2021/01/31 10:00:00.000");
    EXPECT_EQ(text(DateTime::addMonth(start, -1200)), "1921/01/31 10:00:00.000");
    const long long huge = 4294967295LL;
    struct Case {
        const char* what;
        long long instant;
        bool later;
    };
    const Case cases[] = {
        {"months back", DateTime::addMonth(start, -huge), false},
        {"months on", DateTime::addMonth(start, huge), true},
        {"years back", DateTime::addYear(start, -huge), false},
        {"years on", DateTime::addYear(start, huge), true},
        {"the most months back", DateTime::addMonth(start, std::numeric_limits<long long>::min()), false},
        {"the most years on", DateTime::addYear(start, std::numeric_limits<long long>::max()), true},
    };
    for (const Case& c : cases) {
        if (c.later)
            EXPECT_GT(c.instant, DateTime::addYear(start, 1000000)) << c.what;
        else
            EXPECT_LT(c.instant, DateTime::addYear(start, -1000000)) << c.what;
    }
    EXPECT_EQ(DateTime::addMonth(start, -huge * 1000), DateTime::addMonth(start, std::numeric_limits<long long>::min()))
        << "saturated";
}

TEST(AnyZone, ElapsedTimeSteps)
{
    const long long start = at("2021/06/15 12:00:00.000");
    EXPECT_EQ(DateTime::addMSec(start, 1500), start + 1500);
    EXPECT_EQ(DateTime::addSec(start, -2), start - 2000);
    EXPECT_EQ(DateTime::addMin(start, 3), start + 180000);
    EXPECT_EQ(DateTime::addHour(start, 2), start + 2 * kHour);
    EXPECT_EQ(text(DateTime::addWeek(start, 2)), "2021/06/29 12:00:00.000");
}

TEST(Utc, EpochAndZone)
{
    EXPECT_EQ(text(0), "1970/01/01 00:00:00.000");
    EXPECT_EQ(text(-1), "1969/12/31 23:59:59.999");
    EXPECT_EQ(DateTime::diffTimeZone(), 0);
    EXPECT_EQ(at("nonsense"), 0);
}

TEST(Minus3, EpochAndZone)
{
    EXPECT_EQ(text(0), "1969/12/31 21:00:00.000");
    EXPECT_EQ(DateTime::diffTimeZone(), -3 * kHour);
    EXPECT_EQ(at("nonsense"), 3 * kHour);
}

TEST(India, HalfHourZone)
{
    EXPECT_EQ(DateTime::diffTimeZone(), 5 * kHour + kHour / 2);
    EXPECT_EQ(text(0), "1970/01/01 05:30:00.000");
}

TEST(Cet, DayStepsKeepTheClockAcrossDaylightSavingWhileHoursDoNot)
{
    // Summer time starts on 28 March 2021 at 02:00 local.
    const long long before = at("2021/03/27 10:00:00.000");
    EXPECT_EQ(text(DateTime::addDay(before, 1)), "2021/03/28 10:00:00.000");
    EXPECT_EQ(DateTime::addDay(before, 1) - before, 23 * kHour);
    EXPECT_EQ(text(DateTime::addHour(before, 24)), "2021/03/28 11:00:00.000");
    EXPECT_EQ(text(DateTime::addDay(DateTime::addDay(before, 1), -1)), "2021/03/27 10:00:00.000");
}

TEST(Cet, ZoneIncludesSummerTimeWhileInForce)
{
    const long long zone = DateTime::diffTimeZone();
    EXPECT_TRUE(zone == kHour || zone == 2 * kHour) << zone;
    EXPECT_EQ(text(at("2021/07/01 00:00:00.000")), "2021/07/01 00:00:00.000");
}

}  // namespace
