#include "runtime/thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/process_info.h"
#include "runtime/log.h"
#include "runtime/stopwatch.h"

namespace zelk {
namespace {

// Keeps every message with its level; installed into the GlobalLog for one test.
class CapturingLogger : public Logger {
public:
    void log(LogLevel level, std::string_view message) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(level, std::string(message));
    }
    void writeLine(std::string_view) override {}

    std::vector<std::pair<LogLevel, std::string>> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<LogLevel, std::string>> lines_;
};

class ThreadLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto logger = std::make_unique<CapturingLogger>();
        logger_ = logger.get();
        GlobalLog::instance().setTarget(std::move(logger));
    }
    void TearDown() override { GlobalLog::instance().setTarget(std::make_unique<NullLogger>()); }

    std::vector<std::string> errorLines() {
        std::vector<std::string> errors;
        for (const auto& [level, message] : logger_->lines()) {
            if (level == LogLevel::Error) errors.push_back(message);
        }
        return errors;
    }

    CapturingLogger* logger_ = nullptr;  // owned by the GlobalLog
};

class ThrowingThread : public Thread {
public:
    ThrowingThread(std::string name, bool standard)
        : Thread(std::move(name)), standard_(standard) {}
    void run() override {
        if (standard_) throw std::runtime_error("disk on fire");
        throw 42;
    }

private:
    bool standard_;
};

TEST_F(ThreadLogTest, EscapingExceptionIsLoggedOnceAsAnErrorWithTheThreadName) {
    struct Row {
        bool standard;
        std::string line;
    };
    for (const Row& row :
         {Row{true, "Exception in Worker: disk on fire"}, Row{false, "Exception in Worker"}}) {
        SCOPED_TRACE(row.line);
        std::size_t before = errorLines().size();
        ThreadHandle handle;
        ASSERT_TRUE(handle.start(std::make_unique<ThrowingThread>("Worker", row.standard)));
        handle.join();
        std::vector<std::string> errors = errorLines();
        ASSERT_EQ(errors.size(), before + 1);
        EXPECT_EQ(errors.back(), row.line);
    }
}

// A registered handler whose lifetime the test decides; it never reacts to stop by itself.
class ParkedHandler : public HandlerThread {
public:
    ParkedHandler() : HandlerThread("Request handler") {}
    void run() override {}
};

// Destroys a handler after a pause, as a finishing request handler thread would.
class HandlerReleaser : public Thread {
public:
    explicit HandlerReleaser(std::unique_ptr<ParkedHandler> handler)
        : handler_(std::move(handler)) {}
    void run() override {
        platform::sleepMillis(100);
        handler_.reset();
    }

private:
    std::unique_ptr<ParkedHandler> handler_;
};

TEST_F(ThreadLogTest, RegistryCountsHandlersFromConstructionToDestruction) {
    int before = activeHandlerCount();
    {
        ParkedHandler first;
        ParkedHandler second;
        EXPECT_EQ(activeHandlerCount(), before + 2);
    }
    EXPECT_EQ(activeHandlerCount(), before);
    bool logged = false;
    for (const auto& [level, message] : logger_->lines()) {
        logged |= level == LogLevel::Debug && message == "Request handler thread started, " +
                                                             std::to_string(before + 1) +
                                                             " active threads";
    }
    EXPECT_TRUE(logged);
}

TEST(HandlerRegistry, StopAllHandlersSetsEveryStopFlag) {
    ParkedHandler first;
    ParkedHandler second;
    stopAllHandlers();
    EXPECT_TRUE(first.stopRequested());
    EXPECT_TRUE(second.stopRequested());
}

TEST(HandlerRegistry, WaitForHandlersReturnsAtOnceWhenNoneAreLeft) {
    ASSERT_EQ(activeHandlerCount(), 0);
    Stopwatch watch;
    EXPECT_TRUE(waitForHandlers(300));
    EXPECT_LT(watch.elapsed(), 200u);
}

TEST(HandlerRegistry, WaitForHandlersGivesUpAfterTheLimitWhenAHandlerIgnoresStop) {
    ParkedHandler stubborn;
    stopAllHandlers();
    Stopwatch watch;
    EXPECT_FALSE(waitForHandlers(300));
    std::uint64_t waited = watch.elapsed();
    EXPECT_GE(waited, 300u);
    EXPECT_LT(waited, 3000u);
}

TEST(HandlerRegistry, WaitForHandlersReturnsTrueWhenTheLastHandlerEnds) {
    ThreadHandle releaser;
    ASSERT_TRUE(
        releaser.start(std::make_unique<HandlerReleaser>(std::make_unique<ParkedHandler>())));
    EXPECT_TRUE(waitForHandlers(5000));
    EXPECT_EQ(activeHandlerCount(), 0);
}

}  // namespace
}  // namespace zelk
