#include "runtime/action_log.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/file_system.h"
#include "support/runtime/compression.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::TempDirectory;

TEST(ActionLog, WritesEachRecordWithAnEmptyLineStraightToTheFile) {
    TempDirectory dir;
    ActionLog log;
    ASSERT_TRUE(log.open(dir.path("crunch.log")));
    const std::vector<std::string> lines = {"filter = Ad Filter", "url = http://example.com/"};
    EXPECT_TRUE(log.writeRecord(lines));
    EXPECT_EQ(dir.read("crunch.log"), "filter = Ad Filter\r\nurl = http://example.com/\r\n\r\n");
    EXPECT_TRUE(log.writeRecord([](Stream& out) { out.writeLine("action = block"); }));
    EXPECT_TRUE(dir.read("crunch.log").ends_with("\r\n\r\naction = block\r\n\r\n"));
}

TEST(ActionLog, WritesNothingWhileClosed) {
    TempDirectory dir;
    ActionLog log;
    EXPECT_FALSE(log.isOpen());
    EXPECT_FALSE(log.writeRecord(std::vector<std::string>{"filter = Ad Filter"}));
    ASSERT_TRUE(log.open(dir.path("crunch.log")));
    log.close();
    EXPECT_FALSE(log.writeRecord(std::vector<std::string>{"filter = Ad Filter"}));
    EXPECT_EQ(dir.read("crunch.log"), "");
}

TEST(ActionLog, KeepsRecordsOfSeveralThreadsWhole) {
    TempDirectory dir;
    ActionLog log;
    ASSERT_TRUE(log.open(dir.path("crunch.log")));
    constexpr int kThreads = 4;
    constexpr int kRecords = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            const std::vector<std::string> lines(20, "thread = " + std::to_string(t));
            for (int i = 0; i < kRecords; ++i) log.writeRecord(lines);
        });
    }
    for (auto& thread : threads) thread.join();
    log.close();

    const std::string text = dir.read("crunch.log");
    int records = 0;
    for (size_t start = 0; start < text.size(); ++records) {
        size_t end = text.find("\r\n\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = text.substr(start, text.find("\r\n", start) - start);
        std::string expected;
        for (int i = 0; i < 20; ++i) expected += (i ? "\r\n" : "") + line;
        ASSERT_EQ(text.substr(start, end - start), expected) << "record " << records;
        start = end + 4;
    }
    EXPECT_EQ(records, kThreads * kRecords);
}

TEST(ActionLog, RotatesAFullFileWhenItOpens) {
    TempDirectory dir;
    const std::string old(ActionLog::kSizeLimit, 'x');
    dir.write("crunch.log", old);
    ActionLog log;
    ASSERT_TRUE(log.open(dir.path("crunch.log")));
    EXPECT_EQ(dir.read("crunch.log"), "");
    std::string text;
    ASSERT_TRUE(test::readGzipFile(dir.path("crunch.log.0.gz"), text));
    EXPECT_EQ(text, old);
}

TEST(ActionLog, LooksAtTheSizeAfterEvery128thRecord) {
    TempDirectory dir;
    dir.write("crunch.log", std::string(ActionLog::kSizeLimit - 1, 'x'));
    ActionLog log;
    ASSERT_TRUE(log.open(dir.path("crunch.log")));
    const std::vector<std::string> record = {"filter = Ad Filter"};
    for (int i = 1; i < ActionLog::kRecordsPerSizeCheck; ++i) log.writeRecord(record);
    EXPECT_FALSE(fileExists(dir.path("crunch.log.0.gz")));
    log.writeRecord(record);
    EXPECT_TRUE(fileExists(dir.path("crunch.log.0.gz")));
    EXPECT_EQ(dir.read("crunch.log"), "");
    EXPECT_TRUE(log.isOpen());
}

}  // namespace
}  // namespace zelk
