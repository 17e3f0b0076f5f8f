#pragma once
// The two zlib wrappers. InflateStream decodes a gzip, zlib or raw deflate body as it is
// read (the "gzip", "x-gzip" and "deflate" content codings); DeflateStream writes one gzip
// member (used to compress rotated log files). Both always own the inner stream and
// report their own zlib code before the inner stream's. One thread at a time.

#include <memory>

#include "runtime/filter_stream.h"

struct z_stream_s;

namespace zelk {

class InflateStream : public FilterStream {
public:
    static constexpr int kInputSize = 4096;

    // raw: the data is bare deflate ("deflate" coding); otherwise a gzip or zlib header is
    // recognised by itself.
    InflateStream(std::unique_ptr<Stream> inner, bool raw);
    ~InflateStream() override;

    // Decompressed bytes. A body cut short gives what could be decoded, then 0 with error
    // 0; corrupt data gives 0 with a negative zlib code, after the rest of the inner
    // stream has been read and dropped.
    int read(char* buffer, int count) override;
    int write(const char*, int) override { return 0; }
    bool unget() override { return false; }
    // The zlib code of a failed decode, else the inner stream's code.
    int error() override { return result_; }
    std::string errorText(int code) override;

private:
    void drainInner();

    std::unique_ptr<z_stream_s> zlib_;
    int result_ = 0;
    bool inputEnded_ = false;
    bool finished_ = false;
    bool initialised_ = false;
    bool raw_;
    char input_[kInputSize];
};

class DeflateStream : public FilterStream {
public:
    static constexpr int kOutputSize = 8192;

    explicit DeflateStream(std::unique_ptr<Stream> inner);
    // Finishes the gzip member as flush does.
    ~DeflateStream() override;

    // The number of bytes taken in; less than count once compression or the inner stream
    // failed.
    int write(const char* data, int count) override;
    int read(char*, int) override { return 0; }
    bool unget() override { return false; }
    // Completes the gzip member and flushes the inner stream. Nothing may be written
    // afterwards.
    bool flush() override;
    int error() override { return result_; }
    std::string errorText(int code) override;

private:
    // Writes the compressed bytes so far to the inner stream; the whole output buffer is
    // free afterwards.
    void drain();

    std::unique_ptr<z_stream_s> zlib_;
    int result_ = 0;
    bool initialised_ = false;
    char output_[kOutputSize];
};

}  // namespace zelk
