#include "support/runtime/compression.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>

#include "runtime/file_stream.h"
#include "runtime/stream.h"
#include "runtime/zlib_stream.h"

namespace zelk::test {

namespace {

Bytef* bytesOf(std::string_view data) {
    return reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
}

}  // namespace

std::string zlibCompress(std::string_view data, int windowBits, std::string_view dictionary) {
    z_stream zlib{};
    EXPECT_EQ(
        deflateInit2(&zlib, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY),
        Z_OK);
    if (!dictionary.empty()) {
        deflateSetDictionary(&zlib, bytesOf(dictionary), static_cast<uInt>(dictionary.size()));
    }
    std::string out(deflateBound(&zlib, data.size()), '\0');
    zlib.next_in = bytesOf(data);
    zlib.avail_in = static_cast<uInt>(data.size());
    zlib.next_out = reinterpret_cast<Bytef*>(out.data());
    zlib.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zlib, Z_FINISH), Z_STREAM_END);
    out.resize(zlib.total_out);
    deflateEnd(&zlib);
    return out;
}

bool isGzipMemberOf(std::string_view gzip, std::string_view data) {
    z_stream zlib{};
    if (inflateInit2(&zlib, 16 + 15) != Z_OK) return false;
    std::string out(data.size() + 1, '\0');
    zlib.next_in = bytesOf(gzip);
    zlib.avail_in = static_cast<uInt>(gzip.size());
    zlib.next_out = reinterpret_cast<Bytef*>(out.data());
    zlib.avail_out = static_cast<uInt>(out.size());
    int code = inflate(&zlib, Z_FINISH);
    bool whole = code == Z_STREAM_END && zlib.avail_in == 0 && zlib.total_out == data.size();
    out.resize(zlib.total_out);
    inflateEnd(&zlib);
    return whole && out == data;
}

bool readGzipFile(const std::string& path, std::string& text) {
    text.clear();
    auto file = std::make_unique<FileStream>();
    if (!file->open(path, FileStream::kReadExisting)) return false;
    InflateStream inflate(std::move(file), false);
    return readAll(inflate, text) && inflate.error() == 0;
}

}  // namespace zelk::test
