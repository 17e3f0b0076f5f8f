// The Windows side of the test process helpers. Windows has no signals: a signal sent to a
// child ends it (as SIGKILL and SIGTERM would end a program without handlers), and no
// process is ever seen catching one.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "support/runtime/child_process.h"
#include "support/runtime/wait_for.h"

namespace zelk::test {

namespace {

std::wstring widen(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end())).wstring();
}

std::wstring quoted(const std::string& item) {
    std::wstring wide = widen(item);
    if (!wide.empty() && wide.find_first_of(L" \t\"") == std::wstring::npos) return wide;
    std::wstring result = L"\"";
    for (wchar_t c : wide) {
        if (c == L'"') result += L'\\';
        result += c;
    }
    return result + L"\"";
}

// The environment block for CreateProcessW: ours with the options' changes.
std::wstring environmentBlock(const ProcessOptions& options) {
    std::vector<std::wstring> entries;
    wchar_t* block = ::GetEnvironmentStringsW();
    for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) {
        std::wstring text(entry);
        std::wstring name = text.substr(0, text.find(L'=', 1));
        bool replaced = false;
        for (const auto& unset : options.unsetEnvironment) replaced |= widen(unset) == name;
        for (const auto& set : options.setEnvironment) replaced |= widen(set.first) == name;
        if (!replaced) entries.push_back(text);
    }
    if (block) ::FreeEnvironmentStringsW(block);
    for (const auto& set : options.setEnvironment) {
        entries.push_back(widen(set.first) + L"=" + widen(set.second));
    }
    std::wstring result;
    for (const std::wstring& entry : entries) result += entry + L'\0';
    return result + L'\0';
}

void drain(HANDLE pipe, std::string& sink) {
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) sink.append(buffer, n);
}

struct Running {
    HANDLE process = nullptr;
    HANDLE out = nullptr;
    HANDLE err = nullptr;
};

// ChildProcess keeps descriptors as ints; on this system they index this table.
std::vector<Running>& table() {
    static std::vector<Running> running(1);
    return running;
}

}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        sendSignal(9);
        wait(5000);
    }
    closePipes();
}

void ChildProcess::closePipes() {
    if (outPipe_ > 0) {
        Running& running = table()[static_cast<std::size_t>(outPipe_)];
        for (HANDLE h : {running.process, running.out, running.err}) {
            if (h) ::CloseHandle(h);
        }
        running = Running{};
    }
    outPipe_ = errPipe_ = -1;
}

bool ChildProcess::start(const std::vector<std::string>& argv, const ProcessOptions& options) {
    if (argv.empty() || pid_ > 0) return false;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    if (!::CreatePipe(&outRead, &outWrite, &inherit, 0)) return false;
    if (!::CreatePipe(&errRead, &errWrite, &inherit, 0)) {
        ::CloseHandle(outRead);
        ::CloseHandle(outWrite);
        return false;
    }
    ::SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    HANDLE null = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null;
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    std::wstring commandLine;
    for (const std::string& item : argv) {
        if (!commandLine.empty()) commandLine += L' ';
        commandLine += quoted(item);
    }
    std::wstring environment = environmentBlock(options);
    PROCESS_INFORMATION info{};
    BOOL created =
        ::CreateProcessW(widen(argv[0]).c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                         CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr, &startup, &info);
    ::CloseHandle(outWrite);
    ::CloseHandle(errWrite);
    if (null != INVALID_HANDLE_VALUE) ::CloseHandle(null);
    if (!created) {
        ::CloseHandle(outRead);
        ::CloseHandle(errRead);
        return false;
    }
    ::CloseHandle(info.hThread);
    table().push_back(Running{info.hProcess, outRead, errRead});
    pid_ = static_cast<int>(info.dwProcessId);
    outPipe_ = errPipe_ = static_cast<int>(table().size() - 1);
    return true;
}

bool ChildProcess::sendSignal(int) const {
    if (pid_ <= 0 || outPipe_ <= 0) return false;
    return ::TerminateProcess(table()[static_cast<std::size_t>(outPipe_)].process, 1) != 0;
}

ProcessResult ChildProcess::wait(int timeoutMs) {
    ProcessResult result;
    if (pid_ <= 0 || outPipe_ <= 0) return result;
    Running running = table()[static_cast<std::size_t>(outPipe_)];
    std::thread out(drain, running.out, std::ref(result.out));
    std::thread err(drain, running.err, std::ref(result.err));
    if (::WaitForSingleObject(running.process, static_cast<DWORD>(timeoutMs)) == WAIT_TIMEOUT) {
        result.timedOut = true;
        ::TerminateProcess(running.process, 1);
        ::WaitForSingleObject(running.process, INFINITE);
    }
    out.join();
    err.join();
    DWORD code = 0;
    ::GetExitCodeProcess(running.process, &code);
    result.exitStatus = static_cast<int>(code);
    closePipes();
    pid_ = -1;
    return result;
}

ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    ChildProcess child;
    if (!child.start(argv, options)) return {};
    return child.wait(options.timeoutMs);
}

bool processIsAlive(int pid) {
    if (pid <= 0) return false;
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED;
    bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return alive;
}

// Another process's arguments are not readable here.
std::vector<std::string> processArguments(int) { return {}; }

bool processCatchesSignal(int, int) { return false; }

bool signalProcess(int pid, int) {
    HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process) return false;
    bool ended = ::TerminateProcess(process, 1) != 0;
    ::CloseHandle(process);
    return ended;
}

void killProcessRunning(int pid, const std::string&) {
    if (!processIsAlive(pid)) return;
    signalProcess(pid, 9);
    waitFor([pid] { return !processIsAlive(pid); }, 5000);
}

}  // namespace zelk::test
