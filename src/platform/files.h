#pragma once
// Named files and directories as the program asks for them: opening with an access and
// creation rule, status, deletion, moving without replacing, directories and their
// listing. Descriptors returned here are never inherited by child processes. Failures
// return false, -1 or null and leave lastError() set.

#include <cstdint>
#include <string>

#include "platform/file_io.h"

namespace zelk::platform {

// The separator the program puts between a directory and a name. Windows takes '/' as
// well as its own '\\', so its build keeps '/' too, and paths read the same in logs and
// configurations on every system.
constexpr char kPathSeparator = '/';

enum class FileCreation {
    kOpenExisting,      // fails when the file is missing
    kOpenAlways,        // creates the file when missing
    kTruncateExisting,  // fails when missing, empties it otherwise
    kCreateAlways,      // creates, or empties an existing file
    kCreateNew,         // fails when something of that name exists
};

struct FileOpenMode {
    bool read = true;
    bool write = false;
    // Every write goes to the end of the file, also when several openers append.
    bool append = false;
    FileCreation creation = FileCreation::kOpenExisting;
};

// Opens a regular file; a directory is refused (EISDIR), as files and directories are
// different things to every caller.
Handle openFile(const std::string& path, const FileOpenMode& mode);
// Closes and reports whether the system accepted the close (a late write error shows here).
bool closeFile(Handle handle);
// Forces the file's data to the disk.
bool syncFile(Handle handle);
// Lets only the file's owner read and write it, for files that hold secrets.
bool restrictToOwner(Handle handle);

// kOther: neither a regular file nor a directory (a named pipe, a socket, a device).
enum class PathKind { kMissing, kFile, kDirectory, kOther };

struct PathStatus {
    PathKind kind = PathKind::kMissing;
    std::int64_t size = 0;
    // Seconds since 1970 (UTC) of the last write.
    std::int64_t lastWriteTime = 0;
};

// What is at path (following symbolic links); kind is kMissing when nothing is found.
PathStatus pathStatus(const std::string& path);

bool removeFile(const std::string& path);
// Moves from to to, refusing to replace anything already named to. Across file systems a
// file is copied and the source removed; a failed copy removes what it created.
bool moveWithoutReplacing(const std::string& from, const std::string& to);
// Renames from over to in one step: readers see either the old or the new file.
bool renameReplacing(const std::string& from, const std::string& to);
// Creates one directory level.
bool makeDirectory(const std::string& path);
// The directory for temporary files: TMPDIR when set, otherwise the system's default.
std::string temporaryDirectory();
// The absolute path of what path names, with every symbolic link, "." and ".." resolved;
// empty (lastError() set) when it does not exist or cannot be reached.
std::string canonicalPath(const std::string& path);

// Makes the entries of a directory (a rename into it) durable; used after renameReplacing.
bool syncDirectory(const std::string& path);

struct DirectoryEntryInfo {
    std::string name;
    PathKind kind = PathKind::kMissing;
    std::int64_t size = 0;
    std::int64_t lastWriteTime = 0;
};

// An open directory being read; owned by whoever opened it, closed with closeDirectory.
struct DirectoryReader;

DirectoryReader* openDirectory(const std::string& path);
// Fills the next entry ("." and ".." included, in the system's order). False at the end,
// with lastError() 0, or on a failure, with lastError() set.
bool readDirectory(DirectoryReader* reader, DirectoryEntryInfo& entry);
void closeDirectory(DirectoryReader* reader);

}  // namespace zelk::platform
