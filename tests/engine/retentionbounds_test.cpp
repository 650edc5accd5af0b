// The retention bounds of the history tables are told through local-time
// calendar steps every ten minutes and moved along with the clock in between:
// every cycle must still get exactly what the calendar step gives, across
// month ends, daylight saving changes and steps of the wall clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/retentionbounds.h"
#include "local_time.h"
#include "qel/datetime.h"

namespace {

using tarvello::RetentionBounds;
using tarvello::SteppedBound;
using tarvello::TelvaLogConfig;

constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kCycle = 3 * kSecond;

// Runs a case in a zone of its own (POSIX zone strings, no zone database
// needed) and puts the zone of the process back.
class InZone {
public:
    explicit InZone(const char* zone)
    {
        if (const char* was = std::getenv("TZ"))
            fWas = was;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~InZone()
    {
        if (fWas)
            setenv("TZ", fWas->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> fWas;
};

// Milliseconds since the epoch of a local time in the current zone.
int64_t localTime(int year, int month, int day, int hour, int minute)
{
    return localSeconds(year, month, day, hour, minute) * kSecond;
}

std::optional<int64_t> stepped(SteppedBound::Step step, int64_t now, int64_t count)
{
    const long long until = step(now, -count);
    return until > 0 ? std::optional<int64_t>(until) : std::nullopt;
}

std::string text(const std::optional<int64_t>& bound)
{
    return bound ? qel::DateTime::dateTimeToStr(*bound) + " (" + std::to_string(*bound) + ")" : "none";
}

struct RetentionCase {
    const char* name;
    const char* zone;
    int year, month, day, hour, minute;  // local time of the jump the cycles cross
    TelvaLogConfig retention;
};

TelvaLogConfig retention(uint32_t hours, uint32_t days, uint32_t months, uint32_t eventMonths)
{
    TelvaLogConfig log;
    log.histHours = hours;
    log.histDays = days;
    log.histMonths = months;
    log.eventMonths = eventMonths;
    return log;
}

// Cycles 3 s apart from ten minutes before the moment to ten after, then the
// wall clock set back by seven minutes and forward by an hour and a half.
// `phase` places the cycles within their minute.
std::vector<int64_t> cycleTimes(int64_t moment, int64_t phase)
{
    std::vector<int64_t> times;
    for (int64_t now = moment - 10 * kMinute + phase; now < moment + 10 * kMinute; now += kCycle)
        times.push_back(now);
    const int64_t setBack = times.back() - 7 * kMinute;
    for (int64_t now = setBack; now < setBack + 3 * kMinute; now += kCycle)
        times.push_back(now);
    times.push_back(times.back() + 90 * kMinute);
    times.push_back(times.back() + kCycle);
    return times;
}

TEST(RetentionBounds, EveryCycleGetsTheCalendarStepsBound)
{
    const RetentionCase cases[] = {
        // A month back from the 31st is the last day of February: the bound
        // falls back a day at midnight.
        {"month end in UTC", "UTC0", 2026, 3, 31, 0, 0, retention(1, 1, 1, 1)},
        {"month end with daylight saving", "CET-1CEST,M3.5.0,M10.5.0/3", 2026, 5, 31, 0, 0, retention(1, 1, 3, 3)},
        {"end of a leap February", "UTC0", 2028, 3, 1, 0, 0, retention(24, 1, 12, 1)},
        // The clock goes from 02:00 to 03:00 and back from 03:00 to 02:00.
        {"spring forward now", "CET-1CEST,M3.5.0,M10.5.0/3", 2026, 3, 29, 3, 0, retention(1, 1, 1, 1)},
        {"spring forward a day back", "CET-1CEST,M3.5.0,M10.5.0/3", 2026, 3, 30, 2, 30, retention(1, 1, 1, 1)},
        {"fall back now", "CET-1CEST,M3.5.0,M10.5.0/3", 2026, 10, 25, 2, 30, retention(1, 1, 1, 1)},
        {"fall back a month back", "CET-1CEST,M3.5.0,M10.5.0/3", 2026, 11, 25, 2, 30, retention(2, 31, 1, 1)},
        {"local midnight west of Greenwich", "<-03>3", 2026, 7, 1, 0, 0, retention(5, 30, 1, 6)},
        // Retentions reaching back before 1970 prune nothing.
        {"retention past 1970", "UTC0", 2026, 3, 31, 0, 0, retention(1, 30000, 700, 1)},
    };
    for (const RetentionCase& c : cases) {
        SCOPED_TRACE(c.name);
        const InZone zone(c.zone);
        for (const int64_t phase : {1234, 20345, 41456}) {
            RetentionBounds bounds;
            for (const int64_t now : cycleTimes(localTime(c.year, c.month, c.day, c.hour, c.minute), phase)) {
                SCOPED_TRACE("cycle at " + qel::DateTime::dateTimeToStr(now));
                const RetentionBounds::Bounds told = bounds.at(now, c.retention);
                ASSERT_EQ(text(told.hour), text(stepped(qel::DateTime::addHour, now, c.retention.histHours)));
                ASSERT_EQ(text(told.day), text(stepped(qel::DateTime::addDay, now, c.retention.histDays)));
                ASSERT_EQ(text(told.month), text(stepped(qel::DateTime::addMonth, now, c.retention.histMonths)));
                ASSERT_EQ(text(told.event), text(stepped(qel::DateTime::addMonth, now, c.retention.eventMonths)));
            }
        }
    }
}

TEST(RetentionBounds, ANewRetentionTakesEffectAtOnce)
{
    const InZone zone("UTC0");
    RetentionBounds bounds;
    const int64_t now = localTime(2026, 6, 15, 12, 0);
    EXPECT_EQ(text(bounds.at(now, retention(1, 1, 1, 1)).day), text(stepped(qel::DateTime::addDay, now, 1)));
    const RetentionBounds::Bounds changed = bounds.at(now + kCycle, retention(2, 7, 3, 4));
    EXPECT_EQ(text(changed.hour), text(stepped(qel::DateTime::addHour, now + kCycle, 2)));
    EXPECT_EQ(text(changed.day), text(stepped(qel::DateTime::addDay, now + kCycle, 7)));
    EXPECT_EQ(text(changed.month), text(stepped(qel::DateTime::addMonth, now + kCycle, 3)));
    EXPECT_EQ(text(changed.event), text(stepped(qel::DateTime::addMonth, now + kCycle, 4)));
}

// A step that counts its calls; elapsed time, so nothing ever jumps.
int gStepCalls = 0;
long long countedStep(long long dateTime, long long n)
{
    ++gStepCalls;
    return dateTime + n * kMinute;
}

long long failingStep(long long, long long)
{
    ++gStepCalls;
    throw std::runtime_error("no such time");
}

TEST(RetentionBounds, TheStepIsToldTwiceInTenMinutesNotEveryCycle)
{
    gStepCalls = 0;
    SteppedBound bound(countedStep);
    const int64_t start = 1781000000000;
    for (int64_t now = start; now < start + 30 * kMinute; now += kCycle)
        ASSERT_EQ(bound.at(now, 5), now - 5 * kMinute);
    // 600 cycles over half an hour: the bound and its check ten minutes on,
    // every ten minutes.
    EXPECT_EQ(gStepCalls, 6);
}

TEST(RetentionBounds, AFailedStepPrunesNothingAndIsTriedAgain)
{
    gStepCalls = 0;
    SteppedBound bound(failingStep);
    EXPECT_FALSE(bound.at(1781000000000, 5));
    EXPECT_FALSE(bound.at(1781000000000 + kCycle, 5));
    EXPECT_EQ(gStepCalls, 2);
}

}  // namespace
