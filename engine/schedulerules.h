#pragma once

#include <cstdint>
#include <string>

#include "model/device.h"
#include "model/devicesettings.h"

// The on and off schedules of the devices, and their calendar in the
// computer's local time: a schedule is what a person sets on a wall clock, so
// its minutes stay on the wall clock, and daylight saving time moves them
// with it.
namespace tarvello::schedule {

// A local time to the minute; month 1 to 12, full year.
struct LocalMinute {
    int year;
    int month;
    int day;
    int hour;
    int minute;
};

LocalMinute localMinute(int64_t epochMs);

// 0 Sunday to 6 Saturday; month 1 to 12, full year.
int getWeekDay(int day, int month, int year);

// The week of the month, Sunday to Saturday, that holds the day; week 1
// holds the 1st. Month 0 to 11, full year.
int getWeekOfMonth(int day, int month, int year);

// The local time hour:minute on the given weekday (0 Sunday) of the given
// week of the month (month 0 to 11), in epoch seconds. The first week may
// lack the weekday: then its first day is taken in its place. A week past
// the month's end gives the month's last day of that weekday.
int64_t secondsOfWeekdayOfMonth(int year, int month, int weekDay, int week, int hour, int minute);

// How many seconds from `nowSeconds` the UPS is to switch on again after a
// scheduled shutdown: up to the schedule's next power-on instant, or, for a
// weekly schedule whose on instant came before its off instant, up to the
// on time of the next allowed weekday and month.
int64_t wakeUpDelay(const DeviceSchedule& schedule, int64_t nowSeconds);

// What a device's schedule calls for in the current minute.
enum class Due { Nothing, Off, WakeUp };

// A schedule acts only for its own device and while armed, once per date
// (specific) or day (weekly); the off time comes before the on time, and the
// on time wakes only a connected device that the UPS holds in stand-by.
Due dueAction(const DeviceSchedule& schedule, const Device& device, const LocalMinute& now);

// Marks the schedule as having acted in this minute: a specific date is
// done, a weekly schedule rests until another day.
void markActed(DeviceSchedule& schedule, const LocalMinute& now);

// The schedule states that the engine keeps in `status`.
constexpr uint32_t ARMED = 1;
constexpr uint32_t DONE = 2;

// The device's schedule once `given` is stored over `stored`: armed, with the
// date (specific) or the weekday and month masks (weekly) and the on and off
// times of `given`. `idList` stays as stored.
DeviceSchedule armed(const DeviceSchedule& stored, const std::string& id, const DeviceSchedule& given);

}  // namespace tarvello::schedule
