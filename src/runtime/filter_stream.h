#pragma once
// A stream stacked on another one: the base of buffers, body framings and zlib streams.
// Every operation is forwarded to the inner stream, so that a stack reports the error of
// the layer that failed. The inner stream is either owned (deleted with the filter) or
// borrowed (it must outlive the filter). One thread at a time, like the stack it is in.

#include <memory>

#include "runtime/stream.h"

namespace zelk {

class FilterStream : public Stream {
public:
    // Takes ownership of inner.
    explicit FilterStream(std::unique_ptr<Stream> inner)
        : inner_(inner.get()), owned_(std::move(inner)) {}
    // Borrows inner, which must outlive this stream.
    explicit FilterStream(Stream& inner) : inner_(&inner) {}

    int read(char* buffer, int count) override { return inner_->read(buffer, count); }
    int write(const char* data, int count) override { return inner_->write(data, count); }
    std::int64_t seek(std::int64_t offset, int origin) override {
        return inner_->seek(offset, origin);
    }
    std::int64_t size() override { return inner_->size(); }
    bool unget() override { return inner_->unget(); }
    bool flush() override { return inner_->flush(); }
    void close() override { inner_->close(); }
    int error() override { return inner_->error(); }
    std::string errorText(int code) override { return inner_->errorText(code); }

    Stream& inner() { return *inner_; }
    bool ownsInner() const { return owned_ != nullptr; }

protected:
    Stream* inner_;  // never null

private:
    std::unique_ptr<Stream> owned_;  // set when inner_ is owned
};

}  // namespace zelk
