#include "platform/process.h"

#include <gtest/gtest.h>

#include "platform/process_info.h"

namespace zelk::platform {
namespace {

TEST(Process, WaitingForAProcessThatIsNotOurChildFails) {
    ProcessEnd end;
    EXPECT_EQ(waitForProcess(processId(), 0, end), WaitOutcome::kFailed);
    EXPECT_EQ(waitForProcess(processId(), -1, end), WaitOutcome::kFailed);
}

TEST(Process, EmptyRequestStartsNothing) {
    SpawnedProcess child;
    EXPECT_FALSE(spawnProcess(SpawnRequest{}, child));
    EXPECT_EQ(child.pid, -1);
    EXPECT_EQ(child.input, kInvalidHandle);
}

}  // namespace
}  // namespace zelk::platform
