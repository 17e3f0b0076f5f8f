#pragma once
// Local calendar dates and times of one-second resolution, their text forms, the date reader
// (which also reads the three HTTP date formats) and the date arithmetic of the reports,
// caches and schedules. A DateTime is a plain value; the functions are free and may be called
// from any thread. Conversions to and from seconds since 1970 go through the C library's
// local time: the thread-safe form of localtime, and mktime under one process-wide lock.
//
// Elapsed milliseconds (time-outs, idle times) are measured with a Stopwatch instead.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

// Every field 0 is the empty time, which stands for "unknown" (a missing file, a date that
// could not be read). A date alone has the time fields 0. Ordering compares year, month,
// day, hour, minute and second in that order.
struct DateTime {
    std::uint16_t year = 0;
    std::uint8_t month = 0;   // 1-12
    std::uint8_t day = 0;     // 1-31
    std::uint8_t hour = 0;    // 0-23
    std::uint8_t minute = 0;  // 0-59
    std::uint8_t second = 0;  // 0-59

    bool isEmpty() const { return *this == DateTime{}; }
    // The same day with the time fields 0.
    DateTime date() const { return DateTime{year, month, day, 0, 0, 0}; }

    friend auto operator<=>(const DateTime&, const DateTime&) = default;
};

bool isLeapYear(int year);
// 28 to 31; 0 for a month outside 1-12.
int daysInMonth(int year, int month);

// The current local time.
DateTime now();
// Local time of a count of seconds since 1970; the empty time when the C library cannot
// convert it or its year does not fit.
DateTime fromEpochSeconds(std::int64_t seconds);
// Seconds since 1970 of a local time, daylight saving as the system decides; -1 for the
// empty time or a value the C library cannot convert.
std::int64_t toEpochSeconds(const DateTime& value);

// "%4d-%02d-%02d %2d:%02d:%02d": the hour is padded with a blank, not a zero.
std::string formatDateTime(const DateTime& value);
// "%4d-%02d-%02d".
std::string formatDate(const DateTime& value);

// Reads the system's own two forms above and the HTTP forms of RFC 1123
// ("Sun, 06 Nov 1994 08:49:37 GMT"), RFC 850 ("Sunday, 06-Nov-94 08:49:37 GMT") and asctime
// ("Sun Nov  6 08:49:37 1994"). Two-digit years below 70 are 20xx, others 19xx; years of
// 2100 or later fail. A zone name is ignored: the value is taken as it is written. The
// empty time when the text cannot be read.
DateTime parseDateTime(std::string_view text);

// Arithmetic. Each gives the empty time for the empty time (or a value without a valid
// month) and for a result whose year does not fit.
// Any sign; normalised through mktime, so the wall-clock time moves by the given amount.
DateTime addSeconds(const DateTime& value, std::int64_t seconds);
// Any sign; the time fields are kept.
DateTime addDays(const DateTime& value, std::int64_t days);
// 0 = Sunday ... 6 = Saturday; -1 for the empty time.
int dayOfWeek(const DateTime& value);
// The following give dates (time fields 0).
// A Sunday belongs to the week that began six days before.
DateTime mondayOfWeek(const DateTime& value);
DateTime firstDayOfMonth(const DateTime& value);
DateTime lastDayOfMonth(const DateTime& value);
// January 1 and December 31 of the value's year.
DateTime firstDayOfYear(const DateTime& value);
DateTime lastDayOfYear(const DateTime& value);
// to minus from in seconds, through the local-time conversion; 0 when either is empty.
std::int64_t secondsBetween(const DateTime& from, const DateTime& to);

}  // namespace zelk
