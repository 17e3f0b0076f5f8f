#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/process.h"
#include "platform/process_info.h"
#include "platform/service_manager.h"
#include "platform/wide_text_win32.h"

namespace zelk::platform {

namespace {

using win32::fromHandle;
using win32::KeepLastError;
using win32::OwnedHandle;
using win32::toHandle;
using win32::widen;

constexpr DWORD kPipeBuffer = 8192;
constexpr std::size_t kPumpBlock = 65536;
// The exit code of a child that killProcess ended, as a terminate gives it.
constexpr DWORD kKilledExitCode = 128;

// A started child: its process handle and the job that holds it and whatever it starts.
// The interface knows children by their id; the handles live here until the child is
// collected.
struct Child {
    HANDLE process = nullptr;
    HANDLE job = nullptr;  // null where the system refused a job
};

std::mutex gChildrenMutex;  // guards gChildren
std::map<int, Child> gChildren;

bool findChild(int pid, Child& child) {
    std::lock_guard guard(gChildrenMutex);
    auto found = gChildren.find(pid);
    if (found == gChildren.end()) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    child = found->second;
    return true;
}

void forgetChild(int pid) {
    Child child;
    {
        std::lock_guard guard(gChildrenMutex);
        auto found = gChildren.find(pid);
        if (found == gChildren.end()) return;
        child = found->second;
        gChildren.erase(found);
    }
    KeepLastError keep;
    ::CloseHandle(child.process);
    if (child.job) ::CloseHandle(child.job);
}

void closeQuietly(Handle& handle) {
    if (handle == kInvalidHandle) return;
    KeepLastError keep;
    ::CloseHandle(toHandle(handle));
    handle = kInvalidHandle;
}

// The child's copy of one of our standard handles (inheritable), or null when we have none.
HANDLE inheritableCopy(DWORD which) {
    HANDLE ours = ::GetStdHandle(which);
    if (ours == nullptr || ours == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return copy;
}

// A pipe whose one end (the child's) is inheritable and whose other end (ours) is not.
bool createPipe(HANDLE& read, HANDLE& write, bool childReads) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(&read, &write, &inherit, kPipeBuffer)) return false;
    ::SetHandleInformation(childReads ? write : read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

std::wstring commandLineOf(const SpawnRequest& request) {
    if (request.commandInterpreter) return widen("cmd /c " + request.arguments[0]);
    std::vector<std::string> rest(request.arguments.begin() + 1, request.arguments.end());
    return widen(serviceCommandLine(request.arguments[0], rest));
}

// Restricts what the child inherits to its standard handles, so that a pipe another thread
// is creating at the same moment does not leak into it.
class InheritedHandles {
public:
    explicit InheritedHandles(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        handles_.erase(std::remove(handles_.begin(), handles_.end(), nullptr), handles_.end());
        if (handles_.empty()) return;
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                         handles_.data(), handles_.size() * sizeof(HANDLE), nullptr,
                                         nullptr)) {
            ::DeleteProcThreadAttributeList(list);
            return;
        }
        list_ = list;
    }
    ~InheritedHandles() {
        if (list_) ::DeleteProcThreadAttributeList(list_);
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST list() const { return list_; }

private:
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
};

bool setPipeWaiting(Handle handle, bool wait) {
    DWORD mode = PIPE_READMODE_BYTE | (wait ? PIPE_WAIT : PIPE_NOWAIT);
    return ::SetNamedPipeHandleState(toHandle(handle), &mode, nullptr, nullptr) != 0;
}

bool brokenPipe(DWORD code) { return code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA; }

}  // namespace

bool spawnProcess(const SpawnRequest& request, SpawnedProcess& process) {
    process = SpawnedProcess{};
    if (request.arguments.empty() || request.arguments[0].empty()) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    // The child's three standard handles: a pipe end or a copy of ours.
    HANDLE childInput = nullptr, childOutput = nullptr, childError = nullptr;
    HANDLE ourInput = nullptr, ourOutput = nullptr;
    auto closeAll = [&] {
        KeepLastError keep;
        for (HANDLE h : {childInput, childOutput, childError, ourInput, ourOutput}) {
            if (h) ::CloseHandle(h);
        }
    };
    bool made = true;
    if (request.pipeInput) {
        made = createPipe(childInput, ourInput, true);
    } else {
        childInput = inheritableCopy(STD_INPUT_HANDLE);
    }
    if (made && request.pipeOutput) {
        made = createPipe(ourOutput, childOutput, false);
    } else if (made) {
        childOutput = inheritableCopy(STD_OUTPUT_HANDLE);
    }
    if (made) childError = inheritableCopy(STD_ERROR_HANDLE);
    if (!made) {
        closeAll();
        return false;
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    DWORD flags = CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
    bool redirected = childInput || childOutput || childError;
    if (redirected) {
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = childInput;
        startup.StartupInfo.hStdOutput = childOutput;
        startup.StartupInfo.hStdError = childError;
    }
    InheritedHandles inherited({childInput, childOutput, childError});
    if (inherited.list()) {
        startup.lpAttributeList = inherited.list();
        startup.StartupInfo.cb = sizeof(STARTUPINFOEXW);
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    std::wstring commandLine = commandLineOf(request);
    std::wstring application;
    bool named = !request.commandInterpreter && !request.searchPath;
    if (named) application = widen(request.arguments[0]);
    PROCESS_INFORMATION info{};
    BOOL created = ::CreateProcessW(named ? application.c_str() : nullptr, commandLine.data(),
                                    nullptr, nullptr, redirected ? TRUE : FALSE, flags, nullptr,
                                    nullptr, &startup.StartupInfo, &info);
    if (!created) {
        closeAll();
        return false;
    }
    // The job holds the child and what it starts, so that a kill ends them all. Where jobs
    // cannot nest (before Windows 8, inside another job) the child goes without one.
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (job && !::AssignProcessToJobObject(job, info.hProcess)) {
        ::CloseHandle(job);
        job = nullptr;
    }
    ::ResumeThread(info.hThread);
    ::CloseHandle(info.hThread);
    for (HANDLE h : {childInput, childOutput, childError}) {
        if (h) ::CloseHandle(h);
    }
    {
        std::lock_guard guard(gChildrenMutex);
        gChildren[static_cast<int>(info.dwProcessId)] = Child{info.hProcess, job};
    }
    process.pid = static_cast<int>(info.dwProcessId);
    process.input = ourInput ? fromHandle(ourInput) : kInvalidHandle;
    process.output = ourOutput ? fromHandle(ourOutput) : kInvalidHandle;
    return true;
}

WaitOutcome waitForProcess(int pid, int timeoutMs, ProcessEnd& end) {
    end = ProcessEnd{};
    Child child;
    if (!findChild(pid, child)) return WaitOutcome::kFailed;
    DWORD result = ::WaitForSingleObject(child.process,
                                         timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (result == WAIT_TIMEOUT) return WaitOutcome::kTimedOut;
    DWORD code = 0;
    if (result != WAIT_OBJECT_0 || !::GetExitCodeProcess(child.process, &code)) {
        forgetChild(pid);
        return WaitOutcome::kFailed;
    }
    forgetChild(pid);
    end.code = static_cast<int>(code);
    return WaitOutcome::kEnded;
}

bool killProcess(int pid) {
    Child child;
    if (!findChild(pid, child)) return false;
    if (child.job && ::TerminateJobObject(child.job, kKilledExitCode)) return true;
    return ::TerminateProcess(child.process, kKilledExitCode) != 0;
}

long writePipe(Handle handle, const char* data, int count) {
    DWORD n = 0;
    if (::WriteFile(toHandle(handle), data, static_cast<DWORD>(std::max(count, 0)), &n, nullptr)) {
        return static_cast<long>(n);
    }
    // Writing into a pipe whose reader has gone reports "the pipe is being closed"; the
    // callers know the broken pipe only.
    if (brokenPipe(::GetLastError())) ::SetLastError(ERROR_BROKEN_PIPE);
    return -1;
}

bool pumpPipes(Handle& input, std::string_view data, Handle output, std::string& received,
               int timeoutMs) {
    // Anonymous pipes cannot be waited on. Both ends are switched to not waiting, and the
    // loop sleeps a little, longer while nothing moves, between rounds.
    std::size_t written = 0;
    if (input != kInvalidHandle && data.empty()) closeQuietly(input);
    bool reading = output != kInvalidHandle;
    if (input != kInvalidHandle) setPipeWaiting(input, false);
    const std::uint64_t deadline = tickCount() + static_cast<std::uint64_t>(std::max(timeoutMs, 0));
    std::string block(kPumpBlock, '\0');
    bool ok = true;
    DWORD failure = 0;
    unsigned pause = 0;

    while (ok && (input != kInvalidHandle || reading)) {
        bool moved = false;
        if (input != kInvalidHandle) {
            DWORD chunk = static_cast<DWORD>(std::min(data.size() - written, kPumpBlock));
            DWORD n = 0;
            if (::WriteFile(toHandle(input), data.data() + written, chunk, &n, nullptr)) {
                if (n > 0) moved = true;
                written += n;
                if (written == data.size()) closeQuietly(input);
            } else if (brokenPipe(::GetLastError())) {
                // The child stopped reading its input; what it wrote is still worth reading.
                closeQuietly(input);
            } else {
                ok = false;
                failure = ::GetLastError();
            }
        }
        if (ok && reading) {
            DWORD available = 0;
            if (!::PeekNamedPipe(toHandle(output), nullptr, 0, nullptr, &available, nullptr)) {
                if (brokenPipe(::GetLastError())) {
                    reading = false;
                } else {
                    ok = false;
                    failure = ::GetLastError();
                }
            } else if (available > 0) {
                DWORD n = 0;
                DWORD wanted = std::min<DWORD>(available, static_cast<DWORD>(block.size()));
                if (::ReadFile(toHandle(output), block.data(), wanted, &n, nullptr)) {
                    received.append(block.data(), n);
                    moved = moved || n > 0;
                } else if (brokenPipe(::GetLastError())) {
                    reading = false;
                } else {
                    ok = false;
                    failure = ::GetLastError();
                }
            }
        }
        if (!ok || (input == kInvalidHandle && !reading)) break;
        if (timeoutMs >= 0 && tickCount() >= deadline) {
            ok = false;
            failure = ERROR_TIMEOUT;
            break;
        }
        if (moved) {
            pause = 0;
        } else {
            pause = std::min(pause + 1, 10u);
            ::Sleep(pause);
        }
    }
    if (input != kInvalidHandle) setPipeWaiting(input, true);
    if (!ok) ::SetLastError(failure);
    return ok;
}

}  // namespace zelk::platform
