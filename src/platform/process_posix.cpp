#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/process.h"
#include "platform/process_info.h"

extern char** environ;

namespace zelk::platform {

namespace {

constexpr size_t kPumpBlock = 65536;

void closeQuietly(int& fd) {
    if (fd < 0) return;
    int saved = errno;
    ::close(fd);
    errno = saved;
    fd = -1;
}

// Owns the spawn attribute objects for the span of one spawn.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

ProcessEnd decodeStatus(int status) {
    ProcessEnd end;
    if (WIFSIGNALED(status)) {
        end.signalled = true;
        end.code = WTERMSIG(status);
    } else {
        end.code = WEXITSTATUS(status);
    }
    return end;
}

int openProcessDescriptor(int pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

bool setNonBlocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

}  // namespace

bool spawnProcess(const SpawnRequest& request, SpawnedProcess& process) {
    process = SpawnedProcess{};
    if (request.arguments.empty() || request.arguments[0].empty()) {
        errno = EINVAL;
        return false;
    }
    int inputPipe[2] = {-1, -1};
    int outputPipe[2] = {-1, -1};
    auto closeAll = [&] {
        closeQuietly(inputPipe[0]);
        closeQuietly(inputPipe[1]);
        closeQuietly(outputPipe[0]);
        closeQuietly(outputPipe[1]);
    };
    // Every pipe end is close-on-exec; the child's dup2 onto 0 or 1 clears that flag for the
    // one copy it keeps.
    if ((request.pipeInput && ::pipe2(inputPipe, O_CLOEXEC) != 0) ||
        (request.pipeOutput && ::pipe2(outputPipe, O_CLOEXEC) != 0)) {
        closeAll();
        return false;
    }

    SpawnSetup setup;
    if (request.pipeInput) ::posix_spawn_file_actions_adddup2(&setup.actions_, inputPipe[0], 0);
    if (request.pipeOutput) {
        ::posix_spawn_file_actions_adddup2(&setup.actions_, outputPipe[1], 1);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors opened elsewhere without close-on-exec (or by a thread racing us) stay
    // out of the child too.
    ::posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
#endif
    // Own process group, so that a kill reaches the shell's children; no blocked signals
    // and default dispositions, so that a child is not born ignoring SIGPIPE because we do.
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    ::posix_spawnattr_setflags(
        &setup.attributes_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    ::posix_spawnattr_setpgroup(&setup.attributes_, 0);
    ::posix_spawnattr_setsigmask(&setup.attributes_, &none);
    ::posix_spawnattr_setsigdefault(&setup.attributes_, &defaults);

    std::vector<std::string> interpreted;
    if (request.commandInterpreter) interpreted = {"/bin/sh", "-c", request.arguments[0]};
    const std::vector<std::string>& arguments =
        request.commandInterpreter ? interpreted : request.arguments;
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    int result = request.searchPath && !request.commandInterpreter
                     ? ::posix_spawnp(&pid, argv[0], &setup.actions_, &setup.attributes_,
                                      argv.data(), environ)
                     : ::posix_spawn(&pid, argv[0], &setup.actions_, &setup.attributes_,
                                     argv.data(), environ);
    closeQuietly(inputPipe[0]);
    closeQuietly(outputPipe[1]);
    if (result != 0) {
        closeAll();
        errno = result;
        return false;
    }
    process.pid = static_cast<int>(pid);
    process.input = inputPipe[1];
    process.output = outputPipe[0];
    return true;
}

WaitOutcome waitForProcess(int pid, int timeoutMs, ProcessEnd& end) {
    end = ProcessEnd{};
    int status = 0;
    if (timeoutMs < 0) {
        pid_t r;
        do {
            r = ::waitpid(pid, &status, 0);
        } while (r < 0 && errno == EINTR);
        if (r != pid) return WaitOutcome::kFailed;
        end = decodeStatus(status);
        return WaitOutcome::kEnded;
    }

    // A process descriptor becomes readable when the child ends, so the wait needs no
    // polling; kernels without one get a short polling interval instead.
    int pidfd = openProcessDescriptor(pid);
    const std::uint64_t deadline = tickCount() + static_cast<std::uint64_t>(timeoutMs);
    WaitOutcome outcome;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            end = decodeStatus(status);
            outcome = WaitOutcome::kEnded;
            break;
        }
        if (r < 0 && errno != EINTR) {
            outcome = WaitOutcome::kFailed;
            break;
        }
        std::uint64_t now = tickCount();
        if (now >= deadline) {
            outcome = WaitOutcome::kTimedOut;
            break;
        }
        int remaining = static_cast<int>(deadline - now);
        if (pidfd >= 0) {
            pollfd watch{pidfd, POLLIN, 0};
            ::poll(&watch, 1, remaining);
        } else {
            sleepMillis(static_cast<unsigned>(std::min(remaining, 10)));
        }
    }
    closeQuietly(pidfd);
    return outcome;
}

bool killProcess(int pid) {
    if (pid <= 0) {
        errno = EINVAL;
        return false;
    }
    // The child leads its group until it is collected, so the group id cannot be reused.
    if (::kill(-pid, SIGKILL) == 0) return true;
    return ::kill(pid, SIGKILL) == 0;
}

long writePipe(Handle handle, const char* data, int count) {
    // Block SIGPIPE on this thread for the write, and take back a SIGPIPE that this write
    // raised, so the process never dies of a child that stopped reading.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;

    ssize_t n;
    do {
        n = ::write(handle, data, static_cast<size_t>(count));
    } while (n < 0 && errno == EINTR);
    int code = errno;
    if (n < 0 && code == EPIPE && !alreadyPending) {
        timespec zero{0, 0};
        while (sigtimedwait(&pipeSignal, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = code;
    return static_cast<long>(n);
}

bool pumpPipes(Handle& input, std::string_view data, Handle output, std::string& received,
               int timeoutMs) {
    size_t written = 0;
    if (input >= 0 && data.empty()) closeQuietly(input);
    bool reading = output >= 0;
    if (input >= 0) setNonBlocking(input, true);
    if (reading) setNonBlocking(output, true);
    const std::uint64_t deadline = tickCount() + static_cast<std::uint64_t>(std::max(timeoutMs, 0));
    std::string block(kPumpBlock, '\0');
    bool ok = true;
    int failure = 0;

    while (ok && (input >= 0 || reading)) {
        int wait = -1;
        if (timeoutMs >= 0) {
            std::uint64_t now = tickCount();
            if (now >= deadline) {
                ok = false;
                failure = ETIMEDOUT;
                break;
            }
            wait = static_cast<int>(deadline - now);
        }
        pollfd watch[2];
        int count = 0;
        int inputSlot = -1;
        int outputSlot = -1;
        if (input >= 0) {
            inputSlot = count;
            watch[count++] = pollfd{input, POLLOUT, 0};
        }
        if (reading) {
            outputSlot = count;
            watch[count++] = pollfd{output, POLLIN, 0};
        }
        int ready = ::poll(watch, static_cast<nfds_t>(count), wait);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            ok = false;
            failure = errno;
            break;
        }
        if (ready == 0) continue;  // the deadline check above ends the loop

        if (inputSlot >= 0 && watch[inputSlot].revents != 0) {
            int chunk = static_cast<int>(std::min(data.size() - written, kPumpBlock));
            long n = writePipe(input, data.data() + written, chunk);
            if (n > 0) {
                written += static_cast<size_t>(n);
                if (written == data.size()) closeQuietly(input);
            } else if (n < 0 && errno == EPIPE) {
                // The child stopped reading its input; what it wrote is still worth reading.
                closeQuietly(input);
            } else if (n < 0 && errno != EAGAIN) {
                ok = false;
                failure = errno;
            }
        }
        if (ok && outputSlot >= 0 && watch[outputSlot].revents != 0) {
            ssize_t n = ::read(output, block.data(), block.size());
            if (n > 0) {
                received.append(block.data(), static_cast<size_t>(n));
            } else if (n == 0) {
                reading = false;
            } else if (errno != EAGAIN && errno != EINTR) {
                ok = false;
                failure = errno;
            }
        }
    }
    if (input >= 0) setNonBlocking(input, false);
    if (output >= 0) setNonBlocking(output, false);
    if (!ok) errno = failure;
    return ok;
}

}  // namespace zelk::platform
