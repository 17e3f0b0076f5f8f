#pragma once
// The file side of the filter action log ("crunch.log"): one record per filter action,
// each written whole under the lock and flushed at once, with the same rotation as the
// other logs. The record's contents are decided by the filter framework, which hands over
// finished lines or writes them itself through writeRecord's callback. One process-wide
// instance, opened and closed by the server per serving period and written by request
// handler threads.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "runtime/buffered_stream.h"
#include "runtime/file_stream.h"
#include "runtime/lock.h"

namespace zelk {

class ActionLog {
public:
    static constexpr std::int64_t kSizeLimit = 1048576;
    static constexpr int kBufferSize = 4096;
    // The size is looked at only every so many records, not at every write.
    static constexpr int kRecordsPerSizeCheck = 128;

    // Never destroyed: handler threads may still write while the process exits.
    static ActionLog& instance();

    ActionLog() = default;
    ActionLog(const ActionLog&) = delete;
    ActionLog& operator=(const ActionLog&) = delete;
    ~ActionLog();

    // Closes any open file, then appends to path (created when missing) and rotates it
    // when it has already reached kSizeLimit. On failure logs "Failed to open file ..." and
    // stays closed.
    bool open(const std::string& path);
    void close();
    // Writers ask first and skip building a record while the log is closed.
    bool isOpen();

    // One record: each line (the "key = value" lines, without line ends) with CR LF, then
    // an empty line, then a flush. True when all of it reached the file; false also while
    // the log is closed.
    bool writeRecord(std::span<const std::string> lines);
    // The same with the record's lines written by writer to the buffered file stream;
    // writer runs under the lock and only while the log is open.
    bool writeRecord(const std::function<void(Stream&)>& writer);

private:
    bool openFile();
    void checkSize();
    bool endRecord(bool written);

    Lock lock_;  // guards everything below
    std::string path_;
    FileStream file_;
    std::unique_ptr<BufferedStream> buffer_;  // over file_ while it is open
    int records_ = 0;                         // records written since the file was opened
};

}  // namespace zelk
