#include "runtime/process_runner.h"

#include "platform/process.h"
#include "platform/process_info.h"

namespace zelk {

// One end of a pipe to the child. Unlike a plain HandleStream it owns its descriptor, and
// its writes survive a child that has stopped reading.
class ProcessRunner::PipeStream : public HandleStream {
public:
    explicit PipeStream(platform::Handle handle) : HandleStream(handle) {}
    ~PipeStream() override { close(); }

    int write(const char* data, int count) override {
        long n = platform::writePipe(handle_, data, count);
        if (n < 0) {
            setError(platform::lastError());
            return 0;
        }
        setError(0);
        return static_cast<int>(n);
    }
    void close() override {
        platform::closeHandle(handle_);
        handle_ = platform::kInvalidHandle;
    }
    platform::Handle& descriptor() { return handle_; }
};

ProcessRunner::ProcessRunner() = default;

ProcessRunner::~ProcessRunner() {
    closePipes();
    int code;
    wait(kWaitForever, code);
}

bool ProcessRunner::start(const std::string& command, int flags,
                          const std::vector<std::string>& arguments) {
    if (running_) {
        closePipes();
        int code;
        wait(kWaitForever, code);
    }
    platform::SpawnRequest request;
    if (flags & kCommandInterpreter) {
        request.arguments = {command};
        request.commandInterpreter = true;
    } else {
        request.arguments.push_back(command);
        request.arguments.insert(request.arguments.end(), arguments.begin(), arguments.end());
        request.searchPath = (flags & kNoApplicationName) != 0;
    }
    request.pipeInput = (flags & kPipeInput) != 0;
    request.pipeOutput = (flags & kPipeOutput) != 0;

    platform::SpawnedProcess process;
    if (!platform::spawnProcess(request, process)) {
        error_ = platform::lastError();
        return false;
    }
    error_ = 0;
    pid_ = process.pid;
    running_ = true;
    terminated_ = false;
    if (process.input != platform::kInvalidHandle) {
        input_ = std::make_unique<PipeStream>(process.input);
    }
    if (process.output != platform::kInvalidHandle) {
        output_ = std::make_unique<PipeStream>(process.output);
    }
    return true;
}

bool ProcessRunner::wait(int timeoutMs, int& exitCode) {
    exitCode = 0;
    if (!running_) return false;
    platform::ProcessEnd end;
    platform::WaitOutcome outcome = platform::waitForProcess(pid_, timeoutMs, end);
    if (outcome == platform::WaitOutcome::kTimedOut) {
        exitCode = kTimedOutCode;
        return false;
    }
    running_ = false;
    if (outcome == platform::WaitOutcome::kFailed) {
        // The child's fate is unknown (someone else collected it); that must not read as
        // a success.
        error_ = platform::lastError();
        exitCode = kUnknownExitCode;
    } else if (end.signalled) {
        exitCode = terminated_ ? kTerminatedCode : kTerminatedCode + end.code;
    } else {
        exitCode = end.code;
    }
    closePipes();
    pid_ = -1;
    return true;
}

bool ProcessRunner::terminate() {
    if (!running_) return false;
    if (!platform::killProcess(pid_)) {
        error_ = platform::lastError();
        return false;
    }
    terminated_ = true;
    return true;
}

HandleStream* ProcessRunner::input() { return input_.get(); }

HandleStream* ProcessRunner::output() { return output_.get(); }

bool ProcessRunner::communicate(std::string_view data, std::string& received, int timeoutMs) {
    if (!running_) return false;
    platform::Handle none = platform::kInvalidHandle;
    platform::Handle& in = input_ ? input_->descriptor() : none;
    platform::Handle out = output_ ? output_->handle() : platform::kInvalidHandle;
    if (!platform::pumpPipes(in, data, out, received, timeoutMs)) {
        error_ = platform::lastError();
        return false;
    }
    return true;
}

std::string ProcessRunner::errorText() const { return platform::systemErrorText(error_); }

void ProcessRunner::closePipes() {
    input_.reset();
    output_.reset();
}

}  // namespace zelk
