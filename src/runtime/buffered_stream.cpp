#include "runtime/buffered_stream.h"

#include <algorithm>
#include <cstring>

namespace zelk {
namespace {

int clampCapacity(int requested) {
    return std::clamp(requested, BufferedStream::kMinCapacity, BufferedStream::kMaxCapacity);
}

}  // namespace

BufferedStream::BufferedStream(std::unique_ptr<Stream> inner, int capacity)
    : FilterStream(std::move(inner)), capacity_(clampCapacity(capacity)) {}

BufferedStream::BufferedStream(Stream& inner, int capacity)
    : FilterStream(inner), capacity_(clampCapacity(capacity)) {}

char* BufferedStream::storage() {
    if (!buffer_) buffer_ = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(capacity_));
    return buffer_.get();
}

BufferedStream::~BufferedStream() { flush(); }

int BufferedStream::read(char* buffer, int count) {
    // Line readers take one byte at a time; a call of memcpy for each would cost more
    // than the byte.
    if (count == 1 && read_ < end_ && direction_ == Direction::kReading) {
        *buffer = buffer_[static_cast<std::size_t>(read_++)];
        return 1;
    }
    if (count <= 0) return 0;
    if (direction_ == Direction::kWriting && !startReading()) return 0;
    int got = 0;
    for (;;) {
        int take = std::min(end_ - read_, count - got);
        if (take > 0) std::memcpy(buffer + got, buffer_.get() + read_, static_cast<size_t>(take));
        read_ += take;
        got += take;
        // Once something is gathered, hand it over rather than wait for more: over a socket
        // the rest may come only after the peer hears back from us (streamed bodies,
        // interactive protocols). Callers that need an exact count loop.
        if (got > 0) return got;
        // A read of at least a whole buffer gains nothing from the copy: let the device
        // fill the caller's buffer directly, in as few calls as it can.
        if (count >= capacity_) {
            int n = inner_->read(buffer, count);
            return n > 0 ? n : 0;
        }
        int n = inner_->read(storage(), capacity_);
        if (n <= 0) return got;
        read_ = 0;
        end_ = n;
    }
}

int BufferedStream::write(const char* data, int count) {
    if (count <= 0) return 0;
    if (direction_ == Direction::kReading) startWriting();
    int done = 0;
    for (;;) {
        // Large writes go to the device directly once what is buffered before them is out,
        // so a body moves in whole blocks instead of buffer-sized pieces.
        if (count - done >= capacity_) {
            if (end_ > 0 && !writeOut()) return done;
            if (end_ == 0) {
                int n = inner_->write(data + done, count - done);
                if (n <= 0) return done;
                writtenOut_ += static_cast<std::uint64_t>(n);
                done += n;
                if (done == count) return done;
                continue;
            }
        }
        int take = std::min(capacity_ - end_, count - done);
        std::memcpy(storage() + end_, data + done, static_cast<size_t>(take));
        end_ += take;
        done += take;
        if (done == count) return done;
        if (!writeOut() && end_ == capacity_) return done;
    }
}

std::int64_t BufferedStream::seek(std::int64_t offset, int origin) {
    if (direction_ == Direction::kWriting) {
        // Moving before the output is down would place it at the new position.
        if (!writeOut()) return 0;
        return inner_->seek(offset, origin);
    }
    std::int64_t unconsumed = end_ - read_;
    if (origin == kCurrent && offset == 0) {
        // tell() keeps the read-ahead.
        std::int64_t position = inner_->seek(0, kCurrent);
        return position >= unconsumed ? position - unconsumed : 0;
    }
    read_ = end_ = 0;
    return inner_->seek(origin == kCurrent ? offset - unconsumed : offset, origin);
}

bool BufferedStream::unget() {
    if (direction_ != Direction::kReading || read_ == 0) return false;
    --read_;
    return true;
}

bool BufferedStream::flush() {
    bool written = direction_ != Direction::kWriting || writeOut();
    return inner_->flush() && written;
}

void BufferedStream::close() {
    flush();
    inner_->close();
}

bool BufferedStream::writeOut() {
    int done = 0;
    while (done < end_) {
        int n = inner_->write(buffer_.get() + done, end_ - done);
        if (n <= 0) {
            std::memmove(buffer_.get(), buffer_.get() + done, static_cast<size_t>(end_ - done));
            end_ -= done;
            return false;
        }
        writtenOut_ += static_cast<std::uint64_t>(n);
        done += n;
    }
    end_ = 0;
    return true;
}

std::string BufferedStream::takeReadAhead() {
    if (direction_ != Direction::kReading || read_ == end_) return {};
    std::string bytes(buffer_.get() + read_, static_cast<std::size_t>(end_ - read_));
    read_ = end_ = 0;
    return bytes;
}

bool BufferedStream::startReading() {
    // Output that cannot be written out stays buffered rather than being overwritten.
    if (!writeOut()) return false;
    direction_ = Direction::kReading;
    read_ = end_ = 0;
    return true;
}

void BufferedStream::startWriting() {
    int unconsumed = end_ - read_;
    if (unconsumed > 0) inner_->seek(-unconsumed, kCurrent);
    direction_ = Direction::kWriting;
    read_ = end_ = 0;
}

}  // namespace zelk
