#pragma once
// A stream over a named file. It owns its descriptor: close, a new open and the destructor
// release it. One thread uses a FileStream at a time (its owner: a logger under its lock,
// a request handler, a loader). Several FileStreams may have the same file open; nothing
// locks a file against other openers.

#include <string>

#include "runtime/handle_stream.h"

namespace zelk {

class FileStream : public HandleStream {
public:
    // Open flags. With neither kRead nor kWrite the file is opened for reading.
    enum Flags : int {
        kRead = 1,
        kWrite = 2,
        kAppend = 4,  // every write goes to the end of the file
        // The creation field (flags & kCreationMask):
        //   0 open an existing file, kOpenAlways create it when missing, kTruncateExisting
        //   empty an existing file, kCreateAlways create or empty, anything else create a
        //   new file and fail when one exists.
        kOpenAlways = 8,
        kCreateNew = 16,
        kTruncateExisting = 32,
        kCreateAlways = 40,
        kCreationMask = 56,
        // The file is deleted when the stream closes it; an empty name gets tempFileName().
        kTemporary = 64,
    };
    // The combinations the program uses.
    static constexpr int kReadExisting = kRead;                        // 1
    static constexpr int kAppendLog = kWrite | kAppend | kOpenAlways;  // 14
    static constexpr int kWriteTruncate = kWrite | kCreateAlways;      // 42

    FileStream() = default;
    ~FileStream() override;

    // Closes any open file, clears the error and opens name. On failure the system's code
    // becomes the error and the stream stays closed: reads and writes give 0.
    bool open(const std::string& name, int flags);
    // Releases the file (a failing close is recorded as the error) and clears the name.
    void close() override;

    bool isOpen() const { return isValid(); }
    const std::string& name() const { return name_; }
    int flags() const { return flags_; }

private:
    std::string name_;
    int flags_ = 0;
};

}  // namespace zelk
