// Children as Windows ends them: exit codes, and a kill that gives the terminate code.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_info.h"

namespace zelk::platform {
namespace {

SpawnRequest commandLine(const char* command) {
    SpawnRequest request{{command}};
    request.commandInterpreter = true;
    return request;
}

TEST(Process, CollectedChildIsForgotten) {
    SpawnedProcess child;
    ASSERT_TRUE(spawnProcess(commandLine("exit 7"), child));
    ProcessEnd end;
    ASSERT_EQ(waitForProcess(child.pid, 60000, end), WaitOutcome::kEnded);
    EXPECT_FALSE(end.signalled);
    EXPECT_EQ(end.code, 7);
    EXPECT_FALSE(processExists(child.pid));
    // Collected once: the id is no longer a child of ours.
    EXPECT_EQ(waitForProcess(child.pid, 0, end), WaitOutcome::kFailed);
}

TEST(Process, TimedOutWaitLeavesTheChildToCollectLater) {
    SpawnedProcess child;
    ASSERT_TRUE(spawnProcess(commandLine("for /L %i in (0,0,1) do @rem"), child));
    ProcessEnd end;
    EXPECT_EQ(waitForProcess(child.pid, 50, end), WaitOutcome::kTimedOut);
    EXPECT_EQ(waitForProcess(child.pid, 0, end), WaitOutcome::kTimedOut);
    EXPECT_TRUE(processExists(child.pid));
    ASSERT_TRUE(killProcess(child.pid));
    ASSERT_EQ(waitForProcess(child.pid, -1, end), WaitOutcome::kEnded);
    EXPECT_FALSE(end.signalled);
    EXPECT_EQ(end.code, 128);
    EXPECT_FALSE(processExists(child.pid));
}

}  // namespace
}  // namespace zelk::platform
