// The process runner on Windows, where a command line goes to "cmd /c".
#include <gtest/gtest.h>

#include <string>

#include "platform/process_info.h"
#include "runtime/process_runner.h"
#include "runtime/stream.h"

namespace zelk {
namespace {

constexpr int kShell = ProcessRunner::kCommandInterpreter;
constexpr int kGenerousMs = 60000;
// Runs until it is ended: cmd counts for ever.
constexpr const char* kEndless = "for /L %i in (0,0,1) do @rem";

TEST(ProcessRunnerOnWindows, ReportsTheExitCodeOfACommandLine) {
    for (int expected : {0, 3, 255}) {
        SCOPED_TRACE(expected);
        ProcessRunner runner;
        ASSERT_TRUE(runner.start("exit " + std::to_string(expected), kShell));
        int code = -1;
        EXPECT_TRUE(runner.wait(ProcessRunner::kWaitForever, code));
        EXPECT_EQ(code, expected);
        EXPECT_FALSE(runner.isRunning());
    }
}

TEST(ProcessRunnerOnWindows, CapturesStandardOutputAndFeedsStandardInput) {
    ProcessRunner runner;
    ASSERT_TRUE(runner.start("echo one", kShell | ProcessRunner::kPipeOutput));
    std::string text;
    EXPECT_TRUE(runner.communicate("", text, kGenerousMs));
    EXPECT_EQ(text, "one\r\n");

    // set /p reads one line of the standard input.
    ASSERT_TRUE(runner.start("set /p line= & call echo got %line%",
                             kShell | ProcessRunner::kPipeInput | ProcessRunner::kPipeOutput));
    text.clear();
    EXPECT_TRUE(runner.communicate("hello\r\n", text, kGenerousMs));
    EXPECT_NE(text.find("got hello"), std::string::npos) << text;
    int code = -1;
    EXPECT_TRUE(runner.wait(kGenerousMs, code));
}

TEST(ProcessRunnerOnWindows, MovesMuchOutputAndSurvivesAChildThatReadsNothing) {
    ProcessRunner runner;
    ASSERT_TRUE(runner.start("for /L %i in (1,1,3000) do @echo line %i",
                             kShell | ProcessRunner::kPipeInput | ProcessRunner::kPipeOutput));
    std::string text;
    // A megabyte for a child that never reads: the write ends with the pipe, not with us.
    EXPECT_TRUE(runner.communicate(std::string(1 << 20, 'x'), text, kGenerousMs));
    EXPECT_NE(text.find("line 1\r\n"), std::string::npos);
    EXPECT_NE(text.find("line 3000\r\n"), std::string::npos);
    int code = -1;
    EXPECT_TRUE(runner.wait(kGenerousMs, code));
    EXPECT_EQ(code, 0);
}

TEST(ProcessRunnerOnWindows, MissingProgramFailsToStart) {
    ProcessRunner runner;
    EXPECT_FALSE(runner.start("C:\\windows\\no-such-program.exe", ProcessRunner::kPipeOutput));
    EXPECT_EQ(runner.error(), platform::kErrorNotFound);
    EXPECT_FALSE(runner.errorText().empty());
    EXPECT_FALSE(runner.isRunning());
}

TEST(ProcessRunnerOnWindows, ChildOutlivingTheTimeOutIsTerminatedAndCollected) {
    ProcessRunner runner;
    ASSERT_TRUE(runner.start(kEndless, kShell | ProcessRunner::kPipeOutput));
    int code = -1;
    EXPECT_FALSE(runner.wait(300, code));
    EXPECT_EQ(code, ProcessRunner::kTimedOutCode);
    std::string text;
    EXPECT_FALSE(runner.communicate("", text, 200));
    EXPECT_EQ(runner.error(), platform::kErrorTimedOut);
    EXPECT_TRUE(runner.terminate());
    EXPECT_TRUE(runner.wait(ProcessRunner::kWaitForever, code));
    EXPECT_EQ(code, ProcessRunner::kTerminatedCode);
    EXPECT_FALSE(runner.terminate());
}

}  // namespace
}  // namespace zelk
