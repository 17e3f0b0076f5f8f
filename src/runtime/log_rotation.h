#pragma once
// The rotation scheme shared by the main log, the HTTP headers log and the action log:
// the current file is compressed into generation 0 and older generations move up by one,
// so that at most ten remain, path.0.gz (newest) to path.9.gz (oldest). Each log calls it
// under its own lock while its file is closed.

#include <string>

namespace zelk {

constexpr int kLogGenerations = 10;

// The name of compressed generation n of the log at path: path + ".<n>.gz".
std::string logGenerationPath(const std::string& path, int generation);

// Moves path aside to path + ".temp", shifts the generations (dropping the oldest) and
// compresses the moved file into generation 0. False when path could not be moved (then
// nothing changed) or the compression failed (then path + ".temp" stays until the next
// rotation). Either way the caller may reopen path afterwards.
bool rotateLogFile(const std::string& path);

}  // namespace zelk
