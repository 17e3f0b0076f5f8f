#pragma once
// Child processes of tests (the built program, curl): start one with a changed
// environment, capture its standard output and error, wait for it with a time-out, signal
// it, and look at other processes through /proc. Every child still running when its
// ChildProcess goes away is killed and reaped, so a failing test leaves nothing behind.

#include <string>
#include <utility>
#include <vector>

namespace zelk::test {

struct ProcessResult {
    int exitStatus = -1;  // the exit code; -1 when the process ended by a signal
    int signal = 0;       // the signal that ended it, 0 when it exited
    bool timedOut = false;
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::vector<std::pair<std::string, std::string>> setEnvironment;
    std::vector<std::string> unsetEnvironment;
    int timeoutMs = 10000;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Starts argv (argv[0] is the program path) with standard input on /dev/null.
    bool start(const std::vector<std::string>& argv, const ProcessOptions& options = {});
    int pid() const { return pid_; }
    bool sendSignal(int signo) const;
    // Collects the output until the process ends; kills it when timeoutMs passes first.
    ProcessResult wait(int timeoutMs);

private:
    void closePipes();

    int pid_ = -1;
    int outPipe_ = -1;
    int errPipe_ = -1;
};

// Runs argv to its end and returns what it printed and how it ended.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// Whether the process exists and has not ended (a zombie has ended).
bool processIsAlive(int pid);
// The process's argument vector from /proc/<pid>/cmdline; empty when it cannot be read.
std::vector<std::string> processArguments(int pid);
// Whether the process has a handler installed for signo (its caught-signal mask).
bool processCatchesSignal(int pid, int signo);
bool signalProcess(int pid, int signo);
// Kills pid with SIGKILL when it is alive and runs program, and waits until it is gone.
void killProcessRunning(int pid, const std::string& program);

}  // namespace zelk::test
