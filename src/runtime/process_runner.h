#pragma once
// Runs one child process at a time and collects its exit code: directly with arguments,
// or as a command line through the command interpreter ("/bin/sh -c", on Windows "cmd /c"). The
// child may get pipes for its standard input and output, which the runner owns while the child
// runs. Owned and used by one thread (an external filter's chain runs one per response).
//
//   ProcessRunner runner;
//   int code;
//   if (runner.start(command, ProcessRunner::kCommandInterpreter) &&
//       !runner.wait(9000, code)) {
//       runner.terminate();
//       runner.wait(ProcessRunner::kWaitForever, code);
//   }

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/handle_stream.h"

namespace zelk {

class ProcessRunner {
public:
    enum Flags : int {
        kPipeInput = 1,   // input() writes to the child's standard input
        kPipeOutput = 2,  // output() reads the child's standard output
        // The command is looked up in PATH like a command line's first word, instead of
        // being taken as the path of the program.
        kNoApplicationName = 8,
        // The command is a command line for the system's command interpreter; arguments
        // are not used.
        kCommandInterpreter = 16,
    };
    static constexpr int kWaitForever = -1;
    // The exit code wait gives when the time-out passed while the child still runs.
    static constexpr int kTimedOutCode = 256;
    // The exit code of a child ended by terminate. A child ended by another signal gives
    // 128 plus the signal's number, as a shell reports it.
    static constexpr int kTerminatedCode = 128;
    // The exit code when the child ended but its code could not be learned (error() says
    // why), so that such an end never passes for a successful one.
    static constexpr int kUnknownExitCode = -1;

    ProcessRunner();
    // Collects a child that is still there, however long it runs (our pipe ends are
    // closed first, so a child blocked on them can finish).
    ~ProcessRunner();
    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    // Collects any earlier child (without a time-out), then starts the new one. False,
    // with error() set, when it cannot be started.
    bool start(const std::string& command, int flags,
               const std::vector<std::string>& arguments = {});
    // Waits up to timeoutMs (kWaitForever: no limit). When the child ended: exitCode is
    // its code, the pipes are closed and the result is true. On a time-out exitCode is
    // kTimedOutCode, the child keeps running and the result is false; false with exitCode 0
    // when no child is running. A wait that fails ends the child's turn like an end, with
    // kUnknownExitCode and error() set.
    bool wait(int timeoutMs, int& exitCode);
    // Kills the running child and whatever it started; wait then collects it.
    bool terminate();

    bool isRunning() const { return running_; }
    // The streams on the child's pipes; null when the child was started without them.
    // Closing input() tells the child that its input has ended.
    HandleStream* input();
    HandleStream* output();
    // Feeds data to the child's input pipe (then closes it) while reading its whole output
    // into received, so that a child that writes much before it has read everything never
    // blocks us, nor we it. Either pipe may be missing. False on a failure or when timeoutMs
    // passed first (error() is then platform::kErrorTimedOut); the child keeps running either way.
    // False when no child is running.
    bool communicate(std::string_view data, std::string& received, int timeoutMs);

    int error() const { return error_; }
    std::string errorText() const;

private:
    class PipeStream;
    void closePipes();

    std::unique_ptr<PipeStream> input_;
    std::unique_ptr<PipeStream> output_;
    int pid_ = -1;
    bool running_ = false;
    bool terminated_ = false;
    int error_ = 0;
};

}  // namespace zelk
