#include "traffic/traffic_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/string_stream.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

const DateTime kDay{2007, 3, 5, 0, 0, 0};

TrafficRecord record(const std::string& host, const std::string& user, int hour, double read,
                     double written) {
    TrafficRecord result;
    result.date = kDay;
    result.host = host;
    result.user = normalizeUser(user);
    result.connects = 1;
    result.read.addAt(hour, read);
    result.written.addAt(hour, written);
    return result;
}

std::string written(const TrafficTable& table) {
    StringStream out;
    EXPECT_TRUE(writeTrafficRecords(out, table));
    return out.text();
}

TrafficTable readBack(const std::string& text, const DateTime& day = kDay) {
    StringStream source(text);
    TrafficTable table;
    readTrafficRecords(source, day, table);
    return table;
}

TEST(HourlyCounts, WriteEmptyHoursAsNothingAndDropTrailingCommas) {
    struct Row {
        std::vector<std::pair<int, double>> values;
        const char* text;
    };
    const Row rows[] = {
        {{{9, 1500}}, "1500:,,,,,,,,,1500"},
        {{}, "0:"},
        {{{0, 4}, {1, 3}}, "7:4,3"},
        {{{23, 2}}, "2:,,,,,,,,,,,,,,,,,,,,,,,2"},
        // Below one byte an hour is empty; the total still holds it.
        {{{2, 0.4}, {3, 1234567890123.0}}, "1234567890123:,,,1234567890123"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        HourlyCounts counts;
        for (auto [hour, value] : row.values) counts.addAt(hour, value);
        EXPECT_EQ(hourlyText(counts), row.text);
    }
}

TEST(HourlyCounts, ReadValuesAfterTheColonAndRecomputeTheTotal) {
    struct Row {
        const char* text;
        std::vector<std::pair<int, double>> values;
    };
    const Row rows[] = {
        // The written total is not trusted.
        {"9:4,3", {{0, 4}, {1, 3}}},
        {"1500:,,,,,,,,,1500", {{9, 1500}}},
        // Characters other than digits and commas are skipped, inside numbers too.
        {"x:1a2, 3 ,-4", {{0, 12}, {1, 3}, {2, 4}}},
        // Without a colon there are no values.
        {"1500", {}},
        {"", {}},
        // Only the first colon separates; a later one is just skipped.
        {"1:2:3,4", {{0, 23}, {1, 4}}},
        // The walk stops after the 24th value.
        {"0:,,,,,,,,,,,,,,,,,,,,,,,5,6", {{23, 5}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        HourlyCounts expected;
        for (auto [hour, value] : row.values) expected.addAt(hour, value);
        HourlyCounts counts = parseHourlyText(row.text);
        EXPECT_EQ(counts.hours, expected.hours);
        EXPECT_EQ(counts.total, expected.total);
    }
}

TEST(TrafficUser, LocalClientsHaveNoNameOthersAreLowerCase) {
    struct Row {
        const char* given;
        const char* stored;
    };
    const Row rows[] = {
        {"", ""},
        {"127.0.0.1", ""},
        {"127.0.0.200", ""},
        {"localhost", ""},
        {"LocalHost", ""},
        {"Fred", "fred"},
        {"127.0.1.1", "127.0.1.1"},
        {"192.168.1.20", "192.168.1.20"},
        {"localhost2", "localhost2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.given);
        EXPECT_EQ(normalizeUser(row.given), row.stored);
        EXPECT_EQ(normalizeUser(normalizeUser(row.given)), row.stored);
    }
    TrafficRecord local;
    EXPECT_EQ(local.shownUser(), "localhost");
}

TEST(TrafficTable, MergesEquivalentRecordsAndKeepsTheOrder) {
    TrafficTable table;
    TrafficRecord first = record("b.example", "Fred", 9, 100, 10);
    table.add(first);
    TrafficRecord second = record("b.example", "fred", 9, 50, 5);
    second.date = DateTime{2007, 3, 6, 0, 0, 0};
    table.add(second);
    table.add(record("b.example", "127.0.0.1", 10, 7, 1));
    table.add(record("a.example", "barney", 23, 1, 1));

    ASSERT_EQ(table.size(), 3u);
    const std::vector<TrafficRecord>& rows = table.records();
    EXPECT_EQ(rows[0].host, "a.example");
    EXPECT_EQ(rows[1].user, "");
    EXPECT_EQ(rows[2].user, "fred");
    EXPECT_EQ(rows[2].connects, 2);
    EXPECT_EQ(rows[2].read.hours[9], 150);
    EXPECT_EQ(rows[2].read.total, 150);
    EXPECT_EQ(rows[2].written.hours[9], 15);
    // The record that was there first keeps its date.
    EXPECT_EQ(rows[2].date, kDay);
}

TEST(TrafficTable, FiltersDropRecordsOfOtherHostsAndUsers) {
    TrafficTable table;
    UrlList hosts;
    hosts.clear();
    hosts.addIncludes(".com, *example*");
    table.setHostFilter(hosts);
    UserSet users;
    users.parse("fred,localhost");
    table.setUserFilter(users);

    EXPECT_TRUE(table.add(record("www.site.com", "fred", 0, 1, 1)));
    EXPECT_TRUE(table.add(record("an.example.org", "", 0, 1, 1)));
    EXPECT_FALSE(table.add(record("www.site.org", "fred", 0, 1, 1)));
    EXPECT_FALSE(table.add(record("www.site.com", "barney", 0, 1, 1)));
    EXPECT_EQ(table.size(), 2u);
}

TEST(TrafficTable, ANewOrderResortsTheRecords) {
    TrafficTable table;
    table.add(record("a", "", 0, 5, 5));
    table.add(record("b", "", 0, 50, 5));
    table.add(record("c", "", 0, 1, 1));
    table.setOrder(
        [](const TrafficRecord& a, const TrafficRecord& b) { return a.traffic() > b.traffic(); });
    std::vector<std::string> hosts;
    for (const TrafficRecord& row : table.records()) hosts.push_back(row.host);
    EXPECT_EQ(hosts, (std::vector<std::string>{"b", "a", "c"}));
}

TEST(TrafficFile, WritesOneRecordPerRowInTableOrder) {
    TrafficTable table;
    table.add(record("www.example.com", "Fred", 9, 1500, 300));
    table.add(record("www.example.com", "", 9, 1000, 200));
    TrafficRecord none = record("quiet.example", "", 0, 0.4, 0.4);
    none.connects = 0;
    table.add(none);
    EXPECT_EQ(written(table),
              "host = quiet.example\r\n"
              "read = 0:\r\n"
              "written = 0:\r\n"
              "connects = \r\n"
              "\r\n"
              "host = www.example.com\r\n"
              "read = 1000:,,,,,,,,,1000\r\n"
              "written = 200:,,,,,,,,,200\r\n"
              "connects = 1\r\n"
              "\r\n"
              "host = www.example.com\r\n"
              "user = fred\r\n"
              "read = 1500:,,,,,,,,,1500\r\n"
              "written = 300:,,,,,,,,,300\r\n"
              "connects = 1\r\n"
              "\r\n");
}

TEST(TrafficFile, ReadsRecordsOfEveryLineEndAndKeyForm) {
    // LF, CR LF and lone CR; "client" for the user; blank lines around records; a last
    // record without an ending blank line; a line without '=' and an unknown key.
    const std::string text =
        "\n\n   \nhost = a.example\nclient = Barney\nread = 9:4,3\r\n"
        "written = 2:,2\r\nconnects = 3\r\nnotes\rcolour = blue\r\r\r"
        "HOST = b.example\nuser = 127.0.0.9\nread = 0:\nwritten = 0:,,1";
    TrafficTable table = readBack(text);
    ASSERT_EQ(table.size(), 2u);
    const TrafficRecord& a = table.records()[0];
    EXPECT_EQ(a.host, "a.example");
    EXPECT_EQ(a.user, "barney");
    EXPECT_EQ(a.read.total, 7);
    EXPECT_EQ(a.written.hours[1], 2);
    EXPECT_EQ(a.connects, 3);
    EXPECT_EQ(a.date, kDay);
    const TrafficRecord& b = table.records()[1];
    EXPECT_EQ(b.host, "b.example");
    EXPECT_EQ(b.user, "");
    EXPECT_EQ(b.written.total, 1);
    EXPECT_EQ(b.connects, 0);
}

TEST(TrafficFile, RecordsOfOneKeyInAFileMergeAndBadCountsCountNothing) {
    TrafficTable table = readBack(
        "host = a\nread = 1:1\nwritten = 1:1\nconnects = 2\n\n"
        "host = a\nread = 1:1\nwritten = 1:1\nconnects = -5\n\n"
        "host = a\nread = 1:1\nwritten = 1:1\nconnects = nan\n\n");
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.records()[0].connects, 2);
    EXPECT_EQ(table.records()[0].read.total, 3);
}

TEST(TrafficFile, WhatIsWrittenReadsBackTheSame) {
    TrafficTable table;
    table.add(record("www.example.com", "Fred", 9, 1500, 300));
    table.add(record("www.example.com", "Fred", 13, 12, 34));
    table.add(record("other.example", "127.0.0.1", 0, 1, 2));
    std::string text = written(table);
    TrafficTable again = readBack(text);
    EXPECT_EQ(written(again), text);
    ASSERT_EQ(again.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(again.records()[i].read.hours, table.records()[i].read.hours);
        EXPECT_EQ(again.records()[i].written.hours, table.records()[i].written.hours);
    }
}

TEST(TrafficFile, DayFilesAreReplacedWholeAndReadBackByDay) {
    test::TempDirectory directory;
    EXPECT_EQ(trafficFileName(kDay), "traffic20070305");

    TrafficTable table;
    table.add(record("a.example", "", 1, 10, 1));
    ASSERT_TRUE(saveTrafficDay(directory.root(), kDay, table));
    table.add(record("b.example", "", 1, 20, 2));
    ASSERT_TRUE(saveTrafficDay(directory.root(), kDay, table));
    // Nothing but the day file is left behind.
    EXPECT_EQ(directory.names(), std::vector<std::string>{"traffic20070305"});

    TrafficTable loaded;
    EXPECT_TRUE(loadTrafficDay(directory.root(), kDay, loaded));
    EXPECT_EQ(written(loaded), written(table));
    EXPECT_FALSE(loadTrafficDay(directory.root(), DateTime{2007, 3, 6, 0, 0, 0}, loaded));
    EXPECT_EQ(loaded.size(), 2u);

    // A directory that does not exist: no file, and no failure beyond false.
    EXPECT_FALSE(saveTrafficDay(directory.path("missing"), kDay, table));
}

TEST(TrafficFile, ARangeMergesTheDaysAndSkipsMissingOnes) {
    test::TempDirectory directory;
    const DateTime days[] = {{2007, 2, 27, 0, 0, 0}, {2007, 3, 1, 0, 0, 0}, {2007, 3, 2, 0, 0, 0}};
    for (const DateTime& day : days) {
        TrafficTable table;
        table.add(record("a.example", "", 5, day.day, 1));
        ASSERT_TRUE(saveTrafficDay(directory.root(), day, table));
    }
    TrafficTable table;
    table.add(record("left.over", "", 0, 1, 1));
    loadTrafficRange(directory.root(), DateTime{2007, 2, 27, 0, 0, 0},
                     DateTime{2007, 3, 2, 0, 0, 0}, table);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.records()[0].read.total, 27 + 1 + 2);
    EXPECT_EQ(table.records()[0].connects, 3);
    EXPECT_EQ(table.records()[0].date, days[0]);

    loadTrafficRange(directory.root(), days[1], days[1], table);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.records()[0].read.total, 1);
    // An empty range reads nothing.
    loadTrafficRange(directory.root(), days[2], days[1], table);
    EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace zelk
