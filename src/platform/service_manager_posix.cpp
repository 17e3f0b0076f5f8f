#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/control_signals.h"
#include "platform/process_info.h"
#include "platform/service_manager.h"

extern char** environ;

namespace zelk::platform {

namespace {

// Set in the environment of every process the manager starts, with the service name as
// its value: the dispatcher's proof that this process is the service and not a copy
// started by hand.
constexpr char kStartedByManager[] = "ZELK_SERVICE_START";
constexpr char kDirectoryVariable[] = "ZELK_SERVICE_DIR";

struct Record {
    std::string name;
    std::string displayName;
    bool automatic = false;
    std::string commandLine;
    ServiceState state = ServiceState::Stopped;
    int processId = 0;
    // The process's start time in clock ticks since boot: a recorded id that the system
    // has since given to another process must not count as the service (nor be signalled).
    long long processStart = 0;
};

const char* stateText(ServiceState state) {
    switch (state) {
        case ServiceState::Stopped:
            return "stopped";
        case ServiceState::StartPending:
            return "start_pending";
        case ServiceState::StopPending:
            return "stop_pending";
        case ServiceState::Running:
            return "running";
    }
    return "stopped";
}

ServiceState parseState(const std::string& text) {
    if (text == "start_pending") return ServiceState::StartPending;
    if (text == "stop_pending") return ServiceState::StopPending;
    if (text == "running") return ServiceState::Running;
    return ServiceState::Stopped;
}

long long parseNumber(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || value < 0) return 0;
    return value;
}

std::string formatRecord(const Record& record) {
    std::string text;
    auto line = [&text](const char* key, const std::string& value) {
        text += key;
        text += " = ";
        text += value;
        text += "\r\n";
    };
    line("name", record.name);
    line("display_name", record.displayName);
    line("start_type", record.automatic ? "auto" : "demand");
    line("command_line", record.commandLine);
    line("state", stateText(record.state));
    line("pid", std::to_string(record.processId));
    line("process_start", std::to_string(record.processStart));
    return text;
}

Record parseRecord(const std::string& text) {
    Record record;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find_first_of("\r\n", position);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(position, end - position);
        position = end;
        if (position < text.size() && text[position] == '\r') ++position;
        if (position < text.size() && text[position] == '\n') ++position;
        std::size_t separator = line.find(" = ");
        if (separator == std::string::npos) continue;
        std::string key = line.substr(0, separator);
        std::string value = line.substr(separator + 3);
        if (key == "name")
            record.name = value;
        else if (key == "display_name")
            record.displayName = value;
        else if (key == "start_type")
            record.automatic = value == "auto";
        else if (key == "command_line")
            record.commandLine = value;
        else if (key == "state")
            record.state = parseState(value);
        else if (key == "pid")
            record.processId = static_cast<int>(parseNumber(value));
        else if (key == "process_start")
            record.processStart = parseNumber(value);
    }
    return record;
}

// Reads /proc/<pid>/stat: whether the process lives (a zombie has ended) and its start.
bool readProcessStart(int pid, long long& start) {
    if (pid <= 0) return false;
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[1024];
    ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (n <= 0) return false;
    std::string stat(buffer, static_cast<std::size_t>(n));
    // The command name in parentheses may hold blanks and parentheses itself.
    std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::vector<std::string> fields;
    std::size_t position = close + 1;
    while (position < stat.size()) {
        while (position < stat.size() && stat[position] == ' ') ++position;
        std::size_t end = stat.find(' ', position);
        if (end == std::string::npos) end = stat.size();
        if (end > position) fields.push_back(stat.substr(position, end - position));
        position = end;
    }
    // fields[0] is the state (the third field of the line), fields[19] the start time.
    if (fields.size() < 20) return false;
    if (fields[0] == "Z" || fields[0] == "X" || fields[0] == "x") return false;
    start = parseNumber(fields[19]);
    return true;
}

bool serviceProcessAlive(const Record& record) {
    long long start = 0;
    if (!readProcessStart(record.processId, start)) return false;
    return record.processStart == 0 || record.processStart == start;
}

// Serialises every read and rewrite of the records across processes: an advisory lock on
// the registry directory itself.
class RegistryLock {
public:
    RegistryLock(const std::string& directory, bool exclusive) {
        descriptor_ = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor_ < 0) {
            error_ = errno;
            return;
        }
        int result;
        do {
            result = ::flock(descriptor_, exclusive ? LOCK_EX : LOCK_SH);
        } while (result != 0 && errno == EINTR);
        if (result != 0) {
            error_ = errno;
            ::close(descriptor_);
            descriptor_ = -1;
        }
    }
    ~RegistryLock() {
        if (descriptor_ >= 0) ::close(descriptor_);  // closing releases the lock
    }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

    bool held() const { return descriptor_ >= 0; }
    // A registry that does not exist yet holds no service.
    int error() const { return error_ == ENOENT ? kErrorServiceDoesNotExist : error_; }

private:
    int descriptor_ = -1;
    int error_ = 0;
};

// 0, or the code of the failure (kErrorServiceDoesNotExist for a missing record).
int readRecord(const std::string& path, Record& record) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? kErrorServiceDoesNotExist : errno;
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            int code = errno;
            ::close(fd);
            return code;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    record = parseRecord(text);
    return 0;
}

bool writeAllTo(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the record atomically, so that a reader never sees half of it. 0 or errno.
int writeRecord(const std::string& path, const Record& record) {
    std::string temporary = path + ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return errno;
    bool written = writeAllTo(fd, formatRecord(record)) && ::fsync(fd) == 0;
    int code = written ? 0 : errno;
    if (::close(fd) != 0 && code == 0) code = errno;
    if (code == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) code = errno;
    if (code != 0) ::unlink(temporary.c_str());
    return code;
}

bool validServiceName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\\r\n") == std::string::npos;
}

// Whether splitCommandLine gives the item back unchanged from serviceCommandLine.
bool recordableItem(const std::string& item) {
    return !item.empty() && item.find_first_of("\"\r\n") == std::string::npos;
}

std::vector<std::string> launchEnvironment(const std::string& name, const std::string& directory) {
    std::vector<std::string> environment;
    std::string marker = std::string(kStartedByManager) + "=";
    std::string registry = std::string(kDirectoryVariable) + "=";
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        if (text.starts_with(marker) || text.starts_with(registry)) continue;
        environment.emplace_back(text);
    }
    environment.push_back(marker + name);
    environment.push_back(registry + directory);
    return environment;
}

std::vector<char*> pointersTo(std::vector<std::string>& items) {
    std::vector<char*> pointers;
    for (std::string& item : items) pointers.push_back(item.data());
    pointers.push_back(nullptr);
    return pointers;
}

// What the launch's helper processes tell the launcher through a pipe.
struct LaunchReport {
    int kind;  // kLaunchedPid or kLaunchFailed
    int value;
};
constexpr int kLaunchedPid = 1;
constexpr int kLaunchFailed = 2;

// Starts argv as a daemon: a process of its own session, not a child of this one (so it
// is never left a zombie here), with its standard streams on /dev/null. Between fork and
// exec only async-signal-safe calls are made. Returns the daemon's id, or 0 with errno.
int launchDetached(std::vector<std::string> argv, std::vector<std::string> environment) {
    if (argv.empty()) {
        errno = EINVAL;
        return 0;
    }
    std::vector<char*> arguments = pointersTo(argv);
    std::vector<char*> variables = pointersTo(environment);
    int reports[2];
    if (::pipe2(reports, O_CLOEXEC) != 0) return 0;

    pid_t intermediate = ::fork();
    if (intermediate < 0) {
        int code = errno;
        ::close(reports[0]);
        ::close(reports[1]);
        errno = code;
        return 0;
    }
    if (intermediate == 0) {
        ::close(reports[0]);
        ::setsid();
        pid_t daemon = ::fork();
        if (daemon != 0) {
            LaunchReport report = daemon > 0 ? LaunchReport{kLaunchedPid, daemon}
                                             : LaunchReport{kLaunchFailed, errno};
            [[maybe_unused]] ssize_t n = ::write(reports[1], &report, sizeof report);
            ::_exit(0);
        }
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            if (null > 2) ::close(null);
        }
        ::execve(arguments[0], arguments.data(), variables.data());
        LaunchReport report{kLaunchFailed, errno};
        [[maybe_unused]] ssize_t n = ::write(reports[1], &report, sizeof report);
        ::_exit(127);
    }

    ::close(reports[1]);
    int status = 0;
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes when the daemon's exec succeeds (close-on-exec) or it has exited.
    int daemonId = 0;
    int failure = 0;
    LaunchReport report{};
    for (;;) {
        ssize_t n = ::read(reports[0], &report, sizeof report);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof report)) break;
        if (report.kind == kLaunchedPid) daemonId = report.value;
        if (report.kind == kLaunchFailed) failure = report.value;
    }
    ::close(reports[0]);
    if (failure != 0 || daemonId <= 0) {
        errno = failure != 0 ? failure : ECHILD;
        return 0;
    }
    return daemonId;
}

}  // namespace

std::string defaultServiceDirectory() {
    std::string configured = environmentValue(kDirectoryVariable);
    if (!configured.empty()) return configured;
    if (::geteuid() == 0) return "/var/lib/zelk/services";
    std::string home = environmentValue("HOME");
    if (home.empty()) home = "/tmp";
    return home + "/.local/state/zelk/services";
}

std::string serviceErrorText(int code) {
    switch (code) {
        case kErrorServiceAlreadyRunning:
            return "An instance of the service is already running.";
        case kErrorServiceDoesNotExist:
            return "The specified service does not exist as an installed service.";
        case kErrorServiceNotActive:
            return "The service has not been started.";
        case kErrorServiceControllerConnect:
            return "The service process could not connect to the service controller.";
        case kErrorServiceExists:
            return "The specified service already exists.";
        default:
            return systemErrorText(code);
    }
}

ServiceManager::ServiceManager(std::string directory) : directory_(std::move(directory)) {}

bool ServiceManager::fail(int code) {
    lastError_ = code;
    return false;
}

bool ServiceManager::succeed() {
    lastError_ = 0;
    return true;
}

std::string ServiceManager::recordPath(const std::string& name) const {
    return directory_ + "/" + name + ".service";
}

std::string ServiceManager::instanceLockPath(const std::string& name) const {
    return directory_ + "/x-" + name + "-running";
}

bool ServiceManager::serviceExists(const std::string& name) {
    ServiceStatus status;
    return queryService(name, status);
}

bool ServiceManager::serviceIsRunning(const std::string& name) {
    ServiceStatus status;
    return queryService(name, status) && status.state != ServiceState::Stopped;
}

bool ServiceManager::queryService(const std::string& name, ServiceStatus& status) {
    if (!validServiceName(name)) return fail(kErrorServiceDoesNotExist);
    RegistryLock lock(directory_, false);
    if (!lock.held()) return fail(lock.error());
    Record record;
    if (int code = readRecord(recordPath(name), record)) return fail(code);
    status = ServiceStatus{};
    if (record.state != ServiceState::Stopped && serviceProcessAlive(record)) {
        status.state = record.state;
        status.processId = record.processId;
    }
    return succeed();
}

bool ServiceManager::installService(const std::string& name, const std::string& programPath,
                                    const std::vector<std::string>& arguments,
                                    const std::string& displayName, bool automatic) {
    if (!validServiceName(name)) return fail(EINVAL);
    Record record;
    record.name = name;
    record.displayName = displayName.empty() ? name : displayName;
    record.automatic = automatic;
    std::string program = programPath.empty() ? executablePath() : programPath;
    if (!recordableItem(program) || record.displayName.find_first_of("\r\n") != std::string::npos)
        return fail(EINVAL);
    for (const std::string& argument : arguments) {
        if (!recordableItem(argument)) return fail(EINVAL);
    }
    record.commandLine = serviceCommandLine(program, arguments);

    std::error_code error;
    std::filesystem::create_directories(directory_, error);
    if (error) return fail(error.value());
    RegistryLock lock(directory_, true);
    if (!lock.held()) return fail(lock.error());
    std::string path = recordPath(name);
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) return fail(kErrorServiceExists);
    if (int code = writeRecord(path, record)) return fail(code);
    return succeed();
}

bool ServiceManager::uninstallService(const std::string& name) {
    if (!validServiceName(name)) return fail(kErrorServiceDoesNotExist);
    RegistryLock lock(directory_, true);
    if (!lock.held()) return fail(lock.error());
    if (::unlink(recordPath(name).c_str()) != 0) {
        return fail(errno == ENOENT ? kErrorServiceDoesNotExist : errno);
    }
    return succeed();
}

bool ServiceManager::startService(const std::string& name, const std::vector<std::string>&) {
    if (!validServiceName(name)) return fail(kErrorServiceDoesNotExist);
    // Held across the launch, so that the new process's first report ("running") waits
    // until its "start pending" record has been written.
    RegistryLock lock(directory_, true);
    if (!lock.held()) return fail(lock.error());
    std::string path = recordPath(name);
    Record record;
    if (int code = readRecord(path, record)) return fail(code);
    if (record.state != ServiceState::Stopped && serviceProcessAlive(record)) {
        return fail(kErrorServiceAlreadyRunning);
    }
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(directory_, error);
    std::string registry = error ? directory_ : absolute.string();
    int pid =
        launchDetached(splitCommandLine(record.commandLine), launchEnvironment(name, registry));
    if (pid == 0) return fail(errno);
    record.state = ServiceState::StartPending;
    record.processId = pid;
    record.processStart = 0;
    readProcessStart(pid, record.processStart);
    if (int code = writeRecord(path, record)) return fail(code);
    return succeed();
}

bool ServiceManager::stopService(const std::string& name) {
    if (!validServiceName(name)) return fail(kErrorServiceDoesNotExist);
    RegistryLock lock(directory_, false);
    if (!lock.held()) return fail(lock.error());
    Record record;
    if (int code = readRecord(recordPath(name), record)) return fail(code);
    if (record.state == ServiceState::Stopped || !serviceProcessAlive(record)) {
        return fail(kErrorServiceNotActive);
    }
    if (::kill(record.processId, SIGTERM) != 0) {
        return fail(errno == ESRCH ? kErrorServiceNotActive : errno);
    }
    return succeed();
}

bool ServiceManager::startServiceDispatcher(const std::string& name,
                                            const std::function<void()>& serviceMain) {
    if (environmentValue(kStartedByManager) != name) return fail(kErrorServiceControllerConnect);
    // The control handler registered by serviceMain lives until the dispatcher returns,
    // also when serviceMain ends by an exception.
    // Removed before this object is touched again, so the handler's thread is gone by then.
    {
        struct HandlerRemoval {
            ~HandlerRemoval() { removeControlSignalHandler(); }
        } removal;
        serviceMain();
    }
    return succeed();
}

bool ServiceManager::registerServiceControlHandler(const std::string&,
                                                   std::function<void(ServiceControl)> handler) {
    // The manager's stop control is SIGTERM (the system sends it at shutdown too); a
    // service has no terminal, so a hang-up is not a reason to stop.
    bool installed =
        installControlSignalHandler([handler = std::move(handler)](ControlSignal signal) {
            if (signal != ControlSignal::Hangup) handler(ServiceControl::Stop);
        });
    return installed ? succeed() : fail(errno);
}

bool ServiceManager::reportServiceStatus(const std::string& name, ServiceState state) {
    if (!validServiceName(name)) return fail(kErrorServiceDoesNotExist);
    RegistryLock lock(directory_, true);
    if (!lock.held()) return fail(lock.error());
    std::string path = recordPath(name);
    Record record;
    if (int code = readRecord(path, record)) return fail(code);
    record.state = state;
    record.processId = state == ServiceState::Stopped ? 0 : processId();
    record.processStart = 0;
    if (record.processId != 0) readProcessStart(record.processId, record.processStart);
    if (int code = writeRecord(path, record)) return fail(code);
    return succeed();
}

InstanceLock::~InstanceLock() { close(); }

bool InstanceLock::open(const std::string& path) {
    close();
    descriptor_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor_ < 0) {
        lastError_ = errno;
        return false;
    }
    lastError_ = 0;
    return true;
}

bool InstanceLock::acquire(unsigned waitMs) {
    if (descriptor_ < 0) {
        lastError_ = EBADF;
        return false;
    }
    // flock has no timed form; a short retry interval keeps the wait close to waitMs.
    std::uint64_t deadline = tickCount() + waitMs;
    for (;;) {
        if (::flock(descriptor_, LOCK_EX | LOCK_NB) == 0) {
            lastError_ = 0;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            lastError_ = errno;
            return false;
        }
        if (tickCount() >= deadline) {
            lastError_ = EWOULDBLOCK;
            return false;
        }
        sleepMillis(10);
    }
}

void InstanceLock::close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
}

}  // namespace zelk::platform
