#pragma once
// The service control manager of this platform: a registry of installed services, and the
// calls a service process makes to the manager (the dispatcher, the control handler and
// status reports). The codes a caller can observe keep the numbers of the Windows service
// errors, so that messages and logs read the same on every platform.
//
// Registry (the POSIX implementation): a directory holding one small record file per
// service, "<name>.service", with its name, display name, start type, the recorded command
// line, its state and the id of its process while it runs. The directory is
// $ZELK_SERVICE_DIR when that is set, otherwise /var/lib/zelk/services for root and
// $HOME/.local/state/zelk/services for other users. It is created at the first install.
//
// A ServiceManager is a value (the directory and the code of its last failure); callers
// create one where they need it and use it from one thread.

#include <functional>
#include <string>
#include <vector>

#include "platform/file_io.h"

namespace zelk::platform {

constexpr int kErrorServiceAlreadyRunning = 1056;
constexpr int kErrorServiceDoesNotExist = 1060;
constexpr int kErrorServiceNotActive = 1062;
constexpr int kErrorServiceControllerConnect = 1063;
constexpr int kErrorServiceExists = 1073;

// The state numbers of the Windows service control manager.
enum class ServiceState { Stopped = 1, StartPending = 2, StopPending = 3, Running = 4 };

enum class ServiceControl { Stop = 1, Interrogate = 4, Shutdown = 5 };

struct ServiceStatus {
    ServiceState state = ServiceState::Stopped;
    int processId = 0;  // 0 when stopped
};

// The registry directory chosen as described above.
std::string defaultServiceDirectory();

// The command line recorded for a service: the program and then each argument, separated
// by blanks, each enclosed in double quotes when (and only when) it contains a blank.
std::string serviceCommandLine(const std::string& program,
                               const std::vector<std::string>& arguments);
// Splits a line made by serviceCommandLine back into its items.
std::vector<std::string> splitCommandLine(const std::string& line);

// The text for a code left by the service manager: our own for the numbered service codes
// above, the system's for the rest.
std::string serviceErrorText(int code);

class ServiceManager {
public:
    explicit ServiceManager(std::string directory = defaultServiceDirectory());

    const std::string& directory() const { return directory_; }
    // The code of the last failed operation; 0 after a success.
    int lastError() const { return lastError_; }

    // Controller side: what the run modes of the program ask.
    [[nodiscard]] bool serviceExists(const std::string& name);
    // True unless the service is stopped (a start pending counts as running). A recorded
    // process that no longer exists counts as stopped.
    [[nodiscard]] bool serviceIsRunning(const std::string& name);
    [[nodiscard]] bool queryService(const std::string& name, ServiceStatus& status);
    // An empty program path means this executable; an empty display name means the name.
    // Fails with kErrorServiceExists when the service is installed already, and with
    // EINVAL for a name that cannot be a file name or an item that could not be split
    // back from the recorded command line (empty, or holding a double quote or line end).
    [[nodiscard]] bool installService(const std::string& name, const std::string& programPath,
                                      const std::vector<std::string>& arguments,
                                      const std::string& displayName, bool automatic);
    [[nodiscard]] bool uninstallService(const std::string& name);
    // Launches the recorded command line as a detached background process. The service
    // takes its options from that command line; the arguments are accepted for the
    // interface's sake and not passed on.
    [[nodiscard]] bool startService(const std::string& name,
                                    const std::vector<std::string>& arguments);
    // Delivers the stop control; kErrorServiceNotActive when the service is not running.
    [[nodiscard]] bool stopService(const std::string& name);

    // Service side: calls made by the service process itself.
    // Runs serviceMain on the calling thread and returns when it has returned. Fails at
    // once with kErrorServiceControllerConnect when this process was not started by the
    // manager as the service name.
    [[nodiscard]] bool startServiceDispatcher(const std::string& name,
                                              const std::function<void()>& serviceMain);
    // Routes the stop and shutdown controls to handler, on a thread of the manager, until
    // the dispatcher returns.
    [[nodiscard]] bool registerServiceControlHandler(const std::string& name,
                                                     std::function<void(ServiceControl)> handler);
    // Records the state of this process's service (and this process as its process).
    bool reportServiceStatus(const std::string& name, ServiceState state);

    // The file whose lock keeps a second instance of the service from running.
    std::string instanceLockPath(const std::string& name) const;

private:
    bool fail(int code);
    bool succeed();
    std::string recordPath(const std::string& name) const;

    std::string directory_;
    int lastError_ = 0;
};

// The one-instance lock: an exclusive advisory lock on a file, held from acquisition
// until the object is destroyed or the process ends. Owned by the service host.
class InstanceLock {
public:
    InstanceLock() = default;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    // Opens (creating when needed) the lock file; false with lastError set on failure.
    [[nodiscard]] bool open(const std::string& path);
    // Waits at most waitMs for the exclusive lock; false when another holder keeps it.
    [[nodiscard]] bool acquire(unsigned waitMs);
    void close();
    int lastError() const { return lastError_; }

private:
    Handle descriptor_ = kInvalidHandle;
    // Used by the Windows backend only: a mutex is let go of by the thread that holds it.
    [[maybe_unused]] bool held_ = false;
    int lastError_ = 0;
};

}  // namespace zelk::platform
