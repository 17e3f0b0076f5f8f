#include "runtime/log.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>

#include "platform/process_info.h"
#include "support/runtime/log_capture.h"

namespace zelk {
namespace {

using test::CapturingLogger;
using test::LogCapture;

TEST(Logger, WritesLevelsFromItsMinimumUpWithTheirLabels) {
    struct Case {
        LogLevel minimum;
        LogLevel level;
        const char* expected;  // null: nothing is written
    };
    const Case cases[] = {
        {LogLevel::Info, LogLevel::Debug, nullptr},
        {LogLevel::Info, LogLevel::Info, "message"},
        {LogLevel::Info, LogLevel::Warning, "WARNING: message"},
        {LogLevel::Info, LogLevel::Error, "ERROR: message"},
        {LogLevel::Debug, LogLevel::Debug, "DEBUG: message"},
        {LogLevel::Error, LogLevel::Warning, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.minimum) * 10 + static_cast<int>(c.level));
        CapturingLogger logger;
        logger.setLevel(c.minimum);
        logger.log(c.level, "message");
        auto lines = logger.lines();
        if (c.expected == nullptr) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_TRUE(lines[0].ends_with(std::string(" ") + c.expected)) << lines[0];
        }
    }
}

TEST(Logger, StartsAtInfoAndWritesNothingWhenDisabled) {
    CapturingLogger logger;
    EXPECT_EQ(logger.level(), LogLevel::Info);
    logger.setEnabled(false);
    logger.log(LogLevel::Error, "lost");
    EXPECT_TRUE(logger.lines().empty());
}

TEST(Logger, FormatsTheLocalTimeThreadIdLabelAndMessage) {
    const std::string id = std::to_string(platform::currentThreadId());
    // The hour is padded with a blank, never with a zero.
    const std::string time = R"(\d{4}-\d\d-\d\d [ 12]\d:\d\d:\d\d )";
    struct Case {
        const char* name;
        LogLevel level;
        std::string pattern;
    };
    const Case cases[] = {
        {"", LogLevel::Info, time + id + " Starting up"},
        {"", LogLevel::Warning, time + id + " WARNING: Starting up"},
        {"proxy", LogLevel::Error, time + "proxy " + id + " ERROR: Starting up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        CapturingLogger logger;
        logger.setName(c.name);
        std::string line;
        logger.formatLine(c.level, "Starting up", line);
        EXPECT_TRUE(std::regex_match(line, std::regex(c.pattern))) << line;
    }
}

TEST(GlobalLog, PassesMessagesToItsTargetWhichDecidesOnTheLevel) {
    LogCapture captured(LogLevel::Info);
    log(LogLevel::Debug, "hidden");
    log(LogLevel::Info, "shown");
    GlobalLog::instance().setLevel(LogLevel::Debug);
    EXPECT_EQ(captured.target().level(), LogLevel::Debug);
    log(LogLevel::Debug, "now shown");
    auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with(" shown"));
    EXPECT_TRUE(lines[1].ends_with(" DEBUG: now shown"));
    GlobalLog::instance().setLevel(LogLevel::Info);
}

TEST(GlobalLog, LogEnabledTellsWhetherTheTargetWouldWriteTheLevel) {
    EXPECT_FALSE(logEnabled(LogLevel::Error)) << "the NullLogger writes nothing";
    {
        LogCapture captured(LogLevel::Info);
        EXPECT_FALSE(logEnabled(LogLevel::Debug));
        EXPECT_TRUE(logEnabled(LogLevel::Info));
        EXPECT_TRUE(logEnabled(LogLevel::Error));
        GlobalLog::instance().setLevel(LogLevel::Debug);
        EXPECT_TRUE(logEnabled(LogLevel::Debug));
        GlobalLog::instance().setLevel(LogLevel::Error);
        EXPECT_FALSE(logEnabled(LogLevel::Warning));
        log(LogLevel::Warning, "hidden");
        log(LogLevel::Error, "shown");
        ASSERT_EQ(captured.lines().size(), 1u);
        EXPECT_TRUE(captured.lines()[0].ends_with(" ERROR: shown"));

        auto disabled = std::make_unique<CapturingLogger>();
        disabled->setEnabled(false);
        GlobalLog::instance().setTarget(std::move(disabled));
        EXPECT_FALSE(logEnabled(LogLevel::Error));
    }
    EXPECT_FALSE(logEnabled(LogLevel::Error)) << "a NullLogger is back";
}

}  // namespace
}  // namespace zelk
