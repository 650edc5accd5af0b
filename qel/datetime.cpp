/*
 * Implements DateTime on QDateTime: each millisecond instant becomes a local QDateTime, is stepped
 * or formatted, and is converted back to milliseconds. Offsets are added to the instant before it
 * is read as local time. Month and year counts are clamped before they reach Qt's int-typed
 * calendar steps.
 */
#include "qel/datetime.h"

#include <QDateTime>

#include <algorithm>

#include "qel/appguard.h"

namespace qel {

namespace {

// fromMSecsSinceEpoch gives a local-time QDateTime, so the calendar steps below work on the local
// clock reading.
QDateTime local(long long dateTime)
{
    return QDateTime::fromMSecsSinceEpoch(dateTime);
}

// Calendar steps saturate at a hundred million years either way: a larger
// count (a retention of 4294967295 months means "keep everything") gives
// the instant of the bound, never a count cut to 32 bits, and the result
// stays within the range of an instant in milliseconds.
constexpr long long MAX_YEARS = 100000000;
constexpr long long MAX_MONTHS = 12 * MAX_YEARS;

// Clamps before narrowing to int: n = 4294967295 against MAX_MONTHS = 1200000000 gives 1200000000,
// where a plain cast would give -1.
int saturated(long long n, long long bound)
{
    return static_cast<int>(std::clamp(n, -bound, bound));
}

// The offset shifts the instant before formatting: offset 3600000 shows the local clock reading
// one hour later.
std::string format(long long dateTime, const QString& pattern, int offset)
{
    return local(dateTime + offset).toString(pattern).toStdString();
}

}  // namespace

long long DateTime::now(int offset)
{
    return QDateTime::currentMSecsSinceEpoch() + offset;
}

std::string DateTime::dateTimeToStr(long long dateTime, const char* format, int offset)
{
    return qel::format(dateTime, QString::fromUtf8(format ? format : DEFAULT_FORMAT), offset);
}

std::string DateTime::dateTimeToStr(long long dateTime, const std::string& format, int offset)
{
    return qel::format(dateTime, QString::fromStdString(format), offset);
}

long long DateTime::strToDateTime(const char* text, const char* format)
{
    return QDateTime::fromString(QString::fromUtf8(text ? text : ""), QString::fromUtf8(format ? format : ""))
        .toMSecsSinceEpoch();
}

long long DateTime::strToDateTime(const std::string& text, const std::string& format)
{
    return strToDateTime(text.c_str(), format.c_str());
}

long long DateTime::diffTimeZone()
{
    // The UTC wall reading is read again as local time, and the gap from it to the real local time
    // is the offset: at UTC+2, 10:00 read as local is two hours before 12:00 local, giving
    // 7200000.
    const QDateTime localNow = QDateTime::currentDateTime();
    const QDateTime utc = localNow.toUTC();
    const QDateTime utcReadAsLocal(utc.date(), utc.time(), Qt::LocalTime);
    return utcReadAsLocal.msecsTo(localNow);
}

long long DateTime::addMSec(long long dateTime, long long n)
{
    return local(dateTime).addMSecs(n).toMSecsSinceEpoch();
}

long long DateTime::addSec(long long dateTime, long long n)
{
    return local(dateTime).addSecs(n).toMSecsSinceEpoch();
}

long long DateTime::addMin(long long dateTime, long long n)
{
    return addSec(dateTime, n * 60);
}

long long DateTime::addHour(long long dateTime, long long n)
{
    return addSec(dateTime, n * 3600);
}

long long DateTime::addDay(long long dateTime, long long n)
{
    // addDays steps the local calendar date, so across a daylight-saving change one day can be 23
    // or 25 hours of elapsed time.
    return local(dateTime).addDays(n).toMSecsSinceEpoch();
}

long long DateTime::addWeek(long long dateTime, long long n)
{
    return addDay(dateTime, n * 7);
}

long long DateTime::addMonth(long long dateTime, long long n)
{
    return local(dateTime).addMonths(saturated(n, MAX_MONTHS)).toMSecsSinceEpoch();
}

long long DateTime::addYear(long long dateTime, long long n)
{
    return local(dateTime).addYears(saturated(n, MAX_YEARS)).toMSecsSinceEpoch();
}

}  // namespace qel
