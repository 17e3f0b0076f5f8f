#pragma once
// Runs the server either as the installed service or in the console, and decides which.
// One per process, created by the run mode on the main thread (constructing a second one
// while the first exists aborts the process). run executes on the main thread; the
// control handlers call back into it from the control-signal delivery thread.

#include <string>
#include <vector>

#include "platform/service_manager.h"
#include "runtime/lock.h"
#include "runtime/thread.h"

namespace zelk {

class ServiceHost {
public:
    // The program found its service installed but stopped and has started it.
    static constexpr int kRestartedInServiceMode = 65521;
    // The one-instance lock could not be created.
    static constexpr int kInstanceLockFailed = 65522;
    // How long a process that takes itself for the service waits for the one-instance lock.
    static constexpr unsigned kInstanceLockWaitMs = 500;

    // arguments: what the service is started with when this process finds it stopped.
    explicit ServiceHost(std::vector<std::string> arguments,
                         platform::ServiceManager manager = platform::ServiceManager());
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;
    virtual ~ServiceHost();

    // The executable's file name up to its first '.'.
    virtual std::string serviceName() const;

    // Runs server as the service when allowService is set and the service is installed,
    // else in the console. True when the server ran and ended; false with lastError set
    // (kRestartedInServiceMode, kInstanceLockFailed or a service manager code) otherwise.
    virtual bool run(Thread& server, bool allowService);

    int lastError() const { return lastError_; }

private:
    bool runAsService(const std::string& name);
    bool runInConsole();
    void serviceMain();
    void onControl(platform::ServiceControl control);
    void reportStatus(platform::ServiceState state);

    std::vector<std::string> arguments_;
    platform::ServiceManager manager_;
    // Held from the decision to be the service until this host is destroyed.
    platform::InstanceLock instanceLock_;
    Thread* server_ = nullptr;  // borrowed for the length of run
    std::string name_;
    int lastError_ = 0;

    Lock stateLock_;  // guards state_ and the status reports, which must not interleave
    platform::ServiceState state_ = platform::ServiceState::Stopped;
};

}  // namespace zelk
