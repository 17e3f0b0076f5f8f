#include <aclapi.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

#include "platform/files.h"
#include "platform/process_info.h"
#include "platform/wide_text_win32.h"

#ifndef ERROR_DIRECTORY_NOT_SUPPORTED
#define ERROR_DIRECTORY_NOT_SUPPORTED 336L
#endif

namespace zelk::platform {

namespace {

using win32::fromHandle;
using win32::narrow;
using win32::toHandle;
using win32::widen;

// Seconds since 1970 of a FILETIME (100 ns steps since 1601).
std::int64_t unixSeconds(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    constexpr std::uint64_t kEpochDifference = 116444736000000000ull;
    if (value.QuadPart < kEpochDifference) return 0;
    return static_cast<std::int64_t>((value.QuadPart - kEpochDifference) / 10000000ull);
}

std::int64_t fileSize(DWORD high, DWORD low) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
}

PathKind kindOf(DWORD attributes) {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::kDirectory : PathKind::kFile;
}

DWORD creationDisposition(FileCreation creation) {
    switch (creation) {
        case FileCreation::kOpenExisting:
            return OPEN_EXISTING;
        case FileCreation::kOpenAlways:
            return OPEN_ALWAYS;
        case FileCreation::kTruncateExisting:
            return TRUNCATE_EXISTING;
        case FileCreation::kCreateAlways:
            return CREATE_ALWAYS;
        case FileCreation::kCreateNew:
            return CREATE_NEW;
    }
    return OPEN_EXISTING;
}

bool isDirectory(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// "\\?\C:\x" -> "C:\x", "\\?\UNC\server\share" -> "\\server\share".
std::wstring withoutLongPathPrefix(std::wstring path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + path.substr(7);
    if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
    return path;
}

}  // namespace

Handle openFile(const std::string& path, const FileOpenMode& mode) {
    DWORD access = 0;
    if (mode.read) access |= GENERIC_READ;
    if (mode.write) {
        // Append access alone makes every write go to the end, also for other openers.
        access |= mode.append ? (FILE_APPEND_DATA | SYNCHRONIZE) : GENERIC_WRITE;
    }
    if (mode.creation == FileCreation::kTruncateExisting && !(access & GENERIC_WRITE)) {
        access |= GENERIC_WRITE;  // the system truncates only with write access
    }
    std::wstring name = widen(path);
    // Readers never lock others out: logs are read and files replaced while open, as they
    // are on the other platforms.
    HANDLE file =
        ::CreateFileW(name.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, creationDisposition(mode.creation), FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        if (::GetLastError() == ERROR_ACCESS_DENIED && isDirectory(name)) {
            ::SetLastError(ERROR_DIRECTORY_NOT_SUPPORTED);
        }
        return kInvalidHandle;
    }
    return fromHandle(file);
}

bool closeFile(Handle handle) {
    if (handle == kInvalidHandle) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return ::CloseHandle(toHandle(handle)) != 0;
}

// The file's access list becomes one entry, full access for the user this process runs
// as, and stops inheriting the folder's entries. The handle was opened for data only, so a
// second handle with the right to change the access list is opened on the same file.
bool restrictToOwner(Handle handle) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    bool known = size != 0 && ::GetTokenInformation(token, TokenUser, user.data(), size, &size);
    ::CloseHandle(token);
    if (!known) return false;

    EXPLICIT_ACCESSW entry{};
    entry.grfAccessPermissions = GENERIC_ALL;
    entry.grfAccessMode = SET_ACCESS;
    entry.grfInheritance = NO_INHERITANCE;
    entry.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    entry.Trustee.TrusteeType = TRUSTEE_IS_USER;
    entry.Trustee.ptstrName =
        reinterpret_cast<LPWSTR>(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid);
    PACL list = nullptr;
    DWORD result = ::SetEntriesInAclW(1, &entry, nullptr, &list);
    if (result != ERROR_SUCCESS) {
        ::SetLastError(result);
        return false;
    }
    HANDLE changer = ::ReOpenFile(toHandle(handle), WRITE_DAC | READ_CONTROL,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    if (changer == INVALID_HANDLE_VALUE) {
        ::LocalFree(list);
        return false;
    }
    result = ::SetSecurityInfo(changer, SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                               nullptr, nullptr, list, nullptr);
    ::CloseHandle(changer);
    ::LocalFree(list);
    if (result != ERROR_SUCCESS) ::SetLastError(result);
    return result == ERROR_SUCCESS;
}

bool syncFile(Handle handle) { return ::FlushFileBuffers(toHandle(handle)) != 0; }

PathStatus pathStatus(const std::string& path) {
    PathStatus status;
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!::GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &data)) return status;
    status.kind = kindOf(data.dwFileAttributes);
    status.size =
        status.kind == PathKind::kFile ? fileSize(data.nFileSizeHigh, data.nFileSizeLow) : 0;
    status.lastWriteTime = unixSeconds(data.ftLastWriteTime);
    return status;
}

bool removeFile(const std::string& path) { return ::DeleteFileW(widen(path).c_str()) != 0; }

bool moveWithoutReplacing(const std::string& from, const std::string& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target makes the move fail; across
    // volumes the system copies the file and removes the source.
    return ::MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                         MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH) != 0;
}

bool renameReplacing(const std::string& from, const std::string& to) {
    // A reader that opened the target without FILE_SHARE_DELETE (most programs, the C++
    // library's streams among them, and virus scanners) blocks the replacement for as long
    // as it holds the file. Such holds are short, so the rename is tried again for a
    // while before the save counts as failed.
    const std::wstring source = widen(from), target = widen(to);
    constexpr int kAttempts = 25;
    constexpr DWORD kPauseMilliseconds = 20;
    for (int attempt = 1;; ++attempt) {
        if (::MoveFileExW(source.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        DWORD error = ::GetLastError();
        if (attempt == kAttempts ||
            (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED)) {
            return false;
        }
        ::Sleep(kPauseMilliseconds);
    }
}

bool makeDirectory(const std::string& path) {
    return ::CreateDirectoryW(widen(path).c_str(), nullptr) != 0;
}

std::string temporaryDirectory() {
    std::string configured = environmentValue("TMPDIR");
    if (!configured.empty()) return configured;
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0 || n > MAX_PATH + 1) return ".";
    std::string path = narrow(buffer, n);
    // The system's answer ends with a separator, unlike every other directory name here.
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path;
}

std::string canonicalPath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        ::SetLastError(ERROR_FILE_NOT_FOUND);
        return {};
    }
    // Opening the file itself resolves links and junctions; a directory opens only with
    // backup semantics. No access is asked for, so locked files resolve too.
    win32::OwnedHandle file(::CreateFileW(
        widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return {};
    DWORD size = ::GetFinalPathNameByHandleW(file.get(), nullptr, 0, VOLUME_NAME_DOS);
    if (size == 0) return {};
    std::wstring buffer(size, L'\0');
    DWORD n = ::GetFinalPathNameByHandleW(file.get(), buffer.data(), size, VOLUME_NAME_DOS);
    if (n == 0 || n >= size) return {};
    buffer.resize(n);
    return narrow(withoutLongPathPrefix(buffer));
}

// MoveFileExW with MOVEFILE_WRITE_THROUGH returns only when the rename is on the disk.
bool syncDirectory(const std::string&) { return true; }

struct DirectoryReader {
    HANDLE find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW data{};
    bool pending = false;  // data holds an entry not yet handed out
};

DirectoryReader* openDirectory(const std::string& path) {
    std::wstring pattern = widen(path.empty() ? std::string(".") : path);
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    auto* reader = new DirectoryReader;
    reader->find = ::FindFirstFileW(pattern.c_str(), &reader->data);
    if (reader->find == INVALID_HANDLE_VALUE) {
        win32::KeepLastError keep;
        delete reader;
        return nullptr;
    }
    reader->pending = true;
    return reader;
}

bool readDirectory(DirectoryReader* reader, DirectoryEntryInfo& entry) {
    if (!reader) {
        ::SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!reader->pending) {
        if (!::FindNextFileW(reader->find, &reader->data)) {
            if (::GetLastError() == ERROR_NO_MORE_FILES) ::SetLastError(0);
            return false;
        }
    }
    reader->pending = false;
    entry = DirectoryEntryInfo{};
    entry.name = narrow(reader->data.cFileName, wcslen(reader->data.cFileName));
    entry.kind = kindOf(reader->data.dwFileAttributes);
    if (entry.kind == PathKind::kFile) {
        entry.size = fileSize(reader->data.nFileSizeHigh, reader->data.nFileSizeLow);
    }
    entry.lastWriteTime = unixSeconds(reader->data.ftLastWriteTime);
    ::SetLastError(0);
    return true;
}

void closeDirectory(DirectoryReader* reader) {
    if (!reader) return;
    ::FindClose(reader->find);
    delete reader;
}

}  // namespace zelk::platform
