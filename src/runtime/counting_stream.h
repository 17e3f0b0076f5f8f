#pragma once
// CountingStream: passes reads and writes on to another stream and counts the bytes that
// went each way, for traffic accounting of what a layer above sees differently (the
// encrypted bytes under a TLS stream, for one). Belongs to one thread, like the stream
// it wraps, which must outlive it.

#include <cstdint>
#include <string>

#include "runtime/stream.h"

namespace zelk {

class CountingStream final : public Stream {
public:
    explicit CountingStream(Stream& inner) : inner_(inner) {}
    int read(char* buffer, int count) override {
        int n = inner_.read(buffer, count);
        if (n > 0) download += static_cast<std::uint64_t>(n);
        return n;
    }
    int write(const char* data, int count) override {
        int n = inner_.write(data, count);
        if (n > 0) upload += static_cast<std::uint64_t>(n);
        return n;
    }
    bool flush() override { return inner_.flush(); }
    int error() override { return inner_.error(); }
    std::string errorText(int code) override { return inner_.errorText(code); }

    std::uint64_t download = 0;  // bytes read
    std::uint64_t upload = 0;    // bytes written

private:
    Stream& inner_;
};

}  // namespace zelk
