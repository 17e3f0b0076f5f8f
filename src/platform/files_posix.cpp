#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/files.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace zelk::platform {

namespace {

constexpr mode_t kNewFileMode = 0666;  // narrowed by the umask, as for any new file
constexpr mode_t kNewDirectoryMode = 0777;

int openFlags(const FileOpenMode& mode) {
    int flags = O_CLOEXEC;
    if (mode.read && mode.write) {
        flags |= O_RDWR;
    } else if (mode.write) {
        flags |= O_WRONLY;
    } else {
        flags |= O_RDONLY;
    }
    if (mode.append) flags |= O_APPEND;
    switch (mode.creation) {
        case FileCreation::kOpenExisting:
            break;
        case FileCreation::kOpenAlways:
            flags |= O_CREAT;
            break;
        case FileCreation::kTruncateExisting:
            flags |= O_TRUNC;
            break;
        case FileCreation::kCreateAlways:
            flags |= O_CREAT | O_TRUNC;
            break;
        case FileCreation::kCreateNew:
            flags |= O_CREAT | O_EXCL;
            break;
    }
    return flags;
}

// Runs cleanup steps after a failure without letting them change the errno being reported.
class KeepErrno {
public:
    KeepErrno() : saved_(errno) {}
    ~KeepErrno() { errno = saved_; }

private:
    int saved_;
};

bool writeWhole(int fd, const char* data, size_t count) {
    while (count > 0) {
        ssize_t n = ::write(fd, data, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        count -= static_cast<size_t>(n);
    }
    return true;
}

// The cross-file-system move: a copy that never replaces an existing file, then the
// removal of the source. Whatever the copy created is removed again when a step fails, so
// the move either happened completely or not at all.
bool copyThenRemove(const std::string& from, const std::string& to) {
    int source = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (source < 0) return false;
    struct stat st {};
    bool described = ::fstat(source, &st) == 0;
    if (!described || !S_ISREG(st.st_mode)) {
        // Only plain files are copied; a directory cannot leave its file system.
        int code = described ? EXDEV : errno;
        ::close(source);
        errno = code;
        return false;
    }
    int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (target < 0) {
        KeepErrno keep;
        ::close(source);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(source, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!writeWhole(target, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    if (ok) ok = ::fsync(target) == 0;
    if (::close(target) != 0) ok = false;
    {
        KeepErrno keep;
        ::close(source);
    }
    if (ok && ::unlink(from.c_str()) == 0) return true;
    KeepErrno keep;
    ::unlink(to.c_str());
    return false;
}

// For file systems without an exclusive rename: a hard link claims the new name only if it
// is free, then the old name goes.
bool linkThenUnlink(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0) {
        if (::unlink(from.c_str()) == 0) return true;
        KeepErrno keep;
        ::unlink(to.c_str());
        return false;
    }
    if (errno == EXDEV) return copyThenRemove(from, to);
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != EMLINK) return false;
    // Directories and file systems without hard links: the check and the rename are two
    // steps, the best this system offers here.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

Handle openFile(const std::string& path, const FileOpenMode& mode) {
    int fd;
    do {
        fd = ::open(path.c_str(), openFlags(mode), kNewFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return kInvalidHandle;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        errno = EISDIR;
        return kInvalidHandle;
    }
    return fd;
}

bool closeFile(Handle handle) {
    if (handle == kInvalidHandle) {
        errno = EBADF;
        return false;
    }
    // Linux releases the descriptor even when close reports EINTR; retrying could close
    // a descriptor another thread has just been given.
    return ::close(handle) == 0 || errno == EINTR;
}

bool syncFile(Handle handle) { return ::fsync(handle) == 0; }

bool restrictToOwner(Handle handle) { return ::fchmod(handle, S_IRUSR | S_IWUSR) == 0; }

PathStatus pathStatus(const std::string& path) {
    PathStatus status;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return status;
    status.kind = S_ISDIR(st.st_mode)   ? PathKind::kDirectory
                  : S_ISREG(st.st_mode) ? PathKind::kFile
                                        : PathKind::kOther;
    status.size = static_cast<std::int64_t>(st.st_size);
    status.lastWriteTime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    return status;
}

bool removeFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool moveWithoutReplacing(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) ==
        0) {
        return true;
    }
    if (errno == EXDEV) return copyThenRemove(from, to);
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP && errno != EOPNOTSUPP) {
        return false;
    }
#endif
    return linkThenUnlink(from, to);
}

bool renameReplacing(const std::string& from, const std::string& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool makeDirectory(const std::string& path) {
    return ::mkdir(path.c_str(), kNewDirectoryMode) == 0;
}

std::string canonicalPath(const std::string& path) {
    if (path.empty() || path.find('\0') != std::string::npos) {
        errno = ENOENT;
        return {};
    }
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

std::string temporaryDirectory() {
    const char* value = std::getenv("TMPDIR");
    return value && *value ? value : P_tmpdir;
}

bool syncDirectory(const std::string& path) {
    int fd = ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fsync(fd) == 0;
    KeepErrno keep;
    ::close(fd);
    return ok;
}

struct DirectoryReader {
    DIR* dir;
};

DirectoryReader* openDirectory(const std::string& path) {
    DIR* dir = ::opendir(path.empty() ? "." : path.c_str());
    if (!dir) return nullptr;
    return new DirectoryReader{dir};
}

bool readDirectory(DirectoryReader* reader, DirectoryEntryInfo& entry) {
    if (!reader) {
        errno = EBADF;
        return false;
    }
    errno = 0;
    struct dirent* e = ::readdir(reader->dir);
    if (!e) return false;
    entry = DirectoryEntryInfo{};
    entry.name = e->d_name;
    struct stat st {};
    int fd = ::dirfd(reader->dir);
    // A dangling symbolic link is still an entry: it is described by the link itself.
    if (::fstatat(fd, e->d_name, &st, 0) == 0 ||
        ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        entry.kind = S_ISDIR(st.st_mode) ? PathKind::kDirectory : PathKind::kFile;
        entry.size = static_cast<std::int64_t>(st.st_size);
        entry.lastWriteTime = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    }
    errno = 0;
    return true;
}

void closeDirectory(DirectoryReader* reader) {
    if (!reader) return;
    ::closedir(reader->dir);
    delete reader;
}

}  // namespace zelk::platform
