#pragma once
// The log targets that write to a file: the main log "zelk.log" (and the diagnostic
// "test.log"). Lines are appended unbuffered, so that nothing is lost when the process
// dies, and the file is rotated into gzip generations once it reaches its size limit.
// A target is owned by the GlobalLog once installed; every thread logs through it, and
// its lock serialises the writes (lines are formatted before the lock is taken).

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/file_stream.h"
#include "runtime/lock.h"
#include "runtime/log.h"

namespace zelk {

class FileLogger : public Logger {
public:
    static constexpr std::int64_t kMainLogSizeLimit = 1048576;
    // The size is looked at only every so many lines, not at every write.
    static constexpr int kLinesPerSizeCheck = 16;

    // Opens path for appending (created when missing) and rotates it at once when it has
    // already reached sizeLimit. A file that cannot be opened makes the log silent.
    FileLogger(std::string path, std::int64_t sizeLimit);

    // Appends line and CR LF in one write.
    void writeLine(std::string_view line) override;

    bool isOpen();
    const std::string& path() const { return path_; }

protected:
    Lock lock_;  // guards file_ and lines_; subclasses write their copies under it too

private:
    void openFile();
    void checkSize();

    const std::string path_;
    const std::int64_t sizeLimit_;
    FileStream file_;
    int lines_ = 0;  // lines written since the file was opened
};

// The verbose-mode main log: a FileLogger that also shows every line on standard output.
class EchoFileLogger : public FileLogger {
public:
    EchoFileLogger(std::string path, std::int64_t sizeLimit);

    void writeLine(std::string_view line) override;
};

// Installs the main log into the GlobalLog as a configuration load asks: discarding
// everything when logging is off, else appending to logDirectory + "zelk.log" (copied to
// standard output in verbose mode). The level becomes Debug in verbose mode and Info
// otherwise. Called by the thread that loads the configuration while no handlers run.
void installMainLog(bool enabled, bool verbose, const std::string& logDirectory);

}  // namespace zelk
