#include "runtime/date_time.h"

#include <cstdio>
#include <ctime>

#include "platform/process_info.h"
#include "runtime/lock.h"
#include "runtime/text.h"

namespace zelk {
namespace {

// mktime reads and may change the process's time zone state; it runs under this lock.
// Created on first use.
Lock& localTimeLock() {
    static Lock lock;
    return lock;
}

constexpr int kMaxYear = 65535;

bool hasDate(const DateTime& value) { return value.month >= 1 && value.month <= 12; }

DateTime makeDateTime(long long year, int month, int day, int hour, int minute, int second) {
    if (year < 0 || year > kMaxYear) return DateTime{};
    return DateTime{static_cast<std::uint16_t>(year),  static_cast<std::uint8_t>(month),
                    static_cast<std::uint8_t>(day),    static_cast<std::uint8_t>(hour),
                    static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second)};
}

DateTime fromTm(const std::tm& tm) {
    return makeDateTime(static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday,
                        tm.tm_hour, tm.tm_min, tm.tm_sec);
}

std::tm toTm(const DateTime& value) {
    std::tm tm{};
    tm.tm_year = value.year - 1900;
    tm.tm_mon = value.month - 1;
    tm.tm_mday = value.day;
    tm.tm_hour = value.hour;
    tm.tm_min = value.minute;
    tm.tm_sec = value.second;
    tm.tm_isdst = -1;
    return tm;
}

// mktime's -1 is also a valid instant; a failed call leaves tm_wday untouched.
bool normalise(std::tm& tm, std::time_t& seconds) {
    tm.tm_wday = -1;
    LockGuard guard(localTimeLock());
    seconds = std::mktime(&tm);
    return tm.tm_wday >= 0;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12, any day count).
long long daysFromCivil(long long year, int month, long long day) {
    year -= month <= 2;
    long long era = (year >= 0 ? year : year - 399) / 400;
    long long yearOfEra = year - era * 400;
    long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

DateTime civilFromDays(long long days, const DateTime& time) {
    days += 719468;
    long long era = (days >= 0 ? days : days - 146096) / 146097;
    long long dayOfEra = days - era * 146097;
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    long long shifted = (5 * dayOfYear + 2) / 153;
    int day = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
    int month = static_cast<int>(shifted < 10 ? shifted + 3 : shifted - 9);
    long long year = yearOfEra + era * 400 + (month <= 2);
    return makeDateTime(year, month, day, time.hour, time.minute, time.second);
}

// The cursor of parseDateTime. Every number reader skips white space first and needs at
// least one digit.
class DateReader {
public:
    explicit DateReader(std::string_view text) : text_(text) {}

    // At most maxDigits digits, or any number when maxDigits is 0 (kept below a billion,
    // which every range check then refuses).
    bool readNumber(int maxDigits, int& value) {
        skipWhiteSpace();
        int digits = 0;
        value = 0;
        while (position_ < text_.size() && isDigit(text_[position_]) &&
               (maxDigits == 0 || digits < maxDigits)) {
            if (value < 100000000) value = value * 10 + (text_[position_] - '0');
            ++position_;
            ++digits;
        }
        return digits > 0;
    }

    bool readYear(int& year) { return readNumber(4, year) && applyYearRule(year); }

    static bool applyYearRule(int& year) {
        if (year >= 2100) return false;
        if (year < 1900) {
            if (year >= 100) return false;
            year += year < 70 ? 2000 : 1900;
        }
        return true;
    }

    bool readInRange(int maxDigits, int low, int high, int& value) {
        return readNumber(maxDigits, value) && value >= low && value <= high;
    }

    bool readTime(int& hour, int& minute, int& second) {
        return readInRange(0, 0, 23, hour) && expect(':') && readInRange(0, 0, 59, minute) &&
               expect(':') && readInRange(0, 0, 59, second);
    }

    // A run of letters after white space.
    bool readWord(std::string_view& word) {
        skipWhiteSpace();
        std::size_t start = position_;
        while (position_ < text_.size() && isLetter(text_[position_])) ++position_;
        word = text_.substr(start, position_ - start);
        return !word.empty();
    }

    // A word whose first three letters name a month; the cursor stays where it was when
    // there is none.
    bool readMonthName(int& month) {
        static constexpr std::string_view kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                       "jul", "aug", "sep", "oct", "nov", "dec"};
        std::size_t start = position_;
        std::string_view word;
        if (readWord(word) && word.size() >= 3) {
            for (int i = 0; i < 12; ++i) {
                if (equalsNoCase(word.substr(0, 3), kMonths[i])) {
                    month = i + 1;
                    return true;
                }
            }
        }
        position_ = start;
        return false;
    }

    // Skips one character when it is not a letter or digit (a separator such as '-' or ',').
    void skipSeparator() {
        if (position_ < text_.size() && !isLetterOrDigit(text_[position_])) ++position_;
    }

    void skipWhiteSpace() {
        while (position_ < text_.size() && isWhiteSpace(text_[position_])) ++position_;
    }

    bool expect(char c) {
        if (position_ >= text_.size() || text_[position_] != c) return false;
        ++position_;
        return true;
    }

    void rewind() { position_ = 0; }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// The system's own forms, after the year: month, day and time, each optional from the day on.
DateTime readNumericDate(DateReader& reader, int year) {
    int month = 0;
    reader.skipSeparator();
    if (!reader.readInRange(2, 1, 12, month)) return DateTime{};
    reader.skipSeparator();
    int day = 0;
    if (!reader.readNumber(2, day)) return makeDateTime(year, month, 1, 0, 0, 0);
    if (day < 1 || day > 31) return DateTime{};
    int hour = 0, minute = 0, second = 0;
    if (!reader.readTime(hour, minute, second)) hour = minute = second = 0;
    return makeDateTime(year, month, day, hour, minute, second);
}

// The HTTP forms, after the week day and its comma.
DateTime readHttpDate(DateReader& reader) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (reader.readMonthName(month)) {
        // asctime: Sun Nov  6 08:49:37 1994
        if (!reader.readInRange(2, 1, 31, day) || !reader.readTime(hour, minute, second) ||
            !reader.readYear(year)) {
            return DateTime{};
        }
    } else {
        // RFC 1123: Sun, 06 Nov 1994 08:49:37 GMT; RFC 850: Sunday, 06-Nov-94 08:49:37 GMT
        if (!reader.readInRange(2, 1, 31, day)) return DateTime{};
        reader.skipSeparator();
        if (!reader.readMonthName(month)) return DateTime{};
        reader.skipSeparator();
        if (!reader.readYear(year) || !reader.readTime(hour, minute, second)) return DateTime{};
    }
    return makeDateTime(year, month, day, hour, minute, second);
}

}  // namespace

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 0;
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

DateTime now() { return fromEpochSeconds(static_cast<std::int64_t>(std::time(nullptr))); }

DateTime fromEpochSeconds(std::int64_t seconds) {
    std::tm tm{};
    return platform::localTime(seconds, tm) ? fromTm(tm) : DateTime{};
}

std::int64_t toEpochSeconds(const DateTime& value) {
    if (!hasDate(value)) return -1;
    std::tm tm = toTm(value);
    std::time_t seconds = 0;
    return normalise(tm, seconds) ? static_cast<std::int64_t>(seconds) : -1;
}

std::string formatDateTime(const DateTime& value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%4d-%02d-%02d %2d:%02d:%02d", value.year, value.month,
                  value.day, value.hour, value.minute, value.second);
    return buffer;
}

std::string formatDate(const DateTime& value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%4d-%02d-%02d", value.year, value.month, value.day);
    return buffer;
}

DateTime parseDateTime(std::string_view text) {
    DateReader reader(text);
    int year = 0;
    if (reader.readNumber(4, year)) {
        if (!DateReader::applyYearRule(year)) return DateTime{};
        return readNumericDate(reader, year);
    }
    reader.rewind();
    std::string_view weekDay;
    if (!reader.readWord(weekDay)) return DateTime{};
    reader.skipSeparator();
    reader.skipWhiteSpace();
    return readHttpDate(reader);
}

DateTime addSeconds(const DateTime& value, std::int64_t seconds) {
    if (!hasDate(value)) return DateTime{};
    // Split so that each tm field stays far inside int; mktime normalises them together.
    constexpr std::int64_t kMaxDays = 30000000;  // beyond any year that fits
    std::int64_t days = seconds / 86400;
    if (days > kMaxDays || days < -kMaxDays) return DateTime{};
    std::tm tm = toTm(value);
    tm.tm_mday += static_cast<int>(days);
    tm.tm_sec += static_cast<int>(seconds % 86400);
    std::time_t ignored = 0;
    return normalise(tm, ignored) ? fromTm(tm) : DateTime{};
}

DateTime addDays(const DateTime& value, std::int64_t days) {
    if (!hasDate(value)) return DateTime{};
    constexpr std::int64_t kMaxDays = 30000000;
    if (days > kMaxDays || days < -kMaxDays) return DateTime{};
    return civilFromDays(daysFromCivil(value.year, value.month, value.day) + days, value);
}

int dayOfWeek(const DateTime& value) {
    if (!hasDate(value)) return -1;
    long long days = daysFromCivil(value.year, value.month, value.day);
    // 1970-01-01 was a Thursday.
    return static_cast<int>(((days + 4) % 7 + 7) % 7);
}

DateTime mondayOfWeek(const DateTime& value) {
    if (!hasDate(value)) return DateTime{};
    return addDays(value.date(), -((dayOfWeek(value) + 6) % 7));
}

DateTime firstDayOfMonth(const DateTime& value) {
    if (!hasDate(value)) return DateTime{};
    return makeDateTime(value.year, value.month, 1, 0, 0, 0);
}

DateTime lastDayOfMonth(const DateTime& value) {
    if (!hasDate(value)) return DateTime{};
    return makeDateTime(value.year, value.month, daysInMonth(value.year, value.month), 0, 0, 0);
}

DateTime firstDayOfYear(const DateTime& value) {
    if (!hasDate(value)) return DateTime{};
    return makeDateTime(value.year, 1, 1, 0, 0, 0);
}

DateTime lastDayOfYear(const DateTime& value) {
    if (!hasDate(value)) return DateTime{};
    return makeDateTime(value.year, 12, 31, 0, 0, 0);
}

std::int64_t secondsBetween(const DateTime& from, const DateTime& to) {
    if (!hasDate(from) || !hasDate(to)) return 0;
    std::tm a = toTm(from);
    std::tm b = toTm(to);
    std::time_t first = 0, second = 0;
    if (!normalise(a, first) || !normalise(b, second)) return 0;
    return static_cast<std::int64_t>(second) - static_cast<std::int64_t>(first);
}

}  // namespace zelk
