#include "server/server_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "runtime/file_system.h"
#include "runtime/ini_store.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::LogCapture;

TEST(ServerState, FiltersChecksumAddsTheSwitchAndBothChecksumsInThirtyOneBits) {
    struct Row {
        bool filtering;
        std::uint32_t filters;
        std::uint32_t whitelist;
        std::uint32_t expected;
    };
    const Row rows[] = {
        {false, 0, 0, 0},           {true, 0, 0, 1},           {true, 10, 20, 31},
        {false, 0x80000000u, 5, 5}, {true, 0xffffffffu, 0, 0}, {false, 0xfffffff0u, 0x20u, 0x10u},
        {true, 0x7fffffffu, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.filters) + " + " + std::to_string(row.whitelist));
        EXPECT_EQ(filtersChecksum(row.filtering, row.filters, row.whitelist), row.expected);
    }
}

TEST(ServerState, SaveWritesExactlyTheChecksumAnEmptyPidAndTheStopTime) {
    test::TempDirectory directory;
    directory.write("state", "pid=77\r\nstarted=2024-01-01 10:00:00\r\n[other]\r\nx=1\r\n");
    saveServerState(directory.path("state"), 1234);
    const std::regex expected(
        "filters_checksum=1234\r\npid=\r\nstopped=\\d{4}-\\d\\d-\\d\\d [ "
        "\\d]\\d:\\d\\d:\\d\\d\r\n");
    std::string content = directory.read("state");
    EXPECT_TRUE(std::regex_match(content, expected)) << content;
    // Nothing of the replacement is left beside it.
    EXPECT_EQ(directory.names(), std::vector<std::string>{"state"});
}

TEST(ServerState, LoadReportsAPidLeftBehindAndRecordsThisRun) {
    struct Row {
        std::string name;
        std::string content;  // empty: no file
        bool abnormal;
    };
    const Row rows[] = {
        {"first run", "", false},
        {"after a clean stop", "filters_checksum=5\r\npid=\r\nstopped=2024-01-01 10:00:00\r\n",
         false},
        {"after a crash", "filters_checksum=5\r\npid=4242\r\nstarted=2024-01-01 10:00:00\r\n",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDirectory directory;
        if (!row.content.empty()) directory.write("state", row.content);
        LogCapture capture;
        loadServerState(directory.path("state"), 5, directory.path("blockcache"));
        std::vector<std::string> errors = capture.messages(LogLevel::Error);
        EXPECT_EQ(errors, row.abnormal
                              ? std::vector<std::string>{"Previous run terminated abnormally"}
                              : std::vector<std::string>{});
        IniStore state;
        ASSERT_TRUE(state.load(directory.path("state")));
        EXPECT_EQ(state.get("pid"), processIdText());
        EXPECT_FALSE(state.get("started").empty());
        EXPECT_EQ(state.get("stopped", "none"), "none");
        EXPECT_EQ(state.get("running", "none"), "none");
        EXPECT_EQ(state.getInt("filters_checksum", -1), 5);
    }
}

TEST(ServerState, ChangedChecksumDeletesTheBlockCacheFile) {
    struct Row {
        std::string content;
        std::uint32_t checksum;
        bool changed;
    };
    const Row rows[] = {
        {"filters_checksum=5\r\npid=\r\n", 5, false},
        {"filters_checksum=5\r\npid=\r\n", 6, true},
        {"pid=\r\n", 0, false},
        {"pid=\r\n", 1, true},
        {"filters_checksum=2147483647\r\n", 0x7fffffffu, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content + " against " + std::to_string(row.checksum));
        test::TempDirectory directory;
        directory.write("state", row.content);
        directory.write("blockcache", "host = example.com\r\n\r\n");
        const std::string blockCache = directory.path("blockcache");
        LogCapture capture;
        EXPECT_EQ(loadServerState(directory.path("state"), row.checksum, blockCache), row.changed);
        std::vector<std::string> infos = capture.messages(LogLevel::Info);
        EXPECT_EQ(infos, row.changed ? std::vector<std::string>{"Filters configuration changed, "
                                                                "reseting " +
                                                                blockCache}
                                     : std::vector<std::string>{});
        EXPECT_EQ(fileExists(blockCache), !row.changed);
        IniStore state;
        ASSERT_TRUE(state.load(directory.path("state")));
        // An unchanged checksum of 0 may stay absent: it reads as 0.
        EXPECT_EQ(state.getInt("filters_checksum", 0), static_cast<int>(row.checksum));
    }
}

TEST(ServerState, CleanStopThenStartReportsNothingAbnormal) {
    test::TempDirectory directory;
    const std::string path = directory.path("state");
    LogCapture capture;
    loadServerState(path, 3, directory.path("blockcache"));
    saveServerState(path, 3);
    loadServerState(path, 3, directory.path("blockcache"));
    EXPECT_TRUE(capture.messages(LogLevel::Error).empty());
    // Only the very first start found a checksum (0) that differed.
    EXPECT_EQ(capture.messages(LogLevel::Info).size(), 1u);
}

}  // namespace
}  // namespace zelk
