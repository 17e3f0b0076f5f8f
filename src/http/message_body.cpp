#include "http/message_body.h"

#include <algorithm>
#include <cstdio>

#include "runtime/buffered_stream.h"
#include "runtime/text.h"
#include "runtime/zlib_stream.h"

namespace zelk {

namespace {

constexpr int kBodyBuffer = 4096;

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

enum class Coding { kNone, kGzip, kDeflate };

// The top of a decoded body. The decoder stops at the end of the compressed data, which
// may come before the end of the framing (the last chunk, trailers, bytes after the
// member); those are read and dropped then, or a kept server connection would start its
// next response with them.
class DecodedBody : public FilterStream {
public:
    DecodedBody(std::unique_ptr<Stream> decoder, Stream& framing)
        : FilterStream(std::move(decoder)), framing_(framing) {}

    int read(char* buffer, int count) override {
        int got = inner_->read(buffer, count);
        if (got <= 0 && count > 0 && !drained_ && inner_->error() == 0) {
            drained_ = true;
            drainStream(framing_);
        }
        return got;
    }
    int error() override {
        int code = inner_->error();
        return code != 0 ? code : framing_.error();
    }

private:
    Stream& framing_;
    bool drained_ = false;
};

Coding codingOf(const HttpHeaders& message) {
    std::string_view coding = message.firstValue("Content-Encoding");
    if (equalsNoCase(coding, "gzip") || equalsNoCase(coding, "x-gzip")) return Coding::kGzip;
    if (equalsNoCase(coding, "deflate")) return Coding::kDeflate;
    return Coding::kNone;
}

// Puts the decoder the coding asks for and the body buffer on top of a framing reader.
std::unique_ptr<Stream> decodedBody(std::unique_ptr<Stream> framed, Coding coding,
                                    bool checkMagic) {
    if (coding == Coding::kGzip && checkMagic) {
        // Some servers label plain bodies as gzip. One byte tells: a gzip member starts
        // with 0x1F. The framing gives the byte back itself, so its count stays right.
        char first = 0;
        if (framed->read(&first, 1) == 1) {
            framed->unget();
            if (static_cast<unsigned char>(first) != 0x1F) coding = Coding::kNone;
        } else {
            coding = Coding::kNone;
        }
    }
    if (coding != Coding::kNone) {
        Stream& framing = *framed;
        auto decoder =
            std::make_unique<InflateStream>(std::move(framed), coding == Coding::kDeflate);
        framed = std::make_unique<DecodedBody>(std::move(decoder), framing);
        return std::make_unique<BufferedStream>(std::move(framed), kBodyBuffer);
    }
    // The framing reader is read through the connection's own buffer already; a buffer of
    // its own only pays over a decoder, which works in blocks.
    return framed;
}

}  // namespace

// ---- ChunkedReader

void ChunkedReader::fail() {
    error_ = kMalformedChunkedBody;
    ended_ = true;
}

std::string ChunkedReader::errorText(int code) {
    if (code == kMalformedChunkedBody) return "Malformed chunked body";
    if (code == kTruncatedBody) return "Body ended early";
    return inner_->errorText(code);
}

void ChunkedReader::endEarly() {
    ended_ = true;
    if (inner_->error() == 0) error_ = kTruncatedBody;
}

bool ChunkedReader::readSizeLine() {
    std::string line;
    std::size_t consumed = 0;
    LineStatus status = readLimitedLine(*inner_, line, kMaxChunkLine, consumed);
    if (status == LineStatus::kTooLong) {
        fail();
        return false;
    }
    if (status == LineStatus::kEnd) {
        endEarly();
        return false;
    }
    std::size_t i = 0;
    while (i < line.size() && isWhiteSpace(line[i])) ++i;
    std::int64_t size = 0;
    for (int digit; i < line.size() && (digit = hexDigit(line[i])) >= 0; ++i) {
        // No real chunk comes near 2^59 bytes; a longer size is garbage, not a body.
        if (size >> 59) {
            fail();
            return false;
        }
        size = size * 16 + digit;
    }
    if (size == 0) {
        readTrailers();
        ended_ = true;
        return false;
    }
    left_ = size;
    return true;
}

void ChunkedReader::readTrailers() {
    std::string line;
    std::size_t consumed = 0, budget = kMaxHeadBytes;
    for (int lines = 0;; ++lines) {
        LineStatus status = readLimitedLine(*inner_, line, budget, consumed);
        if (status == LineStatus::kEnd || (status == LineStatus::kLine && line.empty())) return;
        if (status == LineStatus::kTooLong || lines == kMaxHeaderLines) {
            fail();
            return;
        }
        budget -= std::min(budget, consumed);
    }
}

int ChunkedReader::read(char* buffer, int count) {
    if (count <= 0) return 0;
    int got = replay_.take(buffer) ? 1 : 0;
    // Bytes are handed over as soon as one read of the connection brought some: waiting
    // for a full count, or for the next chunk's size line, would stall a body that the
    // server streams in pieces. The line end after a chunk is taken on the next call.
    while (!ended_ && got == 0 && inner_->error() == 0) {
        if (afterData_) {
            afterData_ = false;
            std::string line;
            std::size_t consumed = 0;
            if (readLimitedLine(*inner_, line, kMaxChunkLine, consumed) == LineStatus::kTooLong) {
                fail();
                break;
            }
        }
        if (left_ == 0) {
            readSizeLine();
            continue;
        }
        int want = static_cast<int>(std::min<std::int64_t>(left_, count));
        int n = inner_->read(buffer, want);
        if (n <= 0) {
            endEarly();
            break;
        }
        got = n;
        left_ -= n;
        afterData_ = left_ == 0;
    }
    replay_.remember(buffer, got);
    return got;
}

// ---- LengthReader

int LengthReader::read(char* buffer, int count) {
    if (count <= 0) return 0;
    int got = replay_.take(buffer) ? 1 : 0;
    if (left_ != 0 && got < count) {
        int want = count - got;
        if (left_ != kUntilClose) want = static_cast<int>(std::min<std::int64_t>(left_, want));
        int n = inner_->read(buffer + got, want);
        if (n > 0) {
            got += n;
            if (left_ != kUntilClose) left_ -= n;
        } else if (left_ != kUntilClose && inner_->error() == 0) {
            error_ = kTruncatedBody;
        }
    }
    replay_.remember(buffer, got);
    return got;
}

bool LengthReader::unget() { return replay_.unget(); }

std::string LengthReader::errorText(int code) {
    if (code == kTruncatedBody) return "Body ended early";
    return inner_->errorText(code);
}

// ---- ChunkedWriter

bool ChunkedWriter::emit(bool last) {
    std::size_t size = pending();
    if (size == 0 && !last) return true;
    std::size_t start = kSizeRoom;
    if (size > 0) {
        char line[kSizeRoom + 1];
        int length = std::snprintf(line, sizeof line, "%lX\r\n", static_cast<unsigned long>(size));
        start -= static_cast<std::size_t>(length);
        chunk_.replace(start, static_cast<std::size_t>(length), line,
                       static_cast<std::size_t>(length));
        chunk_ += "\r\n";
    }
    if (last) chunk_ += "0\r\n\r\n";
    bool ok = inner_->writeAll(chunk_.data() + start, static_cast<int>(chunk_.size() - start));
    chunk_.resize(kSizeRoom);
    if (!ok) failed_ = true;
    return ok;
}

int ChunkedWriter::write(const char* data, int count) {
    if (count <= 0) return 0;
    // A client that has gone must show as a failed write, or the proxy would keep
    // fetching a body that nobody receives.
    if (failed_) return 0;
    chunk_.append(data, static_cast<std::size_t>(count));
    if (pending() >= kThreshold && !emit(false)) return 0;
    return count;
}

bool ChunkedWriter::flush() { return emit(false) && !failed_; }

ChunkedWriter::~ChunkedWriter() {
    if (!failed_ && emit(true)) inner_->flush();
}

// ---- stacks

std::unique_ptr<Stream> requestBodyReader(const HttpRequest& request, Stream& source) {
    if (request.valueStartsWith("Transfer-Encoding", "Chunked")) {
        return decodedBody(std::make_unique<ChunkedReader>(source), codingOf(request), false);
    }
    std::int64_t length = request.contentLength(0);
    // Most requests have no body at all: nothing to decode.
    if (length == 0) return std::make_unique<LengthReader>(source, 0);
    return decodedBody(std::make_unique<LengthReader>(source, length), codingOf(request), false);
}

std::unique_ptr<Stream> responseBodyReader(const HttpResponse& response, const HttpRequest& request,
                                           Stream& source) {
    if (!response.hasBody(request)) return std::make_unique<LengthReader>(source, 0);
    std::unique_ptr<Stream> framed;
    if (response.valueStartsWith("Transfer-Encoding", "Chunked")) {
        framed = std::make_unique<ChunkedReader>(source);
    } else {
        DeclaredLength declared = response.declaredLength();
        std::int64_t length = kUntilClose;
        if (declared.state == LengthState::kValid) {
            length = declared.value;
        } else if (declared.state == LengthState::kAbsent) {
            if (response.isKeepAlive() && response.status() != 200 &&
                response.firstValue("Content-Type").empty())
                length = 0;
        }
        // An invalid length cannot delimit the body; only the server's close can.
        framed = std::make_unique<LengthReader>(source, length);
    }
    return decodedBody(std::move(framed), codingOf(response), true);
}

std::unique_ptr<Stream> bodyWriter(const HttpHeaders& message, Stream& destination) {
    if (message.valueStartsWith("Transfer-Encoding", "Chunked"))
        return std::make_unique<ChunkedWriter>(destination);
    return std::make_unique<FilterStream>(destination);
}

std::unique_ptr<Stream> bodyWriter(const HttpResponse& response, const HttpRequest& request,
                                   Stream& destination) {
    if (!response.hasBody(request)) return std::make_unique<FilterStream>(destination);
    return bodyWriter(static_cast<const HttpHeaders&>(response), destination);
}

void abandonBody(Stream& writer) {
    if (auto* chunked = dynamic_cast<ChunkedWriter*>(&writer)) chunked->abandon();
}

bool decodesContent(const HttpHeaders& message) { return codingOf(message) != Coding::kNone; }

ClientFraming chooseClientFraming(const HttpResponse& response, const HttpRequest& request,
                                  bool bodyUnchanged, bool clientAtLeastHttp11) {
    // A chunked body's Content-Length, if any, is not what delimits it.
    if (bodyUnchanged && !decodesContent(response) && !response.has("Transfer-Encoding") &&
        response.declaredLength().state == LengthState::kValid) {
        return ClientFraming::kLength;
    }
    if (!response.hasBody(request)) return ClientFraming::kNoBody;
    return clientAtLeastHttp11 ? ClientFraming::kChunked : ClientFraming::kToClose;
}

void prepareClientResponseHead(HttpResponse& response, ClientFraming framing,
                               bool clientStaysOpen) {
    if (decodesContent(response)) response.remove("Content-Encoding");
    removeConnectionOptions(response);
    response.remove("Keep-Alive");
    if (clientStaysOpen) {
        response.setVersion(1, 1);
        response.set("Connection", "Keep-Alive");
    } else {
        response.set("Connection", "Close");
    }
    switch (framing) {
        case ClientFraming::kLength:
            break;
        case ClientFraming::kChunked:
            response.remove("Content-Length");
            response.set("Transfer-Encoding", "Chunked");
            break;
        case ClientFraming::kToClose:
            response.remove("Content-Length");
            response.remove("Transfer-Encoding");
            break;
        case ClientFraming::kNoBody:
            // A length here would describe a body coded as the client will not see it.
            if (!clientStaysOpen) {
                response.remove("Content-Length");
                response.remove("Transfer-Encoding");
            } else if (!response.firstValue("Content-Length").empty()) {
                response.remove("Content-Length");
                response.set("Transfer-Encoding", "Chunked");
            }
            break;
    }
}

bool drainStream(Stream& stream) {
    char block[4096];
    while (stream.read(block, sizeof block) > 0) {
    }
    return stream.error() == 0;
}

}  // namespace zelk
