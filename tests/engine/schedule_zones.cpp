// The on and off schedules follow the computer's local time. This suite runs
// once per fixed zone (schedule.cmake): AnyZone everywhere, Minus3 and Cet
// (with its daylight saving time) each in its own zone.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "engine/schedulerules.h"
#include "local_time.h"
#include "qel/exception.h"
#include "readings.h"
#include "shutdown_fixture.h"
#include "support/expect_failure.h"

namespace {

namespace schedule = tarvello::schedule;
using schedule::Due;
using schedule::LocalMinute;
using tarvello::DeviceSchedule;
using tarvello::ShutdownCause;

// Weekday masks run from Sunday in bit 0 up through seven bits, so 0x7F allows every day; month
// masks have twelve bits, January in bit 0 and December in bit 11, as the December and January
// cases below check.
constexpr uint32_t kAllWeekDays = 0x7F;
constexpr uint32_t kAllMonths = 0xFFF;
constexpr uint32_t kSunday = 1U << 0;
constexpr uint32_t kMonday = 1U << 1;

// Builds an armed weekly schedule for the first simulated UPS, with its off and on times. utcOff
// is left nonzero because AScheduleIsStoredOnlyForAConnectedDevice shows that a schedule with
// utcOff 0 leaves the stored one in place.
DeviceSchedule weekly(uint32_t weekDays, uint32_t months, int hourOff, int minOff, int hourOn, int minOn)
{
    DeviceSchedule plan;
    plan.id = "SIM1200001";
    plan.status = schedule::ARMED;
    plan.allWeekDay = weekDays;
    plan.allMonth = months;
    plan.hourOff = hourOff;
    plan.minOff = minOff;
    plan.hourOn = hourOn;
    plan.minOn = minOn;
    plan.utcOff = 1;
    return plan;
}

// Starts from a weekly schedule with both masks at zero and makes it specific with a date,
// matching what armed() gives for a date ("a date has no masks").
DeviceSchedule onDate(int year, int month, int day, int hourOff, int minOff, int hourOn, int minOn)
{
    DeviceSchedule plan = weekly(0, 0, hourOff, minOff, hourOn, minOn);
    plan.specific = true;
    plan.year = year;
    plan.month = month;
    plan.day = day;
    return plan;
}

// A weekly schedule whose on instant, as its client computed it, has passed:
// the wake-up comes from the weekdays and months.
DeviceSchedule weeklyFrom(uint32_t weekDays, int hourOn, int minOn, int64_t now)
{
    // The client's on instant lies an hour in the past, so wakeUpDelay cannot use it and must find
    // the next allowed weekday. The off instant lies a minute ahead.
    DeviceSchedule plan = weekly(weekDays, kAllMonths, 22, 0, hourOn, minOn);
    plan.utcOn = static_cast<uint32_t>(now - 3600);
    plan.utcOff = static_cast<uint32_t>(now + 60);
    return plan;
}

}  // namespace

TEST(AnyZone, WeekDaysAndWeeksOfTheMonth)
{
    // getWeekDay takes the day, a month counted from 1 and the year, and returns 0 for Sunday; 29
    // February 2000 gives 2.
    EXPECT_EQ(schedule::getWeekDay(1, 1, 2023), 0) << "a Sunday";
    EXPECT_EQ(schedule::getWeekDay(29, 2, 2000), 2) << "a Tuesday";
    EXPECT_EQ(schedule::getWeekDay(31, 12, 2024), 2);
    // getWeekOfMonth counts months from 0, so month 2 is March, and its weeks start on Sunday. 1
    // and 2 March fall in week 1, Sunday the 3rd starts week 2, and Sunday the 31st is in week 6.
    EXPECT_EQ(schedule::getWeekOfMonth(1, 2, 2024), 1) << "1 March 2024, a Friday";
    EXPECT_EQ(schedule::getWeekOfMonth(2, 2, 2024), 1);
    EXPECT_EQ(schedule::getWeekOfMonth(3, 2, 2024), 2) << "the Sunday after";
    EXPECT_EQ(schedule::getWeekOfMonth(31, 2, 2024), 6);

    // The second Monday of April 2024 at 07:30, and a fifth Friday that
    // February lacks: its last Friday.
    EXPECT_EQ(schedule::secondsOfWeekdayOfMonth(2024, 3, 1, 2, 7, 30), localSeconds(2024, 4, 8, 7, 30));
    // The arguments are year, month from 0, weekday, which occurrence, hour and minute. February
    // 2024 has Fridays on the 2nd, 9th, 16th and 23rd, so asking for the fifth gives the 23rd.
    EXPECT_EQ(schedule::secondsOfWeekdayOfMonth(2024, 1, 5, 5, 7, 30), localSeconds(2024, 2, 23, 7, 30));
    EXPECT_EQ(schedule::secondsOfWeekdayOfMonth(2024, 1, 4, 1, 7, 30), localSeconds(2024, 2, 1, 7, 30))
        << "a Thursday, the 1st";
}

TEST(AnyZone, WhatTheCurrentMinuteCallsFor)
{
    // dueAction matches on the device's id, so each reading here is given the same id as the
    // schedules.
    const auto device = [](const std::string& status) {
        tarvello::Device ups = reading(status);
        ups.id = "SIM1200001";
        return ups;
    };
    const tarvello::Device running = device(R"("connected": 1)");
    const tarvello::Device standBy = device(R"("connected": 1, "opStandBy": 1)");
    const tarvello::Device startingUp = device(R"("connected": 1, "opStandBy": 1, "opStartup": 1)");
    // LocalMinute counts months from 1: 1 April and 2 December 2024 are both Mondays.
    const LocalMinute mondayOff{2024, 4, 1, 22, 0};
    const LocalMinute mondayOn{2024, 4, 1, 7, 0};
    const LocalMinute decemberOff{2024, 12, 2, 22, 0};
    DeviceSchedule mondays = weekly(kMonday, kAllMonths, 22, 0, 7, 0);
    DeviceSchedule actedToday = mondays;
    actedToday.activeDay = 1;
    DeviceSchedule otherDevice = mondays;
    otherDevice.id = "SIM1200002";
    DeviceSchedule done = onDate(2024, 4, 1, 22, 0, 7, 0);
    done.status = schedule::DONE;
    DeviceSchedule sameMinute = weekly(kAllWeekDays, kAllMonths, 7, 0, 7, 0);
    struct Case {
        const char* what;
        DeviceSchedule plan;
        tarvello::Device device;
        LocalMinute now;
        Due due;
    };
    // An off is due only in the exact off minute of an allowed day and month. A wake-up is due
    // only when the UPS is in stand-by and not starting up. When off and on fall in the same
    // minute, off wins even in stand-by.
    const Case cases[] = {
        {"the off minute", mondays, running, mondayOff, Due::Off},
        {"the minute after", mondays, running, {2024, 4, 1, 22, 1}, Due::Nothing},
        {"the off minute on a Tuesday", mondays, running, {2024, 4, 2, 22, 0}, Due::Nothing},
        {"acted today already", actedToday, running, mondayOff, Due::Nothing},
        {"another device's schedule", otherDevice, running, mondayOff, Due::Nothing},
        {"the on minute in stand-by", mondays, standBy, mondayOn, Due::WakeUp},
        {"the on minute, already running", mondays, running, mondayOn, Due::Nothing},
        {"the on minute, starting up", mondays, startingUp, mondayOn, Due::Nothing},
        {"December is bit 11", weekly(kMonday, 1U << 11, 22, 0, 7, 0), running, decemberOff, Due::Off},
        {"January is bit 0", weekly(kMonday, 1U << 0, 22, 0, 7, 0), running, decemberOff, Due::Nothing},
        {"off and on in the same minute: off", sameMinute, standBy, mondayOn, Due::Off},
        {"a date's off minute", onDate(2024, 4, 1, 22, 0, 7, 0), running, mondayOff, Due::Off},
        {"another date", onDate(2024, 4, 2, 22, 0, 7, 0), running, mondayOff, Due::Nothing},
        {"a date done", done, running, mondayOff, Due::Nothing},
    };
    for (const Case& c : cases)
        EXPECT_EQ(schedule::dueAction(c.plan, c.device, c.now), c.due) << c.what;

    // Acting on 1 April sets activeDay to 1, and a schedule holding that value does nothing more
    // that day, not even the off minute. Acting on a date marks it DONE instead.
    schedule::markActed(mondays, mondayOn);
    EXPECT_EQ(mondays.activeDay, 1U);
    EXPECT_EQ(schedule::dueAction(mondays, running, mondayOff), Due::Nothing) << "woken today: no off the same day";
    DeviceSchedule date = onDate(2024, 4, 1, 22, 0, 7, 0);
    schedule::markActed(date, mondayOff);
    EXPECT_EQ(date.status, schedule::DONE);
}

TEST(AnyZone, AStoredScheduleIsArmedWithTheFieldsOfItsKind)
{
    DeviceSchedule stored;
    stored.idList = 7;
    stored.status = schedule::DONE;
    stored.activeDay = 12;
    DeviceSchedule given = weekly(kMonday, kAllMonths, 22, 30, 7, 15);
    given.id = "ignored";
    given.year = 2024;
    given.utcOn = 500;
    given.utcOff = 400;
    // armed takes the id from its second argument and idList from the stored schedule. It rearms
    // the status, clears activeDay, and copies the given fields of its kind, so a weekly schedule
    // drops the year but keeps utcOn.
    const DeviceSchedule weeklyOne = schedule::armed(stored, "SIM1200001", given);
    EXPECT_EQ(weeklyOne.id, "SIM1200001");
    EXPECT_EQ(weeklyOne.idList, 7U);
    EXPECT_EQ(weeklyOne.status, schedule::ARMED);
    EXPECT_EQ(weeklyOne.activeDay, 0U);
    EXPECT_EQ(weeklyOne.year, 0U) << "a weekly schedule has no date";
    EXPECT_EQ(weeklyOne.allWeekDay, kMonday);
    EXPECT_EQ(weeklyOne.hourOff * 100 + weeklyOne.minOff, 2230U);
    EXPECT_EQ(weeklyOne.utcOn, 500U);

    const DeviceSchedule dated = schedule::armed(weeklyOne, "SIM1200001", onDate(2024, 4, 1, 22, 0, 7, 0));
    EXPECT_TRUE(dated.specific);
    EXPECT_EQ(dated.year * 10000 + dated.month * 100 + dated.day, 20240401U);
    EXPECT_EQ(dated.allWeekDay | dated.allMonth, 0U) << "a date has no masks";
}

TEST(AnyZone, TheWakeUpComesAtTheClientsOnInstantWhenItIsAhead)
{
    DeviceSchedule plan = weekly(kAllWeekDays, kAllMonths, 22, 0, 7, 0);
    plan.utcOff = 1700000000;
    plan.utcOn = 1700032400;
    // The client's on instant is ahead, so the delay is that instant minus now: 1700032400 −
    // 1700000021 = 32379 s.
    EXPECT_EQ(schedule::wakeUpDelay(plan, 1700000021), 32379);
    plan.specific = true;
    plan.utcOn = 1600000000;
    EXPECT_EQ(schedule::wakeUpDelay(plan, 1600000100), -100) << "a date's instant is taken as it is";
}

TEST(Minus3, TheNextAllowedWeekDayIsCountedInLocalTime)
{
    // Friday 29 March 2024, 22:00:21 here, is already Saturday in UTC.
    const int64_t now = 1711760421;
    // Counted in UTC, the Saturday would be the starting day. Counted locally, it is still Friday,
    // and the next allowed Monday at 07:00 is 1711965600.
    EXPECT_EQ(schedule::wakeUpDelay(weeklyFrom(kMonday, 7, 0, now), now), 1711965600 - now) << "Monday 07:00";
    // With no weekday allowed, the delay falls back to the same local time one week later: Friday
    // 5 April, 22:00.
    EXPECT_EQ(schedule::wakeUpDelay(weeklyFrom(0, 22, 0, now), now), localSeconds(2024, 4, 5, 22, 0) - now)
        << "no weekday allowed: a week ahead";
}

TEST(Cet, AWakeUpAcrossAChangeOfDaylightSavingTimeIsAtTheLocalMinute)
{
    const int64_t spring = 1711832421;  // Saturday 30 March 2024, 22:00:21 CET
    // On the wall clock, 22:00 to 07:00 is nine hours. Spring skips an hour, leaving 28800 − 21 s,
    // and autumn repeats one, giving 36000 − 21 s.
    EXPECT_EQ(schedule::wakeUpDelay(weeklyFrom(kSunday, 7, 0, spring), spring), 28779) << "07:00 CEST, 8 h less 21 s";
    const int64_t autumn = 1729972821;  // Saturday 26 October 2024, 22:00:21 CEST
    EXPECT_EQ(schedule::wakeUpDelay(weeklyFrom(kSunday, 7, 0, autumn), autumn), 35979) << "07:00 CET, 10 h less 21 s";
}

// The schedules on the simulated UPS, the engine's clock set to a local time.
class ScheduleTest : public ShutdownFixture {
protected:
    // Moves both clocks to the instant before the engine starts.
    void setClock(int64_t epochSeconds) { clock->advance(epochSeconds * 1000 - clock->now()); }

    // Stores the schedule through the engine and lets the cycle write it.
    void storeSchedule(DeviceSchedule plan)
    {
        // The plan is passed by address to updDevSchedule, and the cycle that follows is what
        // writes it to the database.
        engine->updDevSchedule(kId, &plan);
        cycles(1);
    }

    static std::string nightOffOrder() { return R"({"command":"progNightOff","delay":5,"id":"SIM1200001"})"; }
    // Flag 0 goes with a scheduled shutdown, using seconds up to the client's on instant; flag 1
    // goes with an on-minute wake-up from stand-by, using 5 seconds.
    static std::string wakeUpOrder(int flag, int64_t seconds)
    {
        return R"({"command":"progWakeUp","flag":)" + std::to_string(flag) + R"(,"id":"SIM1200001","seconds":)" +
               std::to_string(seconds) + "}";
    }
};

TEST_F(ScheduleTest, AnyZoneTheOffMinuteEndsInAScheduledShutdownWithItsWakeUp)
{
    setClock(localSeconds(2024, 3, 29, 21, 59, 30));
    startWith({healthy()}, {policy()});
    DeviceSchedule plan = weekly(kAllWeekDays, kAllMonths, 22, 0, 7, 0);
    plan.utcOff = static_cast<uint32_t>(localSeconds(2024, 3, 29, 22, 0));
    plan.utcOn = static_cast<uint32_t>(localSeconds(2024, 3, 30, 7, 0));
    storeSchedule(plan);
    // The clock starts 30 s before 22:00, so within six cycles the Scheduled countdown must have
    // started in the off minute itself.
    ASSERT_TRUE(cyclesUntil(ShutdownCause::Scheduled, 6));
    EXPECT_EQ(schedule::localMinute(clock->now()).minute, 0) << "in the off minute";
    EXPECT_TRUE(newRows().empty()) << "the off minute writes no row of its own";

    ASSERT_TRUE(cyclesUntilActed(5));
    const int64_t now = clock->now() / 1000;
    // One scheduled shutdown sends three orders in this order: the night off, a wake-up timed to
    // utcOn, and the shutdown itself.
    EXPECT_EQ(newOrders(),
              (std::vector<std::string>{nightOffOrder(), wakeUpOrder(0, plan.utcOn - now), shutdownOrder(1, 1)}));
    EXPECT_EQ(newRows(), std::vector<int>{40});
    ups.write({healthy()});
    cycles(10);
    // Even after the UPS is healthy again in the same minute, no second countdown or order
    // follows.
    EXPECT_FALSE(engine->counter(kId).isActive()) << "once per day";
    EXPECT_TRUE(newOrders().empty());
    engine->stop();
    // activeDay is zero in the stored row, so what the schedule did today lives in memory only.
    EXPECT_EQ(count("SCHEDULE", "id = 'SIM1200001' AND status = 1 AND activeDay = 0 AND hourOff = 22"), 1)
        << "stored as given; the day it acted is kept in memory only";
}

TEST_F(ScheduleTest, AnyZoneTheOnMinuteWakesAUpsInStandByOnce)
{
    setClock(localSeconds(2024, 4, 1, 6, 59, 30));
    startWith({healthy()}, {policy()});
    storeSchedule(weekly(kAllWeekDays, kAllMonths, 22, 0, 7, 0));
    ups.write({sandbox::SimulatedUps::device(kId, R"("connected": 1, "opStandBy": 1, "noVInput": 1)")});
    // The device stays in stand-by for the whole on minute, yet exactly one wake-up order is sent.
    cycles(20);  // the whole minute
    EXPECT_EQ(newOrders(), std::vector<std::string>{wakeUpOrder(1, 5)});
}

TEST_F(ScheduleTest, AnyZoneAWakeUpTheDriverRefusesKeepsNoOtherDeviceWaiting)
{
    const char* const second = "SIM1200002";
    setClock(localSeconds(2024, 4, 1, 6, 59, 30));
    startWith({healthy(), healthy(second)}, {policy(), policy(second)});
    storeSchedule(weekly(kAllWeekDays, kAllMonths, 22, 0, 7, 0));
    const std::string standBy = sandbox::SimulatedUps::device(kId, R"("connected": 1, "opStandBy": 1)");
    // The simulator is told to fail progWakeUp, so the first device's wake-up fails every time it
    // is tried.
    ups.write({standBy, healthy(second)}, R"(, "failingCalls": {"progWakeUp": -1})");
    // Stops one cycle short of 07:00, so the next cycle is the first of the on minute.
    while (schedule::localMinute(clock->now() + CYCLE_MS).minute != 0)
        cycles(1);
    // Drains the second device's rows so far, so that only the rows of the next cycle are
    // compared.
    newRows(second);
    // The first cycle of the on minute: the first device's wake-up fails,
    // and the second device's readings are taken all the same.
    ups.write({standBy, onBattery(second)}, R"(, "failingCalls": {"progWakeUp": -1})");
    cycles(1);
    EXPECT_EQ(logLines("DeviceTelva: <id=SIM1200001>: Error checking the schedule: ").size(), 1U);
    // The failed schedule check on the first device does not stop the cycle. The second device's
    // battery reading is still recorded and starts its EndAutonomy countdown.
    EXPECT_EQ(newRows(second), (std::vector<int>{10, 24}));
    EXPECT_EQ(engine->counter(second).cause(), ShutdownCause::EndAutonomy);
    cycles(1);
    // The failed wake-up is not recorded as acted, so the next cycle in the same minute tries it
    // again and logs a second error.
    EXPECT_EQ(logLines("DeviceTelva: <id=SIM1200001>: Error checking the schedule: ").size(), 2U)
        << "not marked done: tried again within the minute";
}

TEST_F(ScheduleTest, AnyZoneAScheduleIsStoredOnlyForAConnectedDevice)
{
    setClock(localSeconds(2024, 4, 1, 12, 0));
    startWith({healthy()}, {policy()});
    storeSchedule(weekly(kMonday, kAllMonths, 22, 0, 7, 0));
    DeviceSchedule noOffInstant = weekly(kAllWeekDays, kAllMonths, 23, 0, 8, 0);
    noOffInstant.utcOff = 0;
    storeSchedule(noOffInstant);
    // A null plan for a known device fails with −302, the same code as for an unknown id; an empty
    // id fails with −202.
    expectFailure([&] { engine->updDevSchedule(kId, nullptr); }, -302, "Device id <SIM1200001> not found.");
    ups.write({healthy()}, R"(, "unplugged": ["SIM1200001"])");
    cycles(1);
    // The device is unplugged at this point, so this schedule is not stored, as the single row
    // with hourOff 22 checked at the end shows.
    storeSchedule(weekly(kAllWeekDays, kAllMonths, 21, 0, 6, 0));
    expectFailure([&] { engine->updDevSchedule("", nullptr); }, -202, "Device id <null> or <empty> not found.");
    DeviceSchedule any;
    expectFailure([&] { engine->updDevSchedule("SIM1209999", &any); }, -302, "Device id <SIM1209999> not found.");
    engine->stop();
    EXPECT_EQ(count("SCHEDULE"), 1);
    EXPECT_EQ(count("SCHEDULE", "hourOff = 22 AND allWeekDay = 2"), 1) << "the first schedule, kept";
}

TEST_F(ScheduleTest, Minus3ADateIsTheLocalDate)
{
    // 22:00 on 29 March 2024 here is 01:00 on the 30th in UTC.
    setClock(1711760340);  // 21:59:00 here
    startWith({healthy()}, {policy()});
    storeSchedule(onDate(2024, 3, 29, 22, 0, 7, 0));
    // The dated schedule fires at local 22:00 on the 29th, which in UTC is 01:00 on the 30th, so
    // the date is compared in local time.
    ASSERT_TRUE(cyclesUntil(ShutdownCause::Scheduled, 20));
    EXPECT_EQ(clock->now() / 60000, 1711760400 / 60);
}

TEST_F(ScheduleTest, CetTheWakeUpOfAScheduledShutdownSkipsTheHourThatDaylightSavingTimeSkips)
{
    setClock(1711832370);  // Saturday 30 March 2024, 21:59:30 CET
    startWith({healthy()}, {policy()});
    // Bit 6 lets the off fire on this Saturday evening. Sunday is the next allowed day, so the
    // wake-up counts to Sunday 07:00 local time, across the skipped hour.
    DeviceSchedule plan = weekly(kSunday | (1U << 6), kAllMonths, 22, 0, 7, 0);
    plan.utcOn = 1711832370 - 86400;  // the client's last on instant: passed
    plan.utcOff = 1711832400;
    storeSchedule(plan);
    ASSERT_TRUE(cyclesUntilActed(15));
    const int64_t now = clock->now() / 1000;
    EXPECT_EQ(newOrders(),
              (std::vector<std::string>{nightOffOrder(), wakeUpOrder(0, 1711861200 - now), shutdownOrder(1, 1)}))
        << "Sunday 07:00 CEST";
}
