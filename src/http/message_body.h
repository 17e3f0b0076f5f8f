#pragma once
// Message bodies as streams. A body is never held whole: it is read through a stack built
// from the head (a framing reader and, for a coded body, a content decoder under a
// 4096-byte buffer) and sent through a writer that frames it again. The framing streams borrow the
// connection's stream; the stacks returned here own everything above it. All belong to one handler
// thread.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "http/http_message.h"
#include "runtime/filter_stream.h"

namespace zelk {

// The length of a body that ends only with the connection.
constexpr std::int64_t kUntilClose = -1;
// The error of a chunked body whose framing cannot be read (a size line, a line after
// the data or the trailers over their bounds, or a size beyond any real body).
constexpr int kMalformedChunkedBody = 65530;
// The error of a body whose stream ended cleanly before the body did: before the declared
// length, or before the last chunk. Without it a cut-off body would pass for a whole one.
constexpr int kTruncatedBody = 65529;
// A chunk-size line, extensions included, may be this long.
constexpr std::size_t kMaxChunkLine = 4096;

// Gives back the last byte delivered so that the next read returns it again, counted
// once, as the framings need when a decoder looks ahead.
class ReplayByte {
public:
    bool unget() {
        if (!has_ || replay_) return false;
        replay_ = true;
        return true;
    }
    // Puts the byte given back at buffer[0]; true when there was one.
    bool take(char* buffer) {
        if (!replay_) return false;
        replay_ = false;
        buffer[0] = last_;
        return true;
    }
    void remember(const char* buffer, int count) {
        if (count <= 0) return;
        last_ = buffer[count - 1];
        has_ = true;
    }

private:
    char last_ = 0;
    bool has_ = false;
    bool replay_ = false;
};

// Reads a body framed in chunks ("Transfer-Encoding: chunked"); chunk extensions and
// trailers are dropped.
class ChunkedReader : public FilterStream {
public:
    explicit ChunkedReader(Stream& inner) : FilterStream(inner) {}

    int read(char* buffer, int count) override;
    // Steps back over the last byte delivered (one byte at most).
    bool unget() override { return replay_.unget(); }
    int error() override { return error_ != 0 ? error_ : inner_->error(); }
    std::string errorText(int code) override;
    bool ended() const { return ended_; }

private:
    bool readSizeLine();
    // The stream ended inside the body: its own error if it has one, else kTruncatedBody.
    void endEarly();
    void readTrailers();
    void fail();

    std::int64_t left_ = 0;
    bool afterData_ = false;  // a chunk's data is complete; its line end is still unread
    bool ended_ = false;
    int error_ = 0;
    ReplayByte replay_;
};

// Reads a body of a known length, or up to the end of the inner stream (kUntilClose).
// An end of the inner stream before the length is kTruncatedBody.
class LengthReader : public FilterStream {
public:
    LengthReader(Stream& inner, std::int64_t length) : FilterStream(inner), left_(length) {}

    int read(char* buffer, int count) override;
    bool unget() override;
    int error() override { return error_ != 0 ? error_ : inner_->error(); }
    std::string errorText(int code) override;
    // Bytes still to come; kUntilClose for a body that ends with the connection.
    std::int64_t remaining() const { return left_; }
    // Counts count bytes of the body as read, which the caller moved on past the reader
    // (from socket to socket); only while nothing given back waits to be read again.
    void passedOver(std::int64_t count) {
        if (left_ != kUntilClose) left_ -= std::min(count, left_);
    }
    // The inner stream ended cleanly before the body did, as the caller found moving it.
    void endedEarly() {
        if (left_ != 0 && left_ != kUntilClose && inner_->error() == 0) error_ = kTruncatedBody;
    }

private:
    std::int64_t left_;
    int error_ = 0;
    ReplayByte replay_;
};

// Frames what is written as chunks of at least kThreshold bytes (only the last data chunk
// before a flush or the end is shorter). Destroying it ends the body with the last chunk.
// Each chunk, its size line and line end included, and the last chunk with the data
// before it, go to the inner stream in one write: over a socket that passes large writes
// straight through, pieces would each be a system call and a packet of their own.
class ChunkedWriter : public FilterStream {
public:
    static constexpr std::size_t kThreshold = 256;

    explicit ChunkedWriter(Stream& inner) : FilterStream(inner), chunk_(kSizeRoom, '\0') {}
    // Writes the pending bytes, the last chunk, and flushes the inner stream.
    ~ChunkedWriter() override;

    // Count taken, or 0 once the destination refused a chunk.
    int write(const char* data, int count) override;
    // Emits the pending bytes as a chunk; does not flush the inner stream.
    bool flush() override;
    // Drops what is pending and writes nothing more, the last chunk included: a body that
    // broke off must not reach its receiver as a whole one.
    void abandon() {
        chunk_.resize(kSizeRoom);
        failed_ = true;
    }

private:
    // Room for the longest size line: 16 hexadecimal digits and CR LF.
    static constexpr std::size_t kSizeRoom = 18;

    std::size_t pending() const { return chunk_.size() - kSizeRoom; }
    // Writes the pending bytes as a chunk, and the last chunk after them when asked.
    bool emit(bool last);

    // kSizeRoom bytes in front, where the size line goes, then the pending bytes.
    std::string chunk_;
    bool failed_ = false;
};

// The decoded body of a request: chunked or by Content-Length (absent or invalid: empty;
// a request is never read until the connection closes).
std::unique_ptr<Stream> requestBodyReader(const HttpRequest& request, Stream& source);
// The decoded body of a response to request.
std::unique_ptr<Stream> responseBodyReader(const HttpResponse& response, const HttpRequest& request,
                                           Stream& source);
// A chunk encoder when the message says "Transfer-Encoding: chunked", else a pass-through
// writer. Flush it, then destroy it, to end the body.
std::unique_ptr<Stream> bodyWriter(const HttpHeaders& message, Stream& destination);
// As above; a response without a body for request always gets the pass-through writer.
std::unique_ptr<Stream> bodyWriter(const HttpResponse& response, const HttpRequest& request,
                                   Stream& destination);

// Ends a body that broke off without a sign of a proper end: a writer from bodyWriter that
// frames chunks writes neither its pending bytes nor the last chunk then.
void abandonBody(Stream& writer);

// Whether the body readers decode the message's content coding ("gzip", "x-gzip",
// "deflate"), so that the body reaches the client other than the server sent it.
bool decodesContent(const HttpHeaders& message);

// How a server's response body goes on to the client.
enum class ClientFraming {
    kLength,   // delimited by the server's own Content-Length, passed on as it is
    kChunked,  // in chunks the proxy makes
    kToClose,  // delimited by the close of the client connection
    kNoBody,   // nothing follows the head (and no length of the server's describes it)
};

// The framing for a response to request. A body that goes to the client byte for byte as
// the server sent it (bodyUnchanged: not decoded, not rewritten) keeps the server's
// Content-Length, for every client: the client can then tell a body cut off by a failing
// server from a whole one, and stay open even below HTTP/1.1. Other bodies go in chunks
// to HTTP/1.1 clients (also to those that asked to close, for the same reason) and until
// the close to older ones.
ClientFraming chooseClientFraming(const HttpResponse& response, const HttpRequest& request,
                                  bool bodyUnchanged, bool clientAtLeastHttp11);

// Rewrites a server's response head before it goes to the client with the framing given:
// the coding the proxy decodes, the headers that "Connection" names and Keep-Alive go; a
// client kept open gets HTTP/1.1 and "Connection: Keep-Alive", one that will be closed
// "Connection: Close"; the framing headers say what framing says.
void prepareClientResponseHead(HttpResponse& response, ClientFraming framing, bool clientStaysOpen);

// Reads and drops the rest of a body; true when the stream ended without error.
bool drainStream(Stream& stream);

}  // namespace zelk
