#pragma once
// RawFilter: a filter's per-request object over a body as bytes, and RawFilterChain, the
// raw filters of one body in filter-list order. Both are readable Streams: the request
// handler reads the filtered body from them (write, seek and size are not supported).
//
// A raw filter buffers the first part of the body, up to a limit its class fixes, lets
// the class work on it (processBody may rewrite the buffer, block or redirect), serves the
// buffer, and then passes the rest of the body through unchanged. Nothing is read before
// the first read or start. Each member of a chain reads from the one before it, the first
// from the chain's source, so starting the chain loads and processes every member in
// order. Used on the handler's thread only.

#include <memory>
#include <string>
#include <vector>

#include "filter/filter_action.h"
#include "runtime/stream.h"

namespace zelk {

class RawFilter : public FilterAction, public Stream {
public:
    // Sources are read in pieces of at most this many bytes while the body is buffered.
    static constexpr int kLoadPiece = 4096;

    enum class State { kNotStarted = 0, kServingBuffer = 1, kPassingThrough = 2 };

    RawFilter(const FilterContext& context, std::string filterName, bool logging, int limit)
        : FilterAction(context, std::move(filterName), logging), limit_(limit < 0 ? 0 : limit) {}
    ~RawFilter() override = default;

    // Where the body comes from; borrowed, so it must outlive the filter. A source this
    // filter owned before is destroyed.
    virtual void setSource(Stream& source);
    // The same with the source owned by the filter.
    void adoptSource(std::unique_ptr<Stream> source);

    // Buffers and processes the body; runs on the first read when not called before, and
    // only once.
    virtual void start();

    // Ends the body at once: the buffer is dropped and reads give the end.
    void block() override;

    // 0 is the end of the body, also once the filter has blocked.
    int read(char* buffer, int count) override;
    int write(const char*, int) override { return 0; }
    std::int64_t seek(std::int64_t, int) override { return 0; }
    std::int64_t size() override { return 0; }
    // Only within the buffer, after a byte of it was read.
    bool unget() override;
    // Stops reading; an owned source is closed too.
    void close() override;
    int error() override { return source_ ? source_->error() : 0; }
    std::string errorText(int code) override {
        return source_ ? source_->errorText(code) : Stream::errorText(code);
    }

    State state() const { return state_; }
    int limit() const { return limit_; }

protected:
    // Reads the body into the buffer until the limit or the end, then processes it.
    virtual void loadBody();
    // Serves the buffer, then the rest of the source.
    virtual int readBody(char* buffer, int count);
    // The class's work on the buffered part of the body. The base changes nothing.
    virtual void processBody() {}

    Stream* source() const { return source_; }
    // The buffered part of the body; processBody may rewrite it.
    std::string& body() { return buffer_; }
    // Whether the source has ended within the buffered part.
    bool endSeen() const { return endSeen_; }

private:
    Stream* source_ = nullptr;
    std::unique_ptr<Stream> ownedSource_;
    State state_ = State::kNotStarted;
    std::string buffer_;
    std::size_t position_ = 0;
    int limit_;
    bool endSeen_ = false;
};

// The raw filters of one body. Its decision is that of its first member that decided.
class RawFilterChain : public RawFilter {
public:
    explicit RawFilterChain(const FilterContext& context) : RawFilter(context, {}, true, 0) {}

    // Links the member behind the last one (or to the source, as the first member).
    void append(std::unique_ptr<RawFilter> member);
    bool empty() const { return members_.empty(); }
    std::size_t memberCount() const { return members_.size(); }
    RawFilter& at(std::size_t index) const { return *members_[index]; }

    // The source of the first member.
    void setSource(Stream& source) override;
    // Starts the last member, which pulls in and processes every member before it.
    void start() override;
    int read(char* buffer, int count) override;
    bool unget() override;
    void close() override;

private:
    void adoptMemberActions();

    std::vector<std::unique_ptr<RawFilter>> members_;
};

}  // namespace zelk
