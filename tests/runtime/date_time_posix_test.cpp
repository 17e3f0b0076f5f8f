// Conversions through local time in a zone the test chooses: POSIX systems take the zone
// from TZ in the form used here.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/date_time.h"

namespace zelk {
namespace {

DateTime at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    return DateTime{static_cast<std::uint16_t>(year),  static_cast<std::uint8_t>(month),
                    static_cast<std::uint8_t>(day),    static_cast<std::uint8_t>(hour),
                    static_cast<std::uint8_t>(minute), static_cast<std::uint8_t>(second)};
}

// Central European time, written as a rule so that no zone database is needed: summer time
// from the last Sunday of March 02:00 to the last Sunday of October 03:00.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

// Conversions through local time depend on the zone; each test that makes them names it.
class LocalZone {
public:
    explicit LocalZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~LocalZone() {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(DateArithmetic, AddsSecondsAcrossDayMonthAndYearEnds) {
    LocalZone zone("UTC0");
    struct Row {
        DateTime from;
        std::int64_t seconds;
        DateTime to;
    };
    for (Row row : {Row{at(2006, 12, 31, 23, 59, 59), 1, at(2007, 1, 1)},
                    Row{at(2007, 1, 1), -1, at(2006, 12, 31, 23, 59, 59)},
                    Row{at(2004, 2, 28, 23, 0, 0), 3600, at(2004, 2, 29)},
                    Row{at(2006, 3, 1), -1, at(2006, 2, 28, 23, 59, 59)},
                    Row{at(2006, 1, 21, 6, 5, 4), 0, at(2006, 1, 21, 6, 5, 4)},
                    Row{at(2006, 1, 21, 6, 5, 4), -604800, at(2006, 1, 14, 6, 5, 4)},
                    Row{at(2006, 1, 21), 86400LL * 3650, at(2016, 1, 19)}}) {
        SCOPED_TRACE(formatDateTime(row.from) + " + " + std::to_string(row.seconds));
        EXPECT_EQ(addSeconds(row.from, row.seconds), row.to);
        EXPECT_EQ(secondsBetween(row.from, row.to), row.seconds);
    }
}

TEST(DateArithmetic, ConvertsSecondsSince1970ThroughLocalTime) {
    LocalZone zone("UTC0");
    EXPECT_EQ(fromEpochSeconds(0), at(1970, 1, 1));
    EXPECT_EQ(fromEpochSeconds(784111777), at(1994, 11, 6, 8, 49, 37));
    EXPECT_EQ(toEpochSeconds(at(1994, 11, 6, 8, 49, 37)), 784111777);
    EXPECT_EQ(fromEpochSeconds(-1), at(1969, 12, 31, 23, 59, 59));
    EXPECT_EQ(toEpochSeconds(at(1969, 12, 31, 23, 59, 59)), -1);
}

TEST(DateArithmetic, FollowsDaylightSavingAsTheSystemDecides) {
    LocalZone zone(kCentralEurope);
    EXPECT_EQ(fromEpochSeconds(1151748000), at(2006, 7, 1, 12, 0, 0));  // 10:00 UTC
    EXPECT_EQ(fromEpochSeconds(784111777), at(1994, 11, 6, 9, 49, 37));
    // Summer time begins on 2006-03-26 at 02:00: that day has 23 hours, and one day on is the
    // same wall-clock time.
    EXPECT_EQ(fromEpochSeconds(1143334800), at(2006, 3, 26, 3, 0, 0));  // 01:00 UTC
    EXPECT_EQ(secondsBetween(at(2006, 3, 25, 12, 0, 0), at(2006, 3, 26, 12, 0, 0)), 82800);
    EXPECT_EQ(addSeconds(at(2006, 3, 25, 12, 0, 0), 86400), at(2006, 3, 26, 12, 0, 0));
    EXPECT_EQ(addSeconds(at(2006, 3, 26, 1, 59, 59), 1), at(2006, 3, 26, 3, 0, 0));
}

TEST(DateArithmetic, ConvertsCorrectlyFromManyThreadsAtOnce) {
    LocalZone zone("UTC0");
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 2000; ++i) {
                std::int64_t seconds = 86400LL * (10000 + 3000 * t + i) + 3600 * t + i;
                DateTime value = fromEpochSeconds(seconds);
                if (toEpochSeconds(value) != seconds || value.hour != t) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < 4; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

}  // namespace
}  // namespace zelk
