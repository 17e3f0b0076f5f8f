#include "traffic/traffic_logger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/string_stream.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::LogCapture;
using test::TempDirectory;

// A logger on a clock that the test sets, in a directory of its own.
class TrafficLoggerTest : public ::testing::Test {
protected:
    void setTime(const DateTime& local) { seconds_ = toEpochSeconds(local); }

    std::string dayFile(const DateTime& day) const { return directory_.read(trafficFileName(day)); }

    TrafficTable fileTable(const DateTime& day) const {
        TrafficTable table;
        loadTrafficDay(directory_.root(), day, table);
        return table;
    }

    TempDirectory directory_;
    std::atomic<std::int64_t> seconds_{toEpochSeconds(DateTime{2007, 3, 6, 9, 30, 0})};
    TrafficLogger logger_{[this] { return seconds_.load(); }};
};

const DateTime kMarch6{2007, 3, 6, 0, 0, 0};

TEST_F(TrafficLoggerTest, TransfersOfOneHostAndUserInOneHourAreOneRecord) {
    logger_.setDirectory(directory_.root());
    logger_.recordTransfer("www.example.com", "Fred", 1500, 300);
    logger_.recordTransfer("www.example.com", "fred", 500, 100);
    logger_.save();
    EXPECT_EQ(dayFile(kMarch6),
              "host = www.example.com\r\n"
              "user = fred\r\n"
              "read = 2000:,,,,,,,,,2000\r\n"
              "written = 400:,,,,,,,,,400\r\n"
              "connects = 2\r\n"
              "\r\n");
    logger_.setDirectory({});
}

TEST_F(TrafficLoggerTest, TransfersWithoutBytesEitherWayOrHostAreNotCounted) {
    logger_.setDirectory(directory_.root());
    logger_.recordTransfer("refused.example", "", 0, 120);
    logger_.recordTransfer("silent.example", "", 120, 0);
    logger_.recordTransfer("tiny.example", "", 0.5, 10);
    logger_.recordTransfer("", "", 100, 100);
    logger_.save();
    EXPECT_TRUE(logger_.snapshot().empty());
    EXPECT_FALSE(std::filesystem::exists(directory_.path(trafficFileName(kMarch6))));
    logger_.setDirectory({});
}

TEST_F(TrafficLoggerTest, ALocalClientIsWrittenWithoutUserAndShownAsLocalhost) {
    logger_.setDirectory(directory_.root());
    logger_.recordTransfer("www.example.com", "127.0.0.1", 10, 20);
    logger_.recordTransfer("www.example.com", "", 1, 2);
    logger_.save();
    EXPECT_EQ(dayFile(kMarch6).find("user"), std::string::npos) << dayFile(kMarch6);
    TrafficTable table = fileTable(kMarch6);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table.records()[0].shownUser(), "localhost");
    EXPECT_EQ(table.records()[0].connects, 2);
    logger_.setDirectory({});
}

TEST_F(TrafficLoggerTest, StoppingWritesThePendingCountsAndStartingReadsThemBack) {
    logger_.setDirectory(directory_.root());
    EXPECT_TRUE(logger_.saveScheduled());
    EXPECT_EQ(logger_.directory(), directory_.root());
    logger_.recordTransfer("a.example", "", 100, 10);
    logger_.setDirectory({});
    EXPECT_FALSE(logger_.saveScheduled());
    EXPECT_TRUE(logger_.directory().empty());
    EXPECT_EQ(fileTable(kMarch6).records().at(0).read.total, 100);

    // A restart later that day: the day's counts go on from the file.
    setTime(DateTime{2007, 3, 6, 14, 0, 0});
    TrafficLogger restarted([this] { return seconds_.load(); });
    restarted.setDirectory(directory_.root());
    restarted.recordTransfer("a.example", "", 50, 5);
    restarted.recordTransfer("b.example", "", 1, 1);
    restarted.setDirectory({});
    TrafficTable table = fileTable(kMarch6);
    ASSERT_EQ(table.size(), 2u);
    const TrafficRecord& a = table.records()[0];
    EXPECT_EQ(a.read.total, 150);
    EXPECT_EQ(a.read.hours[9], 100);
    EXPECT_EQ(a.read.hours[14], 50);
    EXPECT_EQ(a.connects, 2);
}

TEST_F(TrafficLoggerTest, ReportsWhileStoppedAreKeptForTheNextStart) {
    logger_.recordTransfer("early.example", "", 10, 1);
    logger_.save();  // stopped: nothing to write to
    logger_.setDirectory(directory_.root());
    logger_.save();
    EXPECT_EQ(fileTable(kMarch6).size(), 1u);
    logger_.setDirectory({});
}

TEST_F(TrafficLoggerTest, AfterMidnightTheOldDayStaysInItsFileAndANewOneBegins) {
    setTime(DateTime{2007, 3, 6, 23, 59, 0});
    logger_.setDirectory(directory_.root());
    logger_.recordTransfer("a.example", "", 100, 10);
    logger_.save();
    // Counted before midnight, saved after it.
    logger_.recordTransfer("a.example", "", 5, 1);
    setTime(DateTime{2007, 3, 7, 0, 1, 0});
    logger_.recordTransfer("a.example", "", 7, 1);
    logger_.save();

    TrafficTable old = fileTable(kMarch6);
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old.records()[0].read.total, 105);
    EXPECT_EQ(old.records()[0].read.hours[23], 105);
    TrafficTable fresh = fileTable(DateTime{2007, 3, 7, 0, 0, 0});
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_EQ(fresh.records()[0].read.total, 7);
    EXPECT_EQ(fresh.records()[0].read.hours[0], 7);

    // A save with nothing new after midnight still moves to the new day.
    setTime(DateTime{2007, 3, 8, 0, 0, 5});
    logger_.save();
    EXPECT_TRUE(logger_.snapshot().empty());
    logger_.setDirectory({});
}

TEST_F(TrafficLoggerTest, OldFilesGoOnEveryFourthDayWhenTheYearBeforeLastIsOver) {
    const std::vector<std::string> names = {"traffic20051231", "traffic20050101", "traffic19990101",
                                            "traffic21050101", "traffic20060101", "traffic20070101",
                                            "traffic",         "trafficnotes",    "notes20050101",
                                            "Traffic20040101"};
    for (const std::string& name : names) directory_.write(name, "host = x\r\n");

    // 6 March: no day for the check.
    {
        LogCapture capture;
        logger_.setDirectory(directory_.root());
        logger_.setDirectory({});
        EXPECT_TRUE(capture.messagesStartingWith("Checking old traffic files").empty());
    }
    EXPECT_EQ(directory_.names().size(), names.size());

    LogCapture capture;
    setTime(DateTime{2007, 3, 5, 8, 0, 0});
    logger_.setDirectory(directory_.root());
    logger_.setDirectory({});
    EXPECT_TRUE(
        capture.contains(LogLevel::Debug, "Checking old traffic files in " + directory_.root()));
    EXPECT_TRUE(capture.contains(LogLevel::Info,
                                 "Deleted old traffic file " + directory_.path("traffic20051231")));
    EXPECT_EQ(directory_.names(),
              (std::vector<std::string>{"Traffic20040101", "notes20050101", "traffic",
                                        "traffic19990101", "traffic20060101", "traffic20070101",
                                        "traffic21050101", "trafficnotes"}));
}

TEST(TrafficLoggerSaveTask, WritesOnEveryEarlyRunAndThenOnEvery32nd) {
    struct Row {
        unsigned run;
        bool saves;
    };
    const Row rows[] = {{1, true},    {2, true},   {199, true},  {200, false},
                        {223, false}, {224, true}, {225, false}, {3200, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.run);
        EXPECT_EQ(TrafficLogger::savesOnRun(row.run), row.saves);
    }
}

TEST_F(TrafficLoggerTest, AFailedSaveIsTriedAgainWithTheSameCounts) {
    const std::string missing = directory_.path("later");
    logger_.setDirectory(missing);
    logger_.recordTransfer("a.example", "", 10, 1);
    logger_.save();
    std::filesystem::create_directory(missing);
    logger_.save();
    TrafficTable table;
    EXPECT_TRUE(loadTrafficDay(missing, kMarch6, table));
    EXPECT_EQ(table.size(), 1u);
    logger_.setDirectory({});
}

TEST_F(TrafficLoggerTest, CountsFromManyThreadsAddUpWhileSavesRun) {
    logger_.setDirectory(directory_.root());
    constexpr int kThreads = 8;
    constexpr int kTransfers = 2000;
    std::atomic<bool> done{false};
    std::thread saver([&] {
        while (!done) logger_.save();
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTransfers; ++i) {
                logger_.recordTransfer("host" + std::to_string(i % 7) + ".example",
                                       "user" + std::to_string(t % 3), 3, 2);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    done = true;
    saver.join();
    logger_.setDirectory({});

    double read = 0;
    double connects = 0;
    const TrafficTable table = fileTable(kMarch6);
    for (const TrafficRecord& row : table.records()) {
        read += row.read.total;
        connects += row.connects;
    }
    EXPECT_EQ(table.size(), 7u * 3u);
    EXPECT_EQ(connects, kThreads * kTransfers);
    EXPECT_EQ(read, 3.0 * kThreads * kTransfers);
}

}  // namespace
}  // namespace zelk
