#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <set>

#include "platform/process_info.h"
#include "runtime/file_stream.h"
#include "runtime/process_runner.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::TempDirectory;

constexpr int kShell = ProcessRunner::kCommandInterpreter;
constexpr int kGenerousMs = 60000;

TEST(ProcessRunner, ReportsTheExitCodeOfACommandLine) {
    struct Row {
        const char* command;
        int code;
    };
    for (Row row :
         {Row{"exit 0", 0}, Row{"true", 0}, Row{"false", 1}, Row{"exit 3", 3}, Row{"exit 255", 255},
          Row{"kill -TERM $$", 128 + 15}, Row{"kill -KILL $$", 128 + 9}}) {
        SCOPED_TRACE(row.command);
        ProcessRunner runner;
        ASSERT_TRUE(runner.start(row.command, kShell));
        EXPECT_TRUE(runner.isRunning());
        int code = -1;
        EXPECT_TRUE(runner.wait(ProcessRunner::kWaitForever, code));
        EXPECT_EQ(code, row.code);
        EXPECT_FALSE(runner.isRunning());
        EXPECT_FALSE(runner.wait(ProcessRunner::kWaitForever, code));
        EXPECT_EQ(code, 0);
    }
}

TEST(ProcessRunner, CapturesStandardOutput) {
    ProcessRunner runner;
    ASSERT_TRUE(runner.start("printf 'one\\ntwo'", kShell | ProcessRunner::kPipeOutput));
    ASSERT_NE(runner.output(), nullptr);
    EXPECT_EQ(runner.input(), nullptr);
    std::string text;
    EXPECT_TRUE(readAll(*runner.output(), text));
    EXPECT_EQ(text, "one\ntwo");
    int code = -1;
    EXPECT_TRUE(runner.wait(kGenerousMs, code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(runner.output(), nullptr);
}

TEST(ProcessRunner, FeedsStandardInput) {
    ProcessRunner runner;
    ASSERT_TRUE(runner.start("tr a-z A-Z",
                             kShell | ProcessRunner::kPipeInput | ProcessRunner::kPipeOutput));
    ASSERT_NE(runner.input(), nullptr);
    EXPECT_TRUE(runner.input()->writeString("hello\n"));
    runner.input()->close();
    std::string text;
    EXPECT_TRUE(readAll(*runner.output(), text));
    EXPECT_EQ(text, "HELLO\n");
    int code = -1;
    EXPECT_TRUE(runner.wait(kGenerousMs, code));
    EXPECT_EQ(code, 0);
}

TEST(ProcessRunner, RunsAProgramWithItsArgumentsUnsplit) {
    ProcessRunner runner;
    ASSERT_TRUE(runner.start("/bin/echo", ProcessRunner::kPipeOutput, {"two words", "x"}));
    std::string text;
    EXPECT_TRUE(runner.communicate("", text, kGenerousMs));
    EXPECT_EQ(text, "two words x\n");

    // A bare name is a path unless the runner is told to search for it.
    EXPECT_FALSE(runner.start("echo", ProcessRunner::kPipeOutput, {"x"}));
    ASSERT_TRUE(runner.start("echo", ProcessRunner::kNoApplicationName | ProcessRunner::kPipeOutput,
                             {"found"}));
    text.clear();
    EXPECT_TRUE(runner.communicate("", text, kGenerousMs));
    EXPECT_EQ(text, "found\n");
}

TEST(ProcessRunner, MissingProgramFailsToStart) {
    ProcessRunner runner;
    EXPECT_FALSE(runner.start("/nonexistent/program", ProcessRunner::kPipeOutput));
    EXPECT_EQ(runner.error(), ENOENT);
    EXPECT_FALSE(runner.errorText().empty());
    EXPECT_FALSE(runner.isRunning());
    EXPECT_EQ(runner.output(), nullptr);
    int code = -1;
    EXPECT_FALSE(runner.wait(0, code));
    EXPECT_EQ(code, 0);
}

TEST(ProcessRunner, ChildOutlivingTheTimeOutIsTerminatedAndCollected) {
    std::uint64_t started = platform::tickCount();
    ProcessRunner runner;
    ASSERT_TRUE(runner.start("sleep 30", kShell));
    int code = -1;
    EXPECT_FALSE(runner.wait(300, code));
    EXPECT_EQ(code, ProcessRunner::kTimedOutCode);
    EXPECT_TRUE(runner.isRunning());
    EXPECT_TRUE(runner.terminate());
    EXPECT_TRUE(runner.wait(ProcessRunner::kWaitForever, code));
    EXPECT_EQ(code, ProcessRunner::kTerminatedCode);
    EXPECT_LT(platform::tickCount() - started, 10000u);
    EXPECT_FALSE(runner.terminate());
}

TEST(ProcessRunner, TerminateAlsoEndsWhatTheShellStarted) {
    std::uint64_t started = platform::tickCount();
    ProcessRunner runner;
    // Two commands keep the shell from replacing itself by sleep; sleep holds the pipe.
    ASSERT_TRUE(runner.start("sleep 30; echo late", kShell | ProcessRunner::kPipeOutput));
    int code = -1;
    EXPECT_FALSE(runner.wait(100, code));
    EXPECT_TRUE(runner.terminate());
    std::string text;
    EXPECT_TRUE(readAll(*runner.output(), text));  // ends only when sleep is gone too
    EXPECT_EQ(text, "");
    EXPECT_TRUE(runner.wait(ProcessRunner::kWaitForever, code));
    EXPECT_EQ(code, ProcessRunner::kTerminatedCode);
    EXPECT_LT(platform::tickCount() - started, 10000u);
}

TEST(ProcessRunner, CommunicateMovesMegabytesBothWaysWithoutDeadlock) {
    std::string input(6 << 20, '\0');
    for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
    ProcessRunner runner;
    const int pipes = kShell | ProcessRunner::kPipeInput | ProcessRunner::kPipeOutput;
    ASSERT_TRUE(runner.start("cat", pipes));
    std::string output;
    EXPECT_TRUE(runner.communicate(input, output, kGenerousMs));
    EXPECT_TRUE(output == input);
    int code = -1;
    EXPECT_TRUE(runner.wait(kGenerousMs, code));
    EXPECT_EQ(code, 0);

    // Writes megabytes before it reads a byte of its input.
    ASSERT_TRUE(runner.start("head -c 3000000 /dev/zero; wc -c", pipes));
    output.clear();
    EXPECT_TRUE(runner.communicate(input, output, kGenerousMs));
    ASSERT_GT(output.size(), 3000000u);
    EXPECT_EQ(std::count(output.begin(), output.begin() + 3000000, '\0'), 3000000);
    EXPECT_EQ(std::stol(output.substr(3000000)), static_cast<long>(input.size()));
    EXPECT_TRUE(runner.wait(kGenerousMs, code));
    EXPECT_EQ(code, 0);
}

TEST(ProcessRunner, ChildThatStopsReadingEarlyDoesNotHurtUs) {
    ProcessRunner runner;
    ASSERT_TRUE(runner.start("head -c 10",
                             kShell | ProcessRunner::kPipeInput | ProcessRunner::kPipeOutput));
    std::string output;
    EXPECT_TRUE(runner.communicate(std::string(4 << 20, 'x'), output, kGenerousMs));
    EXPECT_EQ(output, std::string(10, 'x'));
    int code = -1;
    EXPECT_TRUE(runner.wait(kGenerousMs, code));
    EXPECT_EQ(code, 0);

    // A plain write into a pipe that the child closed fails instead of killing us.
    ASSERT_TRUE(runner.start("exec 0<&-; sleep 0.1", kShell | ProcessRunner::kPipeInput));
    HandleStream* input = runner.input();
    std::string block(65536, 'y');
    int written = 1;
    for (int i = 0; i < 64 && written > 0; ++i) written = input->write(block.data(), 65536);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(input->error(), EPIPE);
}

TEST(ProcessRunner, CommunicateGivesUpAfterItsTimeOut) {
    ProcessRunner runner;
    ASSERT_TRUE(runner.start("sleep 30", kShell | ProcessRunner::kPipeOutput));
    std::string output;
    EXPECT_FALSE(runner.communicate("", output, 200));
    EXPECT_EQ(runner.error(), ETIMEDOUT);
    EXPECT_TRUE(runner.terminate());
    int code = -1;
    EXPECT_TRUE(runner.wait(ProcessRunner::kWaitForever, code));
    EXPECT_EQ(code, ProcessRunner::kTerminatedCode);
}

TEST(ProcessRunner, ChildCollectedBySomeoneElseDoesNotCountAsSuccess) {
    // With SIGCHLD ignored the system collects children itself and their codes are lost.
    auto previous = std::signal(SIGCHLD, SIG_IGN);
    ProcessRunner runner;
    ASSERT_TRUE(runner.start("exit 0", kShell));
    int code = 0;
    EXPECT_TRUE(runner.wait(kGenerousMs, code));
    std::signal(SIGCHLD, previous);
    EXPECT_EQ(code, ProcessRunner::kUnknownExitCode);
    EXPECT_EQ(runner.error(), ECHILD);
    EXPECT_FALSE(runner.isRunning());
}

TEST(ProcessRunner, ChildGetsOnlyItsStandardDescriptors) {
    TempDirectory dir;
    FileStream open;
    ASSERT_TRUE(open.open(dir.path("held"), FileStream::kWriteTruncate));
    ProcessRunner runner;
    ASSERT_TRUE(runner.start("/bin/ls", ProcessRunner::kPipeInput | ProcessRunner::kPipeOutput,
                             {"/proc/self/fd"}));
    std::string output;
    EXPECT_TRUE(runner.communicate("", output, kGenerousMs));
    // ls's own descriptor on the directory it lists is the only one beyond the three.
    std::set<std::string> descriptors;
    size_t start = 0;
    for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
        descriptors.insert(output.substr(start, end - start));
    }
    EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2", "3"}));
}

TEST(ProcessRunner, DestructionCollectsAChildBlockedOnItsOutputPipe) {
    // Writes far more than a pipe holds and nobody reads: closing our end lets it end.
    auto runner = std::make_unique<ProcessRunner>();
    ASSERT_TRUE(runner->start("head -c 10000000 /dev/zero", kShell | ProcessRunner::kPipeOutput));
    runner.reset();

    ProcessRunner again;
    ASSERT_TRUE(again.start("head -c 10000000 /dev/zero", kShell | ProcessRunner::kPipeOutput));
    ASSERT_TRUE(again.start("exit 4", kShell));
    int code = -1;
    EXPECT_TRUE(again.wait(kGenerousMs, code));
    EXPECT_EQ(code, 4);
}

}  // namespace
}  // namespace zelk
