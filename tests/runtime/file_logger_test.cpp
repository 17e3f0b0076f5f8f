#include "runtime/file_logger.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "runtime/file_system.h"
#include "runtime/log_rotation.h"
#include "support/runtime/compression.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::TempDirectory;

std::vector<std::string> splitCrLfLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        lines.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

TEST(FileLogger, AppendsEachLineWithCrLfAtOnce) {
    TempDirectory dir;
    dir.write("zelk.log", "earlier\r\n");
    FileLogger logger(dir.path("zelk.log"), FileLogger::kMainLogSizeLimit);
    logger.writeLine("first");
    EXPECT_EQ(dir.read("zelk.log"), "earlier\r\nfirst\r\n");
    logger.log(LogLevel::Warning, "second");
    auto lines = splitCrLfLines(dir.read("zelk.log"));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].ends_with(" WARNING: second")) << lines[2];
}

TEST(FileLogger, RotatesAFileThatHasReachedTheLimitAtOnce) {
    TempDirectory dir;
    const std::string old(FileLogger::kMainLogSizeLimit + 1, 'x');
    dir.write("zelk.log", old);

    FileLogger logger(dir.path("zelk.log"), FileLogger::kMainLogSizeLimit);

    EXPECT_EQ(dir.names(), (std::vector<std::string>{"zelk.log", "zelk.log.0.gz"}));
    EXPECT_EQ(dir.read("zelk.log"), "");
    std::string text;
    ASSERT_TRUE(test::readGzipFile(dir.path("zelk.log.0.gz"), text));
    EXPECT_EQ(text, old);
    logger.writeLine("fresh");
    EXPECT_EQ(dir.read("zelk.log"), "fresh\r\n");
}

TEST(FileLogger, LooksAtTheSizeOnlyAfterEverySixteenthLine) {
    TempDirectory dir;
    FileLogger logger(dir.path("app.log"), 100);
    const std::string line = "0123456789";  // 12 bytes with CR LF: the limit falls at line 9
    for (int i = 1; i < FileLogger::kLinesPerSizeCheck; ++i) logger.writeLine(line);
    EXPECT_FALSE(fileExists(dir.path("app.log.0.gz")));

    logger.writeLine(line);

    std::string text;
    ASSERT_TRUE(test::readGzipFile(dir.path("app.log.0.gz"), text));
    EXPECT_EQ(splitCrLfLines(text).size(), 16u);
    EXPECT_EQ(dir.read("app.log"), "");
}

TEST(FileLogger, KeepsLinesOfSeveralThreadsWhole) {
    TempDirectory dir;
    FileLogger logger(dir.path("zelk.log"), FileLogger::kMainLogSizeLimit);
    constexpr int kThreads = 6;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&logger, t] {
            const std::string line =
                "thread " + std::to_string(t) + " " + std::string(300, 'a' + t);
            for (int i = 0; i < kLines; ++i) logger.writeLine(line);
        });
    }
    for (auto& thread : threads) thread.join();

    auto lines = splitCrLfLines(dir.read("zelk.log"));
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    for (const std::string& line : lines) {
        ASSERT_GE(line.size(), 9u);
        int t = line[7] - '0';
        ASSERT_EQ(line, "thread " + std::to_string(t) + " " + std::string(300, 'a' + t));
    }
}

TEST(FileLogger, StaysSilentWhenTheFileCannotBeOpened) {
    TempDirectory dir;
    FileLogger logger(dir.path("missing/zelk.log"), FileLogger::kMainLogSizeLimit);
    EXPECT_FALSE(logger.isOpen());
    logger.log(LogLevel::Error, "nowhere to go");
    EXPECT_TRUE(dir.names().empty());
}

TEST(InstallMainLog, InstallsTheTargetAndLevelThatTheSettingsAsk) {
    struct Case {
        bool enabled;
        bool verbose;
        bool fileExpected;
        bool debugExpected;
    };
    const Case cases[] = {
        {false, false, false, false},
        {false, true, false, false},
        {true, false, true, false},
        {true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.enabled) + std::to_string(c.verbose));
        TempDirectory dir;
        installMainLog(c.enabled, c.verbose, dir.root());
        log(LogLevel::Debug, "debug line");
        log(LogLevel::Info, "info line");
        installMainLog(false, false, dir.root());  // closes the file

        ASSERT_EQ(fileExists(dir.path("zelk.log")), c.fileExpected);
        if (!c.fileExpected) continue;
        const std::string text = dir.read("zelk.log");
        EXPECT_NE(text.find(" info line\r\n"), std::string::npos);
        EXPECT_EQ(text.find(" DEBUG: debug line\r\n") != std::string::npos, c.debugExpected);
    }
    EXPECT_EQ(GlobalLog::instance().level(), LogLevel::Info);
}

}  // namespace
}  // namespace zelk
