#pragma once
// Small operations on files and directories by name, and the process's own places (its
// executable, current and temporary directories) and unique temporary file names. Free
// functions, safe on any thread; failures are false or an empty string, with the system's
// code left in platform::lastError().

#include <cstdint>
#include <string>

#include "runtime/date_time.h"

namespace zelk {

// True when something exists at path and it is not a directory.
bool fileExists(const std::string& path);
bool directoryExists(const std::string& path);
// The absolute path of path with symbolic links, "." and ".." resolved; empty when nothing
// is found there. Used to keep served files inside their directory.
std::string canonicalPath(const std::string& path);
// Whether path (canonical) is directory (canonical) itself or lies somewhere below it.
bool isInsideDirectory(const std::string& path, const std::string& directory);
// Seconds since 1970 of the last write to path; -1 when nothing is found.
std::int64_t lastWriteTime(const std::string& path);
// The local time of the last write to path; the empty DateTime when nothing is found.
DateTime lastModified(const std::string& path);

bool deleteFile(const std::string& path);
// Moves a file or directory to a new name and refuses to replace anything already there:
// callers that mean to replace delete the target first. A failed move leaves both names as
// they were (an existing target is never harmed).
bool moveFile(const std::string& from, const std::string& to);
// Creates one directory level.
bool createDirectory(const std::string& path);

bool setCurrentDirectory(const std::string& path);
// The current directory; empty on failure.
std::string currentDirectory();
// The directory for temporary files, with its trailing separator.
std::string tempDirectory();
// The running executable's full path.
std::string modulePath();
std::string processIdText();
std::string threadIdText();

// A name in tempDirectory() that names no file yet: "P<pid>T<thread>C<ticks>N<counter>".
// Threads never collide (the thread id is part of the name); the file is not created.
std::string tempFileName();

}  // namespace zelk
