// Children as POSIX systems end them: exit statuses and signals.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_info.h"

namespace zelk::platform {
namespace {

TEST(Process, CollectedChildLeavesNoZombie) {
    SpawnedProcess child;
    ASSERT_TRUE(spawnProcess(SpawnRequest{{"/bin/sh", "-c", "exit 7"}}, child));
    EXPECT_TRUE(processExists(child.pid));  // running or ended, until collected
    ProcessEnd end;
    ASSERT_EQ(waitForProcess(child.pid, 60000, end), WaitOutcome::kEnded);
    EXPECT_FALSE(end.signalled);
    EXPECT_EQ(end.code, 7);
    EXPECT_FALSE(processExists(child.pid));
}

TEST(Process, TimedOutWaitLeavesTheChildToCollectLater) {
    SpawnedProcess child;
    ASSERT_TRUE(spawnProcess(SpawnRequest{{"/bin/sleep", "30"}}, child));
    ProcessEnd end;
    EXPECT_EQ(waitForProcess(child.pid, 50, end), WaitOutcome::kTimedOut);
    EXPECT_EQ(waitForProcess(child.pid, 0, end), WaitOutcome::kTimedOut);
    ASSERT_TRUE(killProcess(child.pid));
    ASSERT_EQ(waitForProcess(child.pid, -1, end), WaitOutcome::kEnded);
    EXPECT_TRUE(end.signalled);
    EXPECT_EQ(end.code, 9);
    EXPECT_FALSE(processExists(child.pid));
}

}  // namespace
}  // namespace zelk::platform
