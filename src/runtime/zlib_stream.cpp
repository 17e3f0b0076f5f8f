#include "runtime/zlib_stream.h"

#include <zlib.h>

#include <cstring>

namespace zelk {
namespace {

constexpr int kRawWindowBits = -15;
// 32 KB window, with a gzip or zlib header detected automatically.
constexpr int kAutoHeaderWindowBits = 15 + 32;
// 32 KB window with a gzip wrapper.
constexpr int kGzipWindowBits = 15 + 16;
constexpr int kMemoryLevel = 8;

std::string zlibText(const z_stream& zlib, int code, int result, const char* fallback) {
    std::string text = "Zlib: ";
    text += code == result && zlib.msg != nullptr ? zlib.msg : fallback;
    return text;
}

}  // namespace

InflateStream::InflateStream(std::unique_ptr<Stream> inner, bool raw)
    : FilterStream(std::move(inner)), zlib_(std::make_unique<z_stream>()), raw_(raw) {}

InflateStream::~InflateStream() {
    if (initialised_) inflateEnd(zlib_.get());
}

int InflateStream::read(char* buffer, int count) {
    if (count <= 0) return 0;
    z_stream& zlib = *zlib_;
    if (!initialised_ && result_ == 0 && !finished_) {
        // Set up before the first input so that an error of the first inner read is kept.
        result_ = inflateInit2(&zlib, raw_ ? kRawWindowBits : kAutoHeaderWindowBits);
        initialised_ = result_ == Z_OK;
    }
    zlib.next_out = reinterpret_cast<Bytef*>(buffer);
    zlib.avail_out = static_cast<uInt>(count);
    while (result_ == 0 && !finished_) {
        if (zlib.avail_in == 0 && !inputEnded_) {
            int n = inner_->read(input_, kInputSize);
            if (n <= 0) {
                result_ = inner_->error();
                inputEnded_ = true;
            } else {
                zlib.next_in = reinterpret_cast<Bytef*>(input_);
                zlib.avail_in = static_cast<uInt>(n);
            }
        }
        int code = inflate(&zlib, Z_SYNC_FLUSH);
        if (code == Z_STREAM_END) {
            finished_ = true;
        } else if (code == Z_BUF_ERROR) {
            if (inputEnded_) break;
        } else if (code < 0 || code == Z_NEED_DICT) {
            // A preset dictionary is never announced in HTTP; without this the decoder
            // would ask for it forever.
            result_ = code < 0 ? code : Z_DATA_ERROR;
            inputEnded_ = finished_ = true;
            drainInner();
        }
        if (zlib.avail_out == 0) return count;
    }
    return count - static_cast<int>(zlib.avail_out);
}

void InflateStream::drainInner() {
    while (inner_->read(input_, kInputSize) > 0) {
    }
    zlib_->avail_in = 0;
}

std::string InflateStream::errorText(int code) {
    if (code < 0) return zlibText(*zlib_, code, result_, "inflate error");
    return inner_->errorText(code);
}

DeflateStream::DeflateStream(std::unique_ptr<Stream> inner)
    : FilterStream(std::move(inner)), zlib_(std::make_unique<z_stream>()) {
    result_ = deflateInit2(zlib_.get(), Z_BEST_COMPRESSION, Z_DEFLATED, kGzipWindowBits,
                           kMemoryLevel, Z_DEFAULT_STRATEGY);
    initialised_ = result_ == Z_OK;
    zlib_->next_out = reinterpret_cast<Bytef*>(output_);
    zlib_->avail_out = kOutputSize;
}

DeflateStream::~DeflateStream() {
    if (!initialised_) return;
    flush();
    deflateEnd(zlib_.get());
}

int DeflateStream::write(const char* data, int count) {
    if (count <= 0 || result_ != 0) return 0;
    z_stream& zlib = *zlib_;
    zlib.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zlib.avail_in = static_cast<uInt>(count);
    while (zlib.avail_in > 0 && result_ == 0) {
        int code = deflate(&zlib, Z_NO_FLUSH);
        if (code == Z_BUF_ERROR || (code == Z_OK && zlib.avail_out == 0)) {
            drain();
        } else if (code < 0) {
            result_ = code;
        }
    }
    int consumed = count - static_cast<int>(zlib.avail_in);
    zlib.next_in = nullptr;
    zlib.avail_in = 0;
    return consumed;
}

void DeflateStream::drain() {
    int filled = kOutputSize - static_cast<int>(zlib_->avail_out);
    int done = 0;
    while (result_ == 0 && done < filled) {
        int n = inner_->write(output_ + done, filled - done);
        if (n <= 0) {
            // An inner stream that refuses without a code still must not be retried forever.
            int code = inner_->error();
            result_ = code != 0 ? code : Z_ERRNO;
        } else {
            done += n;
        }
    }
    zlib_->next_out = reinterpret_cast<Bytef*>(output_);
    zlib_->avail_out = kOutputSize;
}

bool DeflateStream::flush() {
    if (!initialised_) return false;
    for (;;) {
        drain();
        int code = deflate(zlib_.get(), Z_FINISH);
        if (code < 0 && code != Z_BUF_ERROR) {
            if (result_ == 0) result_ = code;
            break;
        }
        if (zlib_->avail_out != 0) break;
    }
    drain();
    return result_ == 0 && inner_->flush();
}

std::string DeflateStream::errorText(int code) {
    if (code < 0) return zlibText(*zlib_, code, result_, "deflate error");
    return inner_->errorText(code);
}

}  // namespace zelk
