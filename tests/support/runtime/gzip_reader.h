#pragma once
// Reads back a gzip file written by the program, for tests of compression and rotation.

#include <memory>
#include <string>

#include "runtime/file_stream.h"
#include "runtime/stream.h"
#include "runtime/zlib_stream.h"

namespace zelk::test {

// The decompressed contents of path; false when it is missing or does not decode.
inline bool readGzipFile(const std::string& path, std::string& text) {
    text.clear();
    auto file = std::make_unique<FileStream>();
    if (!file->open(path, FileStream::kReadExisting)) return false;
    InflateStream inflate(std::move(file), false);
    return readAll(inflate, text) && inflate.error() == 0;
}

}  // namespace zelk::test
