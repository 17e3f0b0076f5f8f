#include "runtime/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "platform/process_info.h"
#include "runtime/stopwatch.h"

namespace zelk {
namespace {

class CountingAction : public Thread {
public:
    explicit CountingAction(std::atomic<int>& runs, std::vector<std::uint64_t>* times = nullptr)
        : runs_(runs), times_(times) {}
    void run() override {
        ++runs_;
        if (times_) times_->push_back(platform::tickCount());
    }

private:
    std::atomic<int>& runs_;
    std::vector<std::uint64_t>* times_;
};

TEST(Scheduler, RoundsPeriodsUpToWholeTicks) {
    struct Row {
        unsigned ms;
        unsigned ticks;
    };
    for (Row row : {Row{0, 1}, Row{1, 1}, Row{100, 1}, Row{101, 2}, Row{300, 3}, Row{59100, 591}}) {
        SCOPED_TRACE(row.ms);
        EXPECT_EQ(Scheduler::ticksForPeriod(row.ms), row.ticks);
    }
}

TEST(Scheduler, RepeatingActionRunsAboutEveryPeriod) {
    std::atomic<int> runs{0};
    std::vector<std::uint64_t> times;
    Scheduler& scheduler = Scheduler::instance();
    Thread* action = scheduler.schedule(std::make_unique<CountingAction>(runs, &times), 300, true);
    while (runs < 4) platform::sleepMillis(10);
    scheduler.cancel(action);
    // Runs happen under the scheduler lock; after cancel returns no run is in progress.
    for (size_t i = 1; i < times.size(); ++i) {
        std::uint64_t gap = times[i] - times[i - 1];
        EXPECT_GE(gap, 200u) << "run " << i;
        EXPECT_LE(gap, 450u) << "run " << i;
    }
}

TEST(Scheduler, OneShotActionRunsOnceAndIsDeleted) {
    std::atomic<int> runs{0};
    Scheduler& scheduler = Scheduler::instance();
    Thread* action = scheduler.schedule(std::make_unique<CountingAction>(runs), 1, false);
    Stopwatch watch;
    while (scheduler.isQueued(action) && watch.elapsed() < 5000) platform::sleepMillis(10);
    EXPECT_FALSE(scheduler.isQueued(action));
    platform::sleepMillis(300);
    EXPECT_EQ(runs, 1);
}

TEST(Scheduler, CancelOfUnknownActionKeepsTheQueue) {
    std::atomic<int> runs{0};
    Scheduler& scheduler = Scheduler::instance();
    std::size_t before = scheduler.queuedCount();
    Thread* first = scheduler.schedule(std::make_unique<CountingAction>(runs), 60000, true);
    Thread* second = scheduler.schedule(std::make_unique<CountingAction>(runs), 120000, true);
    CountingAction stranger(runs);
    scheduler.cancel(&stranger);
    EXPECT_EQ(scheduler.queuedCount(), before + 2);
    scheduler.cancel(first);
    EXPECT_FALSE(scheduler.isQueued(first));
    EXPECT_TRUE(scheduler.isQueued(second));
    scheduler.cancel(second);
    EXPECT_EQ(scheduler.queuedCount(), before);
    EXPECT_EQ(runs, 0);
}

}  // namespace
}  // namespace zelk
