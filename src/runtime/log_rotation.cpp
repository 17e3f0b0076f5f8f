#include "runtime/log_rotation.h"

#include <cstdio>

#include "runtime/file_system.h"
#include "runtime/gzip_file.h"

namespace zelk {

std::string logGenerationPath(const std::string& path, int generation) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%d.gz", generation);
    return path + suffix;
}

bool rotateLogFile(const std::string& path) {
    const std::string temporary = path + ".temp";
    // Moves never replace a file, hence each delete before a move; a missing file is
    // simply not there to delete or move.
    deleteFile(temporary);
    if (!moveFile(path, temporary)) return false;
    for (int n = kLogGenerations - 2; n >= 0; --n) {
        deleteFile(logGenerationPath(path, n + 1));
        moveFile(logGenerationPath(path, n), logGenerationPath(path, n + 1));
    }
    if (!compressFile(temporary, logGenerationPath(path, 0))) return false;
    deleteFile(temporary);
    return true;
}

}  // namespace zelk
