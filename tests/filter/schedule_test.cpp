#include "filter/schedule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

constexpr int kSunday = 0, kMonday = 1, kFriday = 5, kSaturday = 6;

int at(int hour, int minute) { return hour * 60 + minute; }

TEST(Schedule, ParsesAndWritesBackItsTextForm) {
    struct Row {
        const char* text;
        const char* written;
    };
    const Row rows[] = {
        {"mon-fri: 9-17:30", "mon-fri: 9:00-17:30"},
        {"  Monday - Friday :  9 - 17 : 30 ", "mon-fri: 9:00-17:30"},
        {"22:00-6:00", "22:00-6:00"},
        {"sat-sun", "sat-sun"},
        {"9-12, 12:01-13", "9:00-13:00"},  // adjacent ranges merge
        {"9-12,12-13", "9:00-13:00"},
        {"mon,tue,thu", "mon-tue,thu"},
        {"mo: 9:05; we: 0-0:30, 23:59", "mon: 9:05; wed: 0:00-0:30,23:59"},
        {"7", "7:00"},
        {"mon-sun", ""},  // every day, all day: nothing to write
        {"0-23:59", ""},
        {";;mon;", "mon"},
        {"\tsu\r\n:\n1-2", "sun: 1:00-2:00"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Schedule schedule;
        EXPECT_TRUE(schedule.parse(row.text));
        EXPECT_EQ(schedule.toText(), row.written);
        Schedule again;
        EXPECT_TRUE(again.parse(schedule.toText()));
        EXPECT_EQ(again.toText(), row.written);
    }
}

TEST(Schedule, StopsAtASyntaxErrorKeepingTheEntriesBeforeIt) {
    struct Row {
        const char* text;
        const char* kept;
    };
    const Row rows[] = {
        {"holiday", ""},
        {"mon: 25", ""},
        {"mon: 9:60", ""},
        {"tue; mon: 9-", "tue"},
        {"tue; mon-", "tue"},
        {"tue; mon:", "tue"},
        {"9:", ""},
        {"sat; mon, xx; sun", "sat"},
        {"9-10; %", "9:00-10:00"},
        {"mon: 99999999999999999999", ""},
        {"m", ""},
        {"caf\xe9", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        Schedule schedule;
        EXPECT_FALSE(schedule.parse(row.text));
        EXPECT_EQ(schedule.toText(), row.kept);
    }
}

TEST(Schedule, AParseReplacesTheEntriesBefore) {
    Schedule schedule;
    ASSERT_TRUE(schedule.parse("mon"));
    EXPECT_FALSE(schedule.parse("nonsense"));
    EXPECT_TRUE(schedule.isEmpty());
    EXPECT_TRUE(schedule.isActiveAt(kMonday, at(3, 0)));  // empty is always active
}

TEST(Schedule, IsActiveOnTheGivenDaysAndMinutesBothEndsIncluded) {
    struct Probe {
        int day;
        int minute;
        bool active;
    };
    struct Row {
        const char* text;
        std::vector<Probe> probes;
    };
    const Row rows[] = {
        {"mon-fri: 9-17:30",
         {{kMonday, at(9, 0), true},
          {kFriday, at(17, 30), true},
          {kFriday, at(17, 31), false},
          {kMonday, at(8, 59), false},
          {kSaturday, at(12, 0), false}}},
        {"22:00-6:00",
         {{kSunday, at(23, 0), true},
          {kMonday, at(5, 59), true},
          {kMonday, at(6, 0), true},
          {kMonday, at(6, 1), false},
          {kMonday, at(21, 59), false}}},
        {"sat-sun",
         {{kSaturday, 0, true}, {kSunday, at(23, 59), true}, {kMonday, at(12, 0), false}}},
        {"mon: 9; tue: 10-11",
         {{kMonday, at(9, 0), true},
          {kMonday, at(9, 1), false},
          {kMonday, at(10, 30), false},
          {2, at(10, 30), true}}},
        {"", {{kMonday, 0, true}, {kSunday, at(23, 59), true}}},
    };
    for (const Row& row : rows) {
        Schedule schedule;
        ASSERT_TRUE(schedule.parse(row.text)) << row.text;
        for (const Probe& probe : row.probes) {
            SCOPED_TRACE(std::string(row.text) + " day " + std::to_string(probe.day) + " minute " +
                         std::to_string(probe.minute));
            EXPECT_EQ(schedule.isActiveAt(probe.day, probe.minute), probe.active);
        }
    }
}

TEST(Schedule, IsActiveAtALocalTime) {
    Schedule schedule;
    ASSERT_TRUE(schedule.parse("mon-fri: 9-17:30"));
    // 2026-01-05 is a Monday.
    EXPECT_TRUE(schedule.isActiveAt(DateTime{2026, 1, 5, 17, 30, 59}));
    EXPECT_FALSE(schedule.isActiveAt(DateTime{2026, 1, 5, 17, 31, 0}));
    EXPECT_FALSE(schedule.isActiveAt(DateTime{2026, 1, 4, 12, 0, 0}));
}

}  // namespace
}  // namespace zelk
