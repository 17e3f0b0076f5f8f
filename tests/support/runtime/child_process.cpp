#include "support/runtime/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/runtime/wait_for.h"

extern char** environ;

namespace zelk::test {

namespace {

std::vector<std::string> childEnvironment(const ProcessOptions& options) {
    std::vector<std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& unset : options.unsetEnvironment) replaced |= unset == name;
        for (const auto& set : options.setEnvironment) replaced |= set.first == name;
        if (!replaced) environment.push_back(text);
    }
    for (const auto& set : options.setEnvironment) {
        environment.push_back(set.first + "=" + set.second);
    }
    return environment;
}

std::vector<char*> pointersTo(std::vector<std::string>& items) {
    std::vector<char*> pointers;
    for (std::string& item : items) pointers.push_back(item.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        wait(5000);
    }
    closePipes();
}

void ChildProcess::closePipes() {
    if (outPipe_ >= 0) ::close(outPipe_);
    if (errPipe_ >= 0) ::close(errPipe_);
    outPipe_ = errPipe_ = -1;
}

bool ChildProcess::start(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty() || pid_ > 0) return false;
    std::vector<std::string> arguments = argv;
    std::vector<std::string> environment = childEnvironment(options);
    std::vector<char*> argumentPointers = pointersTo(arguments);
    std::vector<char*> environmentPointers = pointersTo(environment);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return false;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        int null = ::open("/dev/null", O_RDONLY);
        if (null >= 0) ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(argumentPointers[0], argumentPointers.data(), environmentPointers.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return false;
    }
    pid_ = pid;
    outPipe_ = out[0];
    errPipe_ = err[0];
    return true;
}

bool ChildProcess::sendSignal(int signo) const { return pid_ > 0 && ::kill(pid_, signo) == 0; }

ProcessResult ChildProcess::wait(int timeoutMs) {
    ProcessResult result;
    if (pid_ <= 0) return result;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (outPipe_ >= 0 || errPipe_ >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            result.timedOut = true;
            ::kill(pid_, SIGKILL);
            break;
        }
        pollfd fds[2];
        int count = 0;
        if (outPipe_ >= 0) fds[count++] = {outPipe_, POLLIN, 0};
        if (errPipe_ >= 0) fds[count++] = {errPipe_, POLLIN, 0};
        int ready = ::poll(fds, static_cast<nfds_t>(count), static_cast<int>(left));
        if (ready < 0 && errno != EINTR) break;
        for (int i = 0; i < count && ready > 0; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            std::string& sink = fds[i].fd == outPipe_ ? result.out : result.err;
            if (n > 0) {
                sink.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                int& pipe = fds[i].fd == outPipe_ ? outPipe_ : errPipe_;
                ::close(pipe);
                pipe = -1;
            }
        }
    }
    closePipes();
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ChildProcess child;
    if (!child.start(argv, options)) return {};
    return child.wait(options.timeoutMs);
}

bool processIsAlive(int pid) {
    if (pid <= 0) return false;
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return false;
    char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

std::vector<std::string> processArguments(int pid) {
    std::string text = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> arguments;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\0', position);
        if (end == std::string::npos) end = text.size();
        arguments.push_back(text.substr(position, end - position));
        position = end + 1;
    }
    return arguments;
}

bool processCatchesSignal(int pid, int signo) {
    std::istringstream status(readFile("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with("SigCgt:")) continue;
        unsigned long long mask = std::strtoull(line.c_str() + 7, nullptr, 16);
        return (mask >> (signo - 1)) & 1u;
    }
    return false;
}

bool signalProcess(int pid, int signo) { return pid > 0 && ::kill(pid, signo) == 0; }

void killProcessRunning(int pid, const std::string& program) {
    if (!processIsAlive(pid)) return;
    std::vector<std::string> arguments = processArguments(pid);
    if (arguments.empty() || arguments[0] != program) return;
    ::kill(pid, SIGKILL);
    waitFor([pid] { return !processIsAlive(pid); }, 5000);
}

}  // namespace zelk::test
