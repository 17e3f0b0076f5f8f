#include <windows.h>

#include <mutex>

#include "platform/process_info.h"
#include "platform/service_manager.h"
#include "platform/wide_text_win32.h"

namespace zelk::platform {

namespace {

using win32::widen;

// Closes a handle of the service control manager at the end of a scope.
class ServiceHandle {
public:
    explicit ServiceHandle(SC_HANDLE handle) : handle_(handle) {}
    ~ServiceHandle() {
        if (handle_) {
            win32::KeepLastError keep;
            ::CloseServiceHandle(handle_);
        }
    }
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;

    SC_HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    SC_HANDLE handle_;
};

// The code of the failed call (the members named lastError are this object's own).
int systemError() { return static_cast<int>(::GetLastError()); }

ServiceHandle openManager(DWORD access) {
    return ServiceHandle(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT | access));
}

// The service process's side: one service per process, as the dispatcher runs it.
struct ServiceProcess {
    std::mutex mutex;  // guards the fields below
    std::wstring name;
    std::function<void()> serviceMain;
    std::function<void(ServiceControl)> handler;
    SERVICE_STATUS_HANDLE status = nullptr;
    // A state reported before the handler was registered, sent once it is.
    bool reportPending = false;
    ServiceState pendingState = ServiceState::StartPending;
};

ServiceProcess& serviceProcess() {
    static ServiceProcess process;
    return process;
}

bool setStatus(SERVICE_STATUS_HANDLE handle, ServiceState state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_SHARE_PROCESS;
    status.dwCurrentState = static_cast<DWORD>(state);
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
    status.dwWin32ExitCode = 0;
    status.dwServiceSpecificExitCode = 0;
    bool settled = state == ServiceState::Stopped || state == ServiceState::Running;
    status.dwCheckPoint = settled ? 0 : 1;
    status.dwWaitHint = settled ? 0 : 15000;
    return ::SetServiceStatus(handle, &status) != 0;
}

DWORD WINAPI onServiceControl(DWORD control, DWORD, LPVOID, LPVOID) {
    std::function<void(ServiceControl)> handler;
    {
        std::lock_guard guard(serviceProcess().mutex);
        handler = serviceProcess().handler;
    }
    ServiceControl mapped;
    switch (control) {
        case SERVICE_CONTROL_STOP:
            mapped = ServiceControl::Stop;
            break;
        case SERVICE_CONTROL_SHUTDOWN:
            mapped = ServiceControl::Shutdown;
            break;
        case SERVICE_CONTROL_INTERROGATE:
            mapped = ServiceControl::Interrogate;
            break;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
    if (handler) {
        try {
            handler(mapped);
        } catch (...) {
            // The handler only reports a state and asks the server to stop.
        }
    }
    return NO_ERROR;
}

void WINAPI runServiceMain(DWORD, LPWSTR*) {
    std::function<void()> serviceMain;
    {
        std::lock_guard guard(serviceProcess().mutex);
        serviceMain = serviceProcess().serviceMain;
    }
    if (serviceMain) serviceMain();
}

bool validServiceName(const std::string& name) {
    return !name.empty() && name.size() <= 256 &&
           name.find_first_of("/\\\r\n") == std::string::npos;
}

// Whether splitCommandLine gives the item back unchanged from serviceCommandLine.
bool recordableItem(const std::string& item) {
    return !item.empty() && item.find_first_of("\"\r\n") == std::string::npos;
}

}  // namespace

// The Windows registry of services is the service control manager's; there is no
// directory of ours.
std::string defaultServiceDirectory() { return {}; }

std::string serviceErrorText(int code) { return systemErrorText(code); }

ServiceManager::ServiceManager(std::string directory) : directory_(std::move(directory)) {}

bool ServiceManager::fail(int code) {
    lastError_ = code;
    return false;
}

bool ServiceManager::succeed() {
    lastError_ = 0;
    return true;
}

std::string ServiceManager::recordPath(const std::string& name) const { return name; }

// The name of the one-instance mutex.
std::string ServiceManager::instanceLockPath(const std::string& name) const {
    return "x-" + name + "-running";
}

bool ServiceManager::serviceExists(const std::string& name) {
    ServiceHandle manager = openManager(0);
    if (!manager) return fail(systemError());
    ServiceHandle service(::OpenServiceW(manager.get(), widen(name).c_str(), SERVICE_QUERY_STATUS));
    if (!service) return fail(systemError());
    return succeed();
}

bool ServiceManager::serviceIsRunning(const std::string& name) {
    ServiceStatus status;
    return queryService(name, status) && status.state != ServiceState::Stopped;
}

bool ServiceManager::queryService(const std::string& name, ServiceStatus& status) {
    ServiceHandle manager = openManager(0);
    if (!manager) return fail(systemError());
    ServiceHandle service(::OpenServiceW(manager.get(), widen(name).c_str(), SERVICE_QUERY_STATUS));
    if (!service) return fail(systemError());
    SERVICE_STATUS_PROCESS process{};
    DWORD needed = 0;
    if (!::QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO,
                                reinterpret_cast<BYTE*>(&process), sizeof process, &needed)) {
        return fail(systemError());
    }
    status = ServiceStatus{};
    switch (process.dwCurrentState) {
        case SERVICE_STOPPED:
            status.state = ServiceState::Stopped;
            break;
        case SERVICE_START_PENDING:
            status.state = ServiceState::StartPending;
            break;
        case SERVICE_STOP_PENDING:
            status.state = ServiceState::StopPending;
            break;
        default:  // running, and the pause states of services that pause
            status.state = ServiceState::Running;
            break;
    }
    if (status.state != ServiceState::Stopped) {
        status.processId = static_cast<int>(process.dwProcessId);
    }
    return succeed();
}

bool ServiceManager::installService(const std::string& name, const std::string& programPath,
                                    const std::vector<std::string>& arguments,
                                    const std::string& displayName, bool automatic) {
    if (!validServiceName(name)) return fail(ERROR_INVALID_NAME);
    std::string program = programPath.empty() ? executablePath() : programPath;
    std::string display = displayName.empty() ? name : displayName;
    if (!recordableItem(program) || display.find_first_of("\r\n") != std::string::npos) {
        return fail(ERROR_INVALID_PARAMETER);
    }
    for (const std::string& argument : arguments) {
        if (!recordableItem(argument)) return fail(ERROR_INVALID_PARAMETER);
    }
    ServiceHandle manager = openManager(SC_MANAGER_CREATE_SERVICE);
    if (!manager) return fail(systemError());
    ServiceHandle service(::CreateServiceW(
        manager.get(), widen(name).c_str(), widen(display).c_str(), 0, SERVICE_WIN32_OWN_PROCESS,
        automatic ? SERVICE_AUTO_START : SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
        widen(serviceCommandLine(program, arguments)).c_str(), nullptr, nullptr, nullptr, nullptr,
        nullptr));
    if (!service) return fail(systemError());
    return succeed();
}

bool ServiceManager::uninstallService(const std::string& name) {
    ServiceHandle manager = openManager(0);
    if (!manager) return fail(systemError());
    ServiceHandle service(::OpenServiceW(manager.get(), widen(name).c_str(), DELETE));
    if (!service) return fail(systemError());
    if (!::DeleteService(service.get())) return fail(systemError());
    return succeed();
}

bool ServiceManager::startService(const std::string& name,
                                  const std::vector<std::string>& arguments) {
    ServiceHandle manager = openManager(0);
    if (!manager) return fail(systemError());
    std::wstring wideName = widen(name);
    ServiceHandle service(::OpenServiceW(manager.get(), wideName.c_str(), SERVICE_START));
    if (!service) return fail(systemError());
    // The service name first, then the arguments; none at all without arguments.
    std::vector<std::wstring> items;
    if (!arguments.empty()) {
        items.push_back(wideName);
        for (const std::string& argument : arguments) items.push_back(widen(argument));
    }
    std::vector<LPCWSTR> pointers;
    for (const std::wstring& item : items) pointers.push_back(item.c_str());
    if (!::StartServiceW(service.get(), static_cast<DWORD>(pointers.size()),
                         pointers.empty() ? nullptr : pointers.data())) {
        return fail(systemError());
    }
    return succeed();
}

bool ServiceManager::stopService(const std::string& name) {
    ServiceHandle manager = openManager(0);
    if (!manager) return fail(systemError());
    ServiceHandle service(::OpenServiceW(manager.get(), widen(name).c_str(), SERVICE_STOP));
    if (!service) return fail(systemError());
    SERVICE_STATUS status{};
    if (!::ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) return fail(systemError());
    return succeed();
}

bool ServiceManager::startServiceDispatcher(const std::string& name,
                                            const std::function<void()>& serviceMain) {
    ServiceProcess& process = serviceProcess();
    {
        std::lock_guard guard(process.mutex);
        process.name = widen(name);
        process.serviceMain = serviceMain;
    }
    SERVICE_TABLE_ENTRYW table[] = {{process.name.data(), runServiceMain}, {nullptr, nullptr}};
    // Returns once the service has reported itself stopped; fails at once (1063) in a
    // process the service control manager did not start.
    bool dispatched = ::StartServiceCtrlDispatcherW(table) != 0;
    int code = dispatched ? 0 : systemError();
    {
        std::lock_guard guard(process.mutex);
        process.serviceMain = nullptr;
        process.handler = nullptr;
        process.status = nullptr;
        process.reportPending = false;
    }
    return dispatched ? succeed() : fail(code);
}

bool ServiceManager::registerServiceControlHandler(const std::string& name,
                                                   std::function<void(ServiceControl)> handler) {
    ServiceProcess& process = serviceProcess();
    {
        std::lock_guard guard(process.mutex);
        process.handler = std::move(handler);
    }
    SERVICE_STATUS_HANDLE status =
        ::RegisterServiceCtrlHandlerExW(widen(name).c_str(), onServiceControl, nullptr);
    if (!status) return fail(systemError());
    std::lock_guard guard(process.mutex);
    process.status = status;
    if (process.reportPending) {
        process.reportPending = false;
        if (!setStatus(status, process.pendingState)) return fail(systemError());
    }
    return succeed();
}

bool ServiceManager::reportServiceStatus(const std::string&, ServiceState state) {
    ServiceProcess& process = serviceProcess();
    std::lock_guard guard(process.mutex);
    if (!process.status) {
        // Reported before the handler was registered (the start pending comes first): the
        // system takes it with the registration.
        process.reportPending = true;
        process.pendingState = state;
        return succeed();
    }
    if (!setStatus(process.status, state)) return fail(systemError());
    return succeed();
}

InstanceLock::~InstanceLock() { close(); }

bool InstanceLock::open(const std::string& path) {
    close();
    // A security descriptor without an access list lets an instance under another account
    // open the mutex too, and so find it held.
    SECURITY_DESCRIPTOR descriptor;
    ::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    ::SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    HANDLE mutex = ::CreateMutexW(&attributes, FALSE, widen(path).c_str());
    if (!mutex) {
        lastError_ = systemError();
        return false;
    }
    descriptor_ = win32::fromHandle(mutex);
    held_ = false;
    lastError_ = 0;
    return true;
}

bool InstanceLock::acquire(unsigned waitMs) {
    if (descriptor_ == kInvalidHandle) {
        lastError_ = ERROR_INVALID_HANDLE;
        return false;
    }
    DWORD result = ::WaitForSingleObject(win32::toHandle(descriptor_), waitMs);
    // An abandoned mutex belonged to an instance that ended without letting go of it.
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) {
        held_ = true;
        lastError_ = 0;
        return true;
    }
    lastError_ = result == WAIT_TIMEOUT ? WAIT_TIMEOUT : systemError();
    return false;
}

void InstanceLock::close() {
    if (descriptor_ == kInvalidHandle) return;
    if (held_) ::ReleaseMutex(win32::toHandle(descriptor_));
    ::CloseHandle(win32::toHandle(descriptor_));
    descriptor_ = kInvalidHandle;
    held_ = false;
}

}  // namespace zelk::platform
