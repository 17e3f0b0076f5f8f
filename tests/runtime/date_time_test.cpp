#include "runtime/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zelk {
namespace {

DateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return DateTime{static_cast<std::uint16_t>(year),  static_cast<std::uint8_t>(month),
                    static_cast<std::uint8_t>(day),    static_cast<std::uint8_t>(hour),
                    static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second)};
}

TEST(DateTime, EmptyIsEveryFieldZeroAndOrdersFirst) {
    EXPECT_TRUE(DateTime{}.isEmpty());
    EXPECT_FALSE(at(0, 0, 0, 0, 0, 1).isEmpty());
    EXPECT_LT(DateTime{}, at(1970, 1, 1));
}

TEST(DateTime, OrdersByYearMonthDayHourMinuteSecond) {
    std::vector<DateTime> ascending = {at(2005, 12, 31, 23, 59, 59),
                                       at(2006, 1, 1),
                                       at(2006, 1, 1, 0, 0, 1),
                                       at(2006, 1, 1, 0, 1, 0),
                                       at(2006, 1, 1, 1, 0, 0),
                                       at(2006, 1, 2),
                                       at(2006, 2, 1)};
    for (std::size_t i = 1; i < ascending.size(); ++i) {
        SCOPED_TRACE(formatDateTime(ascending[i]));
        EXPECT_LT(ascending[i - 1], ascending[i]);
        EXPECT_GT(ascending[i], ascending[i - 1]);
    }
    EXPECT_EQ(at(2006, 1, 21, 6, 5, 4), at(2006, 1, 21, 6, 5, 4));
    EXPECT_EQ(at(2006, 1, 21, 6, 5, 4).date(), at(2006, 1, 21));
}

TEST(FormatDateTime, PadsTheHourWithABlank) {
    EXPECT_EQ(formatDateTime(at(2006, 1, 21, 6, 5, 4)), "2006-01-21  6:05:04");
    EXPECT_EQ(formatDateTime(at(2006, 11, 30, 16, 0, 59)), "2006-11-30 16:00:59");
    EXPECT_EQ(formatDate(at(2006, 1, 21, 6, 5, 4)), "2006-01-21");
    EXPECT_EQ(formatDateTime(DateTime{}), "   0-00-00  0:00:00");
}

TEST(ParseDateTime, ReadsItsOwnFormsBack) {
    for (DateTime value : {at(2006, 1, 21, 6, 5, 4), at(1999, 12, 31, 23, 59, 59), at(2000, 2, 29),
                           at(1900, 1, 1), at(2099, 12, 31, 0, 0, 1)}) {
        SCOPED_TRACE(formatDateTime(value));
        EXPECT_EQ(parseDateTime(formatDateTime(value)), value);
        EXPECT_EQ(parseDateTime(formatDate(value)), value.date());
    }
}

struct ParseRow {
    std::string_view text;
    DateTime value;
};

void expectParses(std::initializer_list<ParseRow> rows) {
    for (const ParseRow& row : rows) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
        EXPECT_EQ(formatDateTime(parseDateTime(row.text)), formatDateTime(row.value));
    }
}

TEST(ParseDateTime, ReadsNumericDates) {
    expectParses({
        {"2006-01-21", at(2006, 1, 21)},
        {"  2006-01-21 16:05:04", at(2006, 1, 21, 16, 5, 4)},
        {"2006/1/2 3:4:5", at(2006, 1, 2, 3, 4, 5)},
        {"2006-01", at(2006, 1, 1)},
        {"2006-01-", at(2006, 1, 1)},
        {"20060121", at(2006, 1, 21)},
        {"06-01-21", at(2006, 1, 21)},
        {"0-1-1", at(2000, 1, 1)},
        {"69-12-31", at(2069, 12, 31)},
        {"70-01-01", at(1970, 1, 1)},
        {"99-12-31", at(1999, 12, 31)},
        // A time that cannot be read leaves the date.
        {"2006-01-21 25:00:00", at(2006, 1, 21)},
        {"2006-01-21 12:30", at(2006, 1, 21)},
        {"2006-01-21T12:30:00", at(2006, 1, 21)},
        {"2006-01-21 12:60:00", at(2006, 1, 21)},
        {"2006-01-21 99999999999999999999:00:00", at(2006, 1, 21)},
        {"2006-01-21 007:08:09 and more", at(2006, 1, 21, 7, 8, 9)},
    });
}

TEST(ParseDateTime, RefusesNumericDatesOutOfRange) {
    for (std::string_view text :
         {"2150-01-01", "2100-01-01", "1899-12-31", "100-01-01", "2006", "2006-", "2006-13-01",
          "2006-00-10", "2006-01-32", "2006-01-00", "2006-x-01", "2006--01-01"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parseDateTime(text).isEmpty());
    }
}

TEST(ParseDateTime, ReadsTheThreeHttpFormsAlike) {
    DateTime instant = at(1994, 11, 6, 8, 49, 37);
    expectParses({
        {"Sun, 06 Nov 1994 08:49:37 GMT", instant},
        {"Sunday, 06-Nov-94 08:49:37 GMT", instant},
        {"Sun Nov  6 08:49:37 1994", instant},
        {"Sun, 06 November 1994 08:49:37 GMT", instant},
        {"sun, 6 NOV 1994 8:49:37 gmt", instant},
        {"Sun Nov 6 08:49:37 94", instant},
        // No zone conversion: the written time is taken as it is.
        {"Sun, 06 Nov 1994 08:49:37 +0200", instant},
        {"Sun, 06 Nov 1994 08:49:37", instant},
        {"Thu, 01-Jan-1970 00:00:01 GMT", at(1970, 1, 1, 0, 0, 1)},
        {"Wed, 21-Oct-2015 07:28:00 GMT", at(2015, 10, 21, 7, 28, 0)},
        {"Tue, 29 Feb 2000 00:00:00 GMT", at(2000, 2, 29)},
    });
}

TEST(ParseDateTime, RefusesBrokenHttpDates) {
    for (std::string_view text : {"",
                                  "   ",
                                  ",",
                                  "garbage",
                                  "Sun,",
                                  "06 Nov 1994 08:49:37 GMT",
                                  ", 06 Nov 1994 08:49:37 GMT",
                                  "Sun, 06 Xyz 1994 08:49:37 GMT",
                                  "Sun, 06 No 1994 08:49:37 GMT",
                                  "Sun, 06 Nov 1994",
                                  "Sun, 06 Nov 1994 08:49 GMT",
                                  "Sun, 00 Nov 1994 08:49:37 GMT",
                                  "Sun, 32 Nov 1994 08:49:37 GMT",
                                  "Sun, 06 Nov 1994 24:00:00 GMT",
                                  "Sun, 06 Nov 2150 08:49:37 GMT",
                                  "Sun, 06 Nov 194 08:49:37 GMT",
                                  "Sun Nov  6 08:49:37",
                                  "Sun Nov  6 1994",
                                  "Sun Nov 08:49:37 1994",
                                  "\xff\xfe\x80",
                                  "Sun, 06 Nov \xff 08:49:37 GMT"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        EXPECT_TRUE(parseDateTime(text).isEmpty());
    }
}

TEST(Calendar, KnowsLeapYearsAndMonthLengths) {
    struct Row {
        int year;
        bool leap;
    };
    for (Row row : {Row{1900, false}, Row{1996, true}, Row{2000, true}, Row{2004, true},
                    Row{2006, false}, Row{2100, false}, Row{2400, true}}) {
        SCOPED_TRACE(row.year);
        EXPECT_EQ(isLeapYear(row.year), row.leap);
        EXPECT_EQ(daysInMonth(row.year, 2), row.leap ? 29 : 28);
    }
    EXPECT_EQ(daysInMonth(2006, 1), 31);
    EXPECT_EQ(daysInMonth(2006, 4), 30);
    EXPECT_EQ(daysInMonth(2006, 12), 31);
    EXPECT_EQ(daysInMonth(2006, 0), 0);
    EXPECT_EQ(daysInMonth(2006, 13), 0);
}

TEST(DateArithmetic, AddsDaysAcrossMonthAndYearEnds) {
    struct Row {
        DateTime from;
        int days;
        DateTime to;
    };
    for (Row row :
         {Row{at(2006, 1, 31), 1, at(2006, 2, 1)},
          Row{at(2006, 12, 31, 23, 59, 59), 1, at(2007, 1, 1, 23, 59, 59)},
          Row{at(2007, 1, 1), -1, at(2006, 12, 31)}, Row{at(2004, 2, 28), 1, at(2004, 2, 29)},
          Row{at(2006, 2, 28), 1, at(2006, 3, 1)}, Row{at(2000, 3, 1), -1, at(2000, 2, 29)},
          Row{at(1900, 3, 1), -1, at(1900, 2, 28)}, Row{at(2006, 1, 21), 0, at(2006, 1, 21)},
          Row{at(2006, 1, 21), 365, at(2007, 1, 21)}, Row{at(2004, 1, 21), 366, at(2005, 1, 21)},
          Row{at(2006, 1, 21), -7, at(2006, 1, 14)}, Row{at(1970, 1, 1), -1, at(1969, 12, 31)}}) {
        SCOPED_TRACE(formatDateTime(row.from) + " + " + std::to_string(row.days));
        EXPECT_EQ(addDays(row.from, row.days), row.to);
    }
}

TEST(DateArithmetic, KnowsTheDayOfTheWeek) {
    struct Row {
        DateTime date;
        int day;
    };
    for (Row row :
         {Row{at(1994, 11, 6, 8, 49, 37), 0}, Row{at(2006, 1, 21), 6}, Row{at(1970, 1, 1), 4},
          Row{at(2000, 2, 29), 2}, Row{at(2006, 3, 1), 3}, Row{at(1900, 1, 1), 1}}) {
        SCOPED_TRACE(formatDate(row.date));
        EXPECT_EQ(dayOfWeek(row.date), row.day);
    }
}

TEST(DateArithmetic, FindsTheMondayOfTheWeek) {
    struct Row {
        DateTime date;
        DateTime monday;
    };
    for (Row row :
         {Row{at(2006, 1, 16), at(2006, 1, 16)}, Row{at(2006, 1, 21, 13, 0, 0), at(2006, 1, 16)},
          // A Sunday belongs to the week that began six days before.
          Row{at(2006, 1, 22), at(2006, 1, 16)}, Row{at(2006, 3, 1), at(2006, 2, 27)},
          Row{at(2006, 1, 1), at(2005, 12, 26)}}) {
        SCOPED_TRACE(formatDate(row.date));
        EXPECT_EQ(mondayOfWeek(row.date), row.monday);
    }
}

TEST(DateArithmetic, FindsTheEndsOfMonthAndYear) {
    struct Row {
        DateTime date;
        DateTime first, last;
    };
    for (Row row : {Row{at(2006, 1, 21, 6, 5, 4), at(2006, 1, 1), at(2006, 1, 31)},
                    Row{at(2000, 2, 10), at(2000, 2, 1), at(2000, 2, 29)},
                    Row{at(1900, 2, 28), at(1900, 2, 1), at(1900, 2, 28)},
                    Row{at(2006, 2, 1), at(2006, 2, 1), at(2006, 2, 28)},
                    Row{at(2006, 4, 30), at(2006, 4, 1), at(2006, 4, 30)},
                    Row{at(2006, 12, 31, 23, 0, 0), at(2006, 12, 1), at(2006, 12, 31)}}) {
        SCOPED_TRACE(formatDate(row.date));
        EXPECT_EQ(firstDayOfMonth(row.date), row.first);
        EXPECT_EQ(lastDayOfMonth(row.date), row.last);
    }
    EXPECT_EQ(firstDayOfYear(at(2006, 7, 4, 12, 0, 0)), at(2006, 1, 1));
    EXPECT_EQ(lastDayOfYear(at(2006, 7, 4, 12, 0, 0)), at(2006, 12, 31));
}

TEST(DateArithmetic, KeepsTheEmptyTimeEmpty) {
    DateTime empty;
    EXPECT_TRUE(addDays(empty, 3).isEmpty());
    EXPECT_TRUE(addSeconds(empty, 3).isEmpty());
    EXPECT_TRUE(mondayOfWeek(empty).isEmpty());
    EXPECT_TRUE(firstDayOfMonth(empty).isEmpty());
    EXPECT_TRUE(lastDayOfMonth(empty).isEmpty());
    EXPECT_TRUE(firstDayOfYear(empty).isEmpty());
    EXPECT_TRUE(lastDayOfYear(empty).isEmpty());
    EXPECT_EQ(dayOfWeek(empty), -1);
    EXPECT_EQ(secondsBetween(empty, at(2006, 1, 1)), 0);
    EXPECT_EQ(toEpochSeconds(empty), -1);
}

TEST(DateArithmetic, RefusesResultsWhoseYearDoesNotFit) {
    EXPECT_TRUE(addDays(at(0, 1, 1), -1).isEmpty());
    EXPECT_TRUE(addDays(at(65535, 12, 31), 1).isEmpty());
    EXPECT_TRUE(addDays(at(2006, 1, 1), INT64_MAX).isEmpty());
    EXPECT_TRUE(addSeconds(at(2006, 1, 1), INT64_MIN).isEmpty());
    EXPECT_TRUE(fromEpochSeconds(INT64_MAX).isEmpty());
}

TEST(DateArithmetic, NowIsTheCurrentLocalTime) {
    DateTime before = fromEpochSeconds(static_cast<std::int64_t>(std::time(nullptr)));
    DateTime current = now();
    DateTime after = fromEpochSeconds(static_cast<std::int64_t>(std::time(nullptr)));
    EXPECT_FALSE(current.isEmpty());
    EXPECT_LE(before, current);
    EXPECT_LE(current, after);
}

}  // namespace
}  // namespace zelk
