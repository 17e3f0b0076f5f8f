#pragma once
// A buffer over another stream, so that readLine's one-byte reads and many small writes
// cost no call of the device each. Every HTTP connection reads and writes through one of
// 4096 bytes. It buffers in one direction at a time: before reading after writes the
// output is written out, and before writing after reads the bytes read ahead are given
// back to the inner stream with a seek. Owns or borrows the inner stream like any
// FilterStream; one thread at a time.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/filter_stream.h"

namespace zelk {

class BufferedStream : public FilterStream {
public:
    static constexpr int kMinCapacity = 16;
    static constexpr int kMaxCapacity = 16384;
    static constexpr int kDefaultCapacity = 4096;

    // The capacity is clamped into kMinCapacity .. kMaxCapacity.
    explicit BufferedStream(std::unique_ptr<Stream> inner, int capacity = kDefaultCapacity);
    explicit BufferedStream(Stream& inner, int capacity = kDefaultCapacity);
    // Writes out what is still buffered.
    ~BufferedStream() override;

    // Serves the buffer, refilling it with one inner read only when it is empty: the
    // result may be less than count while more data is still to come; 0 is the end.
    int read(char* buffer, int count) override;
    // Less than count when the inner stream stops accepting and the buffer is full.
    int write(const char* data, int count) override;
    // Writes out buffered output first; while reading, positions count the bytes read
    // ahead as not yet read.
    std::int64_t seek(std::int64_t offset, int origin) override;
    // Steps back over the last byte read; false while writing or at the buffer's start.
    bool unget() override;
    bool flush() override;
    void close() override;

    int capacity() const { return capacity_; }
    // Whether bytes read ahead wait in the buffer (a request that came right behind the
    // one before, for instance).
    bool hasReadAhead() const { return direction_ == Direction::kReading && read_ < end_; }
    // Bytes read ahead and not yet delivered; 0 while writing.
    int readAhead() const { return direction_ == Direction::kReading ? end_ - read_ : 0; }
    // Those bytes themselves, still undelivered, so that a reader can look for the end of
    // what it wants and take it in one piece with consume (at most readAhead() bytes),
    // as read would have delivered it.
    std::string_view peekReadAhead() const {
        return {buffer_.get() + read_, static_cast<std::size_t>(readAhead())};
    }
    void consume(int count) { read_ += std::min(count, readAhead()); }
    // Bytes handed to the inner stream so far, by writes through the buffer or past it.
    std::uint64_t bytesWrittenOut() const { return writtenOut_; }
    // Drops what the buffer holds, read ahead or still to be written out, without a call
    // of the inner stream: the buffer starts afresh, as over a new inner stream.
    void discard() { read_ = end_ = 0; }
    // Hands over the bytes read ahead and not yet delivered, without a read of the inner
    // stream, and empties the buffer: whoever takes the inner stream over directly (a
    // CONNECT tunnel) must not lose what already arrived. Empty while writing.
    std::string takeReadAhead();

private:
    enum class Direction { kReading, kWriting };

    // Writes the buffered output to the inner stream. When the inner stream stops
    // accepting, the rest is kept at the front of the buffer and the result is false.
    bool writeOut();
    bool startReading();
    void startWriting();
    // The buffer, made on first use: a stream made on one thread for another (a request
    // handler's) gets its memory from the thread that uses it, and one never used none.
    char* storage();

    int capacity_;
    std::unique_ptr<char[]> buffer_;  // see storage()
    // Reading: the unread bytes are [read_, end_). Writing: the output is [0, end_).
    int read_ = 0;
    int end_ = 0;
    Direction direction_ = Direction::kReading;
    std::uint64_t writtenOut_ = 0;
};

}  // namespace zelk
