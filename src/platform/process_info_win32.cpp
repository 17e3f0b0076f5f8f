#include <windows.h>

#include "platform/process_info.h"
#include "platform/wide_text_win32.h"

namespace zelk::platform {

using win32::narrow;
using win32::widen;

std::string executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) return narrow(buffer.data(), n);
        // Cut off: the path is longer than the buffer.
        buffer.resize(buffer.size() * 2);
        if (buffer.size() > 32768) return {};
    }
}

bool setCurrentDirectory(const std::string& path) {
    return ::SetCurrentDirectoryW(widen(path).c_str()) != 0;
}

std::string currentDirectory() {
    DWORD size = ::GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return {};
    std::wstring buffer(size, L'\0');
    DWORD n = ::GetCurrentDirectoryW(size, buffer.data());
    if (n == 0 || n >= size) return {};
    return narrow(buffer.data(), n);
}

unsigned long currentThreadId() { return ::GetCurrentThreadId(); }

bool localTime(std::int64_t epochSeconds, std::tm& result) {
    auto seconds = static_cast<std::time_t>(epochSeconds);
    if (static_cast<std::int64_t>(seconds) != epochSeconds) return false;
    return ::localtime_s(&result, &seconds) == 0;
}

std::uint64_t tickCount() { return ::GetTickCount64(); }

void sleepMillis(unsigned ms) { ::Sleep(ms); }

int lastError() { return static_cast<int>(::GetLastError()); }
void setLastError(int code) { ::SetLastError(static_cast<DWORD>(code)); }

std::string systemErrorText(int code) {
    if (code == 0) return {};
    wchar_t* text = nullptr;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
        reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string result;
    if (length > 0 && text) result = narrow(text, length);
    if (text) ::LocalFree(text);
    // The system's texts end with a line break, which the callers add themselves.
    while (!result.empty() &&
           (result.back() == '\n' || result.back() == '\r' || result.back() == ' ')) {
        result.pop_back();
    }
    if (result.empty()) return "Unknown error " + std::to_string(code);
    return result;
}

int processId() { return static_cast<int>(::GetCurrentProcessId()); }

bool processExists(int pid) {
    if (pid <= 0) return false;
    win32::OwnedHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                             static_cast<DWORD>(pid)));
    if (!process.valid()) return ::GetLastError() == ERROR_ACCESS_DENIED;
    // An ended process whose handle someone still holds is found too; it no longer exists.
    return ::WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::string environmentValue(const char* name) {
    std::wstring wideName = widen(name);
    DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return {};
    std::wstring value(size, L'\0');
    DWORD n = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    if (n == 0 || n >= size) return {};
    return narrow(value.data(), n);
}

}  // namespace zelk::platform
