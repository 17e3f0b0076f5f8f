#pragma once
// The HTTP headers log ("http.log"): every request and response head that the proxy
// receives and sends, one entry each. Entries are buffered and reach the file in bursts,
// once 1.7 seconds have passed without a write, so that busy traffic costs few writes;
// rotation happens only at those moments. One process-wide instance, opened and closed by
// the server per serving period; request handlers write from their own threads and the
// flusher runs on the scheduler thread. The lock keeps each entry whole.
//
// The log knows nothing of HTTP messages: the request handler renders the head first.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/buffered_stream.h"
#include "runtime/file_stream.h"
#include "runtime/lock.h"
#include "runtime/stopwatch.h"

namespace zelk {

class Thread;

class HttpLog {
public:
    static constexpr std::int64_t kSizeLimit = 1048576;
    static constexpr int kBufferSize = 4096;
    static constexpr unsigned kFlushPeriodMs = 300;
    // Buffered entries are written out once this long has passed since the last entry.
    static constexpr std::uint64_t kQuietMs = 1700;

    // Never destroyed: handler threads may still write while the process exits.
    static HttpLog& instance();

    HttpLog() = default;
    HttpLog(const HttpLog&) = delete;
    HttpLog& operator=(const HttpLog&) = delete;
    ~HttpLog();

    // Closes any open file, then appends to path (created when missing) and starts the
    // flusher. On failure logs "Failed to create file ..." and stays closed.
    bool open(const std::string& path);
    // Writes out the buffer and closes the file.
    void close();
    // One atomic load: asked several times per request, mostly while the log is off.
    bool isOpen() const { return open_.load(std::memory_order_relaxed); }

    // One entry, only while open: the line title + ", thread " + id + ", time " + local
    // time, an empty line, head, and an empty line. head is the message head as it is
    // written to a stream: the start line, the header lines and the empty line that ends
    // the head, each ended by CR LF. Titles are "Received request", "Sent request",
    // "Received response" and "Sent response".
    void write(std::string_view title, std::string_view head);

    // The flusher's work: after kQuietMs without writes, writes out buffered entries and
    // rotates the file when it has reached kSizeLimit.
    void flushWhenQuiet();

private:
    bool openFile();
    void closeFile();
    void cancelFlusher();

    // Serialises open and close. The flusher runs under the scheduler's lock and then
    // takes lock_, so the flusher is scheduled and cancelled under this lock only, never
    // while lock_ is held.
    Lock openCloseLock_;
    Thread* flusher_ = nullptr;  // the queued flusher; guarded by openCloseLock_

    Lock lock_;                      // guards everything below but open_
    std::atomic<bool> open_{false};  // whether file_ is open; written under lock_
    std::string path_;
    FileStream file_;
    std::unique_ptr<BufferedStream> buffer_;  // over file_ while it is open
    Stopwatch sinceWrite_;
    bool dirty_ = false;
};

}  // namespace zelk
