#pragma once
// Splitting and joining of file paths. Both '/' and '\\' separate directories, so paths
// written for either system are understood; joining uses this system's own separator.
// Pure functions on 8-bit strings, safe on any thread.

#include <string>
#include <string_view>

#include "platform/files.h"

namespace zelk {

constexpr char kPathSeparator = platform::kPathSeparator;

bool isPathSeparator(char c);

// The text up to and including the last separator; empty when there is none.
std::string directoryOf(std::string_view path);
// The text after the last separator; the whole path when there is none.
std::string fileNameOf(std::string_view path);
// The text after the last '.' of the file name; empty when the name has no '.'.
std::string extensionOf(std::string_view path);
// The path without the '.' and extension that extensionOf finds.
std::string stripExtension(std::string_view path);
// True for a drive letter and ':' ("D:logs") and for a leading separator.
bool isAbsolutePath(std::string_view path);
// The name alone for an empty directory; no separator added when the directory already
// ends with one.
std::string joinPath(std::string_view directory, std::string_view name);

}  // namespace zelk
