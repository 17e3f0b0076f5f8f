#include "runtime/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process_info.h"
#include "runtime/log.h"
#include "runtime/stopwatch.h"
#include "support/runtime/log_capture.h"

namespace zelk {
namespace {

class ThreadLogTest : public ::testing::Test {
protected:
    std::vector<std::string> errorLines() { return log_.messages(LogLevel::Error); }

    test::LogCapture log_;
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
    EXPECT_TRUE(log_.contains(LogLevel::Debug, "Request handler thread started, " +
                                                   std::to_string(before + 1) + " active threads"));
}

TEST(HandlerRegistry, StopAllHandlersSetsEveryStopFlag) {
    ParkedHandler first;
    ParkedHandler second;
    stopAllHandlers();
    EXPECT_TRUE(first.stopRequested());
    EXPECT_TRUE(second.stopRequested());
}

// A handler that is registered (its base is built) long before its own members are: the
// listener builds handlers while another thread may stop them all.
class SlowlyBuiltHandler : public HandlerThread {
public:
    SlowlyBuiltHandler(std::promise<void>& registered, std::future<void> finish)
        : HandlerThread("Request handler") {
        registered.set_value();
        finish.wait();
        built_ = true;
    }
    void stop() override {
        // The members a real handler closes here exist only once built.
        if (!built_) stoppedHalfBuilt = true;
        stopCalls.fetch_add(1);
        HandlerThread::stop();
    }
    void run() override { stopCallsBeforeRun = stopCalls.load(); }

    std::atomic<bool> stoppedHalfBuilt{false};
    std::atomic<int> stopCalls{0};
    int stopCallsBeforeRun = -1;

private:
    std::atomic<bool> built_{false};
};

TEST(HandlerRegistry, AStopDuringConstructionWaitsUntilTheHandlerRuns) {
    std::promise<void> registered;
    std::promise<void> finish;
    std::unique_ptr<SlowlyBuiltHandler> handler;
    std::thread builder(
        [&] { handler = std::make_unique<SlowlyBuiltHandler>(registered, finish.get_future()); });
    registered.get_future().wait();
    stopAllHandlers();
    finish.set_value();
    builder.join();
    EXPECT_FALSE(handler->stoppedHalfBuilt);
    EXPECT_TRUE(handler->stopRequested());

    SlowlyBuiltHandler* body = handler.get();
    ThreadHandle runner;
    ASSERT_TRUE(runner.start(std::move(handler)));
    runner.join();
    // The whole stop (closing what the handler owns) comes before its body runs.
    EXPECT_EQ(body->stopCallsBeforeRun, 1);
    EXPECT_FALSE(body->stoppedHalfBuilt);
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

TEST(HandlerRegistry, OnlyHandlersIdleForTheirClientsAreStoppedToMakeRoom) {
    ParkedHandler busy;
    ParkedHandler idle;
    ParkedHandler wokenUp;
    idle.enterIdle();
    wokenUp.enterIdle();
    EXPECT_TRUE(wokenUp.leaveIdle());
    EXPECT_EQ(stopIdleHandlers(5), 1);
    EXPECT_FALSE(busy.stopRequested());
    EXPECT_TRUE(idle.stopRequested());
    EXPECT_FALSE(wokenUp.stopRequested());
    // The stopped one learns it when its wait is over; none is stopped twice.
    EXPECT_FALSE(idle.leaveIdle());
    EXPECT_EQ(stopIdleHandlers(5), 0);
}

TEST(HandlerRegistry, AWaitForAFreeSlotEndsWhenAHandlerLeaves) {
    ParkedHandler staying;
    ThreadHandle releaser;
    ASSERT_TRUE(
        releaser.start(std::make_unique<HandlerReleaser>(std::make_unique<ParkedHandler>())));
    ASSERT_EQ(activeHandlerCount(), 2);
    EXPECT_TRUE(waitForHandlersBelow(2, 5000));
    EXPECT_FALSE(waitForHandlersBelow(1, 50));
}

// Counts events from any thread and lets the test wait for a number of them.
class Tally {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
        changed_.notify_all();
    }
    bool waitFor(int count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
};

// Polls a pool's counts, which have no condition of their own to wait on.
bool eventually(const std::function<bool()>& done, unsigned limitMs = 10000) {
    Stopwatch watch;
    while (!done()) {
        if (watch.elapsed() > limitMs) return false;
        platform::sleepMillis(1);
    }
    return true;
}

// Records on which thread it ran and on which it was deleted.
class TracedTask : public Thread {
public:
    struct Trace {
        unsigned long runThread = 0;
        unsigned long deleteThread = 0;
        bool ranBeforeDelete = false;
        Tally deleted;
    };
    explicit TracedTask(Trace& trace) : trace_(trace) {}
    ~TracedTask() override {
        trace_.deleteThread = platform::currentThreadId();
        trace_.ranBeforeDelete = trace_.runThread != 0;
        trace_.deleted.add();
    }
    void run() override { trace_.runThread = platform::currentThreadId(); }

private:
    Trace& trace_;
};

TEST(StartDetached, DeletesTheObjectOnItsOwnThreadRightAfterRunningIt) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        TracedTask::Trace trace;
        ASSERT_TRUE(startDetached(std::make_unique<TracedTask>(trace)));
        ASSERT_TRUE(trace.deleted.waitFor(1));
        EXPECT_TRUE(trace.ranBeforeDelete);
        EXPECT_EQ(trace.deleteThread, trace.runThread);
        EXPECT_NE(trace.runThread, platform::currentThreadId());
    }
}

// A short request handler stand-in: counts its runs and its deletion.
class CountingHandler : public HandlerThread {
public:
    CountingHandler(std::atomic<int>& runs, Tally& deleted)
        : HandlerThread("Request handler"), runs_(runs), deleted_(deleted) {}
    ~CountingHandler() override { deleted_.add(); }
    void run() override { runs_.fetch_add(1); }

private:
    std::atomic<int>& runs_;
    Tally& deleted_;
};

TEST(StartDetached, RunsEachOfManyTasksFromSeveralThreadsOnceAndEmptiesTheRegistry) {
    constexpr int kStarters = 4;
    constexpr int kTasksEach = 250;
    std::vector<std::atomic<int>> runs(kStarters * kTasksEach);
    Tally deleted;
    std::vector<std::thread> starters;
    for (int s = 0; s < kStarters; ++s) {
        starters.emplace_back([&, s] {
            for (int t = 0; t < kTasksEach; ++t) {
                EXPECT_TRUE(startDetached(
                    std::make_unique<CountingHandler>(runs[s * kTasksEach + t], deleted)));
            }
        });
    }
    for (std::thread& starter : starters) starter.join();
    ASSERT_TRUE(deleted.waitFor(kStarters * kTasksEach));
    // The registry entry goes last, after the derived destructor counted the deletion.
    EXPECT_TRUE(waitForHandlers(10000));
    EXPECT_EQ(activeHandlerCount(), 0);
    for (std::size_t i = 0; i < runs.size(); ++i) {
        ASSERT_EQ(runs[i].load(), 1) << "task " << i;
    }
}

TEST(WorkerPool, RunsTheNextTaskOnTheWorkerThatFinishedTheLast) {
    WorkerPool pool(4, std::chrono::seconds(60));
    TracedTask::Trace first;
    ASSERT_TRUE(pool.start(std::make_unique<TracedTask>(first)));
    ASSERT_TRUE(first.deleted.waitFor(1));
    ASSERT_TRUE(eventually([&] { return pool.idleCount() == 1; }));
    TracedTask::Trace second;
    ASSERT_TRUE(pool.start(std::make_unique<TracedTask>(second)));
    ASSERT_TRUE(second.deleted.waitFor(1));
    EXPECT_EQ(second.runThread, first.runThread);
    EXPECT_EQ(pool.workerCount(), 1);
}

// Holds its worker until the test opens the gate, so that tasks overlap.
class GatedTask : public Thread {
public:
    GatedTask(Tally& started, std::shared_future<void> gate) : started_(started), gate_(gate) {}
    void run() override {
        started_.add();
        gate_.wait();
    }

private:
    Tally& started_;
    std::shared_future<void> gate_;
};

TEST(WorkerPool, RunsAllTasksAtOnceAndKeepsOnlyTheIdleLimitAfterwards) {
    constexpr int kTasks = 6;
    WorkerPool pool(2, std::chrono::seconds(60));
    Tally started;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    for (int i = 0; i < kTasks; ++i) {
        ASSERT_TRUE(pool.start(std::make_unique<GatedTask>(started, gate)));
    }
    // Every task is inside run at the same time: nothing was queued behind a busy worker.
    ASSERT_TRUE(started.waitFor(kTasks));
    EXPECT_EQ(pool.workerCount(), kTasks);
    open.set_value();
    EXPECT_TRUE(eventually([&] { return pool.workerCount() == 2 && pool.idleCount() == 2; }));
}

TEST(WorkerPool, EndsAWorkerThatStaysIdleLongerThanTheIdleTime) {
    WorkerPool pool(4, std::chrono::milliseconds(20));
    TracedTask::Trace trace;
    ASSERT_TRUE(pool.start(std::make_unique<TracedTask>(trace)));
    ASSERT_TRUE(trace.deleted.waitFor(1));
    EXPECT_TRUE(eventually([&] { return pool.workerCount() == 0; }));
}

}  // namespace
}  // namespace zelk
