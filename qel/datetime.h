#pragma once

#include <cstdint>
#include <string>

#include "qel/object.h"

namespace qel {

// Instants are signed milliseconds since 1970-01-01 00:00:00.000 UTC. Local
// time enters only in text forms and calendar steps, which use Qt's QDateTime
// pattern language. now() is the wall clock; timers use a monotonic one.
class DateTime : public Object {
public:
    static long long now(int offset = 0);

    // A null pattern stands for DEFAULT_FORMAT; an empty std::string pattern
    // gives an empty text.
    static std::string dateTimeToStr(long long dateTime, const char* format = nullptr, int offset = 0);
    static std::string dateTimeToStr(long long dateTime, const std::string& format, int offset = 0);

    // Local date and time read with the pattern (null counts as empty). Text
    // that does not match gives the instant of an invalid date (1970-01-01
    // 00:00:00.000 local time).
    static long long strToDateTime(const char* text, const char* format);
    static long long strToDateTime(const std::string& text, const std::string& format);

    // The current offset of local time from UTC in ms, positive east of Greenwich.
    static long long diffTimeZone();

    // Elapsed-time steps: an hour is always 3600 s.
    static long long addMSec(long long dateTime, long long n);
    static long long addSec(long long dateTime, long long n);
    static long long addMin(long long dateTime, long long n);
    static long long addHour(long long dateTime, long long n);
    // Calendar steps keep the local clock reading (and the day of the month,
    // limited to the target month's last day). Month and year counts
    // saturate at a hundred million years either way.
    static long long addDay(long long dateTime, long long n);
    static long long addWeek(long long dateTime, long long n);
    static long long addMonth(long long dateTime, long long n);
    static long long addYear(long long dateTime, long long n);

    static constexpr const char* DEFAULT_FORMAT = "yyyy/MM/dd HH:mm:ss.zzz";
};

}  // namespace qel
