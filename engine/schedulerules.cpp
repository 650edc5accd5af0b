/*
 * Decides from device schedules, in local time, when a UPS is to go off or wake up. dueAction
 * checks each minute against a schedule that armed built, and markActed then keeps the schedule
 * from acting twice. wakeUpDelay finds the next on instant from the weekday and month masks. Local
 * dates are built through mktime, so out-of-range days and months roll into the next month or
 * year. LocalMinute and getWeekDay count months 1 to 12, while the tm-based helpers count 0 to 11.
 */
#include "engine/schedulerules.h"

#include <ctime>

#include "qel/appguard.h"

namespace tarvello::schedule {

namespace {

constexpr int DAYS_PER_WEEK = 7;
constexpr int MONTHS_PER_YEAR = 12;
constexpr int TM_BASE_YEAR = 1900;

bool hasBit(uint32_t mask, int bit)
{
    // Bits outside 0 to 31 read as clear, so an out-of-range weekday or month never matches and
    // the shift never passes the mask's width.
    return bit >= 0 && bit < 32 && ((mask >> bit) & 1U) != 0;
}

// Local calendar time, normalised as mktime does; the zone decides whether
// daylight saving time applies.
std::tm localTime(int year, int month, int day, int hour, int minute)
{
    std::tm local{};
    local.tm_year = year - TM_BASE_YEAR;
    local.tm_mon = month;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_isdst = -1;
    // Normalises in place: day 32 of month 0 becomes 1 February, with tm_wday filled in; -1 above
    // lets mktime choose standard or daylight time for that date.
    std::mktime(&local);
    return local;
}

int64_t epochSeconds(int year, int month, int day, int hour, int minute)
{
    std::tm local = localTime(year, month, day, hour, minute);
    return static_cast<int64_t>(std::mktime(&local));
}

}  // namespace

LocalMinute localMinute(int64_t epochMs)
{
    const std::time_t seconds = static_cast<std::time_t>(epochMs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    return {local.tm_year + TM_BASE_YEAR, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

int getWeekDay(int day, int month, int year)
{
    // Zeller's congruence, with January and February as months 13 and 14 of
    // the year before.
    if (month < 3) {
        month += MONTHS_PER_YEAR;
        year -= 1;
    }
    const int k = year % 100;
    const int j = year / 100;
    const int h = (day + (13 * (month + 1)) / 5 + k + k / 4 + j / 4 + 5 * j) % DAYS_PER_WEEK;
    // Zeller's h counts from 0 for Saturday, and adding 6 makes Sunday 0. Example, 1 January 2000:
    // this is month 13 of 1999, so k is 99 and j is 19, and h = 259 % 7 = 0, Saturday, returned as
    // 6.
    return (h + 6) % DAYS_PER_WEEK;
}

int getWeekOfMonth(int day, int month, int year)
{
    const int firstWeekDay = getWeekDay(1, month + 1, year);
    // Shifting the day by the weekday of the 1st makes weeks break on Sundays. Example: with the
    // 1st a Wednesday (3), day 4 gives 6 / 7 + 1 = 1 and Sunday the 5th gives 7 / 7 + 1 = 2.
    return (day + firstWeekDay - 1) / DAYS_PER_WEEK + 1;
}

int64_t secondsOfWeekdayOfMonth(int year, int month, int weekDay, int week, int hour, int minute)
{
    // Normalised first, so month 12 is read as January of the next year, and the weekday of the
    // 1st comes with it.
    const std::tm start = localTime(year, month, 1, hour, minute);
    const int startYear = start.tm_year + TM_BASE_YEAR;
    // The Sunday that opens the requested week, as a day number. Example: with the 1st a
    // Wednesday, week 2 gives 8 - 3 = 5. The clamp keeps the search from starting before the 1st.
    int first = (week - 1) * DAYS_PER_WEEK + 1 - start.tm_wday;
    if (first < 1)
        first = 1;
    for (int day = first; day < first + DAYS_PER_WEEK; ++day) {
        // Noon: no zone skips or repeats it.
        const std::tm candidate = localTime(startYear, start.tm_mon, day, 12, 0);
        if (candidate.tm_wday != weekDay)
            continue;
        // Past the month's end, the month's last day of that weekday.
        const int inMonth = candidate.tm_mon == start.tm_mon ? day : day - DAYS_PER_WEEK;
        // Example: a 30-day month opening on Wednesday, week 5, Friday. Here first is 26, and day
        // 31 matches but rolls into the next month, so day 24 is used. Hour and minute come from
        // the normalised start.
        return epochSeconds(startYear, start.tm_mon, inMonth, start.tm_hour, start.tm_min);
    }
    // Reached only when weekDay lies outside 0 to 6, since then no day matches.
    return epochSeconds(year, month, 1, hour, minute);
}

int64_t wakeUpDelay(const DeviceSchedule& schedule, int64_t nowSeconds)
{
    // A specific date, or an on instant after the off instant, is taken as it stands, as a
    // distance from now.
    if (schedule.specific || schedule.utcOn >= schedule.utcOff)
        return static_cast<int64_t>(schedule.utcOn) - nowSeconds;

    // The on instant the client computed has passed: the next on time is
    // found from the weekdays and months the schedule allows.
    const std::time_t now = static_cast<std::time_t>(nowSeconds);
    std::tm today{};
    localtime_r(&now, &today);
    const int year = today.tm_year + TM_BASE_YEAR;

    // The first allowed weekday from tomorrow on, at most six days ahead;
    // none allowed: today's weekday a week ahead.
    int weekDay = (today.tm_wday + 1) % DAYS_PER_WEEK;
    int days = 1;
    while (days < DAYS_PER_WEEK && !hasBit(schedule.allWeekDay, weekDay)) {
        weekDay = (weekDay + 1) % DAYS_PER_WEEK;
        ++days;
    }
    const std::tm onDay = localTime(year, today.tm_mon, today.tm_mday + days, 12, 0);

    // The first allowed month from that day's on; after eleven refusals the
    // twelfth is taken as it is.
    int month = onDay.tm_mon;
    for (int tried = 0; tried < MONTHS_PER_YEAR - 1 && !hasBit(schedule.allMonth, month); ++tried)
        month = (month + 1) % MONTHS_PER_YEAR;

    // The week that day falls in, counted in the chosen month's calendar of this year.
    const int week = getWeekOfMonth(onDay.tm_mday, month, year);
    const int hour = static_cast<int>(schedule.hourOn);
    const int minute = static_cast<int>(schedule.minOn);
    int64_t on = secondsOfWeekdayOfMonth(year, month, weekDay, week, hour, minute);
    // An instant already past moves to the same week and weekday a year later.
    if (on <= nowSeconds)
        on = secondsOfWeekdayOfMonth(year + 1, month, weekDay, week, hour, minute);
    return on - nowSeconds;
}

Due dueAction(const DeviceSchedule& schedule, const Device& device, const LocalMinute& now)
{
    if (schedule.id != device.id || schedule.status != ARMED)
        return Due::Nothing;
    if (schedule.specific) {
        if (static_cast<int>(schedule.year) != now.year || static_cast<int>(schedule.month) != now.month ||
            static_cast<int>(schedule.day) != now.day)
            return Due::Nothing;
    } else if (static_cast<int>(schedule.activeDay) == now.day ||
               !hasBit(schedule.allWeekDay, getWeekDay(now.day, now.month, now.year)) ||
               !hasBit(schedule.allMonth, now.month - 1)) {
        // A weekly schedule rests on the day markActed stored, and also outside its weekdays and
        // months. Month 1 to 12 reads mask bits 0 to 11.
        return Due::Nothing;
    }
    const auto at = [&now](uint32_t hour, uint32_t minute) {
        return static_cast<int>(hour) == now.hour && static_cast<int>(minute) == now.minute;
    };
    // Checked first, so when off and on share a minute the device is turned off.
    if (at(schedule.hourOff, schedule.minOff))
        return Due::Off;
    const DeviceFlags& is = device.flags;
    // A device whose startup flag is set is not woken, even in stand-by.
    if (at(schedule.hourOn, schedule.minOn) && is.connected && is.opStandBy && !is.opStartup)
        return Due::WakeUp;
    return Due::Nothing;
}

void markActed(DeviceSchedule& schedule, const LocalMinute& now)
{
    if (schedule.specific)
        schedule.status = DONE;
    else
        schedule.activeDay = static_cast<uint32_t>(now.day);
}

DeviceSchedule armed(const DeviceSchedule& stored, const std::string& id, const DeviceSchedule& given)
{
    DeviceSchedule schedule = stored;
    schedule.id = id;
    schedule.specific = given.specific;
    schedule.status = ARMED;
    // Zero matches no day of the month, so a re-armed weekly schedule can act again today.
    schedule.activeDay = 0;
    schedule.year = given.specific ? given.year : 0;
    schedule.month = given.specific ? given.month : 0;
    schedule.day = given.specific ? given.day : 0;
    schedule.hourOn = given.hourOn;
    schedule.minOn = given.minOn;
    schedule.utcOn = given.utcOn;
    schedule.hourOff = given.hourOff;
    schedule.minOff = given.minOff;
    schedule.utcOff = given.utcOff;
    // Each kind clears the other's fields: a specific schedule carries no masks, and a weekly one
    // no date.
    schedule.allWeekDay = given.specific ? 0 : given.allWeekDay;
    schedule.allMonth = given.specific ? 0 : given.allMonth;
    return schedule;
}

}  // namespace tarvello::schedule
