#include "startup/service_host.h"

#include <atomic>
#include <cstdlib>

#include "platform/control_signals.h"
#include "platform/process_info.h"
#include "runtime/log.h"

namespace zelk {

namespace {

std::atomic<bool> gHostExists{false};

// Runs cleanup when a scope ends, also by an exception; cleanup must not throw.
template <typename Cleanup>
class ScopeExit {
public:
    explicit ScopeExit(Cleanup cleanup) : cleanup_(std::move(cleanup)) {}
    ~ScopeExit() { cleanup_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Cleanup cleanup_;
};

}  // namespace

ServiceHost::ServiceHost(std::vector<std::string> arguments, platform::ServiceManager manager)
    : arguments_(std::move(arguments)), manager_(std::move(manager)) {
    // The control handlers reach the server through one host; two would fight over the
    // process's signals and the one-instance lock.
    if (gHostExists.exchange(true)) {
        log(LogLevel::Error, "Internal error, second service host");
        std::abort();
    }
}

ServiceHost::~ServiceHost() { gHostExists = false; }

std::string ServiceHost::serviceName() const {
    std::string path = platform::executablePath();
    std::size_t slash = path.find_last_of("/\\");
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return file.substr(0, file.find('.'));
}

bool ServiceHost::run(Thread& server, bool allowService) {
    server_ = &server;
    if (allowService) {
        std::string name = serviceName();
        if (manager_.serviceExists(name)) {
            if (!manager_.serviceIsRunning(name)) {
                // Started by a user while the service is installed but stopped: start the
                // service instead and leave.
                lastError_ = kRestartedInServiceMode;
                if (!manager_.startService(name, arguments_)) lastError_ = manager_.lastError();
                return false;
            }
            // The service is starting or running, so this is taken to be its process.
            return runAsService(name);
        }
    }
    return runInConsole();
}

bool ServiceHost::runAsService(const std::string& name) {
    if (!instanceLock_.open(manager_.instanceLockPath(name))) {
        log(LogLevel::Error, "Cannot create the instance lock " + manager_.instanceLockPath(name) +
                                 ": " + platform::systemErrorText(instanceLock_.lastError()));
        lastError_ = kInstanceLockFailed;
        return false;
    }
    if (!instanceLock_.acquire(kInstanceLockWaitMs)) {
        instanceLock_.close();
        lastError_ = platform::kErrorServiceAlreadyRunning;
        return false;
    }
    lastError_ = 0;
    name_ = name;
    if (!manager_.startServiceDispatcher(name, [this] { serviceMain(); })) {
        lastError_ = manager_.lastError();
    }
    return lastError_ == 0;
}

bool ServiceHost::runInConsole() {
    lastError_ = 0;
    bool installed =
        platform::installControlSignalHandler([this](platform::ControlSignal) { server_->stop(); });
    if (!installed) {
        log(LogLevel::Warning, "Console control handler not installed: " +
                                   platform::systemErrorText(platform::lastError()));
    }
    ScopeExit removal([installed] {
        if (installed) platform::removeControlSignalHandler();
    });
    server_->run();
    return true;
}

void ServiceHost::serviceMain() {
    // Start pending is reported before the handler exists, so that a stop arriving right
    // after registration is not ignored as a stop of a stopped service.
    reportStatus(platform::ServiceState::StartPending);
    {
        // The handler may fire at once and use manager_ on its own thread.
        LockGuard guard(stateLock_);
        if (!manager_.registerServiceControlHandler(
                name_, [this](platform::ServiceControl control) { onControl(control); })) {
            log(LogLevel::Warning, "Service control handler not registered: " +
                                       platform::serviceErrorText(manager_.lastError()));
        }
    }
    reportStatus(platform::ServiceState::Running);
    ScopeExit stopped([this] {
        try {
            reportStatus(platform::ServiceState::Stopped);
        } catch (...) {
            // The record then keeps this process, which counts as stopped once it ends.
        }
    });
    server_->run();
}

void ServiceHost::onControl(platform::ServiceControl control) {
    LockGuard guard(stateLock_);
    switch (control) {
        case platform::ServiceControl::Stop:
        case platform::ServiceControl::Shutdown:
            if (state_ == platform::ServiceState::Stopped ||
                state_ == platform::ServiceState::StopPending)
                return;
            reportStatus(platform::ServiceState::StopPending);
            server_->stop();
            return;
        case platform::ServiceControl::Interrogate:
            reportStatus(state_);
            return;
    }
}

void ServiceHost::reportStatus(platform::ServiceState state) {
    LockGuard guard(stateLock_);
    state_ = state;
    if (!manager_.reportServiceStatus(name_, state)) {
        log(LogLevel::Warning, "Service status of " + name_ + " not recorded: " +
                                   platform::serviceErrorText(manager_.lastError()));
    }
}

}  // namespace zelk
