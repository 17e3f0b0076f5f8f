#pragma once
// A stream that makes up its bytes instead of holding them: a prefix, then a byte pattern
// repeated up to a total length, optionally ending with an error. Lets tests feed a
// reader megabytes of hostile input without building a giant string, and count how much
// the reader pulled.

#include <algorithm>
#include <cstdint>
#include <string>

#include "runtime/stream.h"

namespace zelk::test {

class GeneratingStream : public Stream {
public:
    GeneratingStream(std::string prefix, std::string pattern, std::int64_t total,
                     int errorAtEnd = 0)
        : prefix_(std::move(prefix)),
          pattern_(std::move(pattern)),
          total_(total),
          errorAtEnd_(errorAtEnd) {}

    int read(char* buffer, int count) override {
        int n = 0;
        while (n < count && produced_ < total_) {
            auto p = static_cast<std::size_t>(produced_);
            buffer[n++] =
                p < prefix_.size() ? prefix_[p] : pattern_[(p - prefix_.size()) % pattern_.size()];
            ++produced_;
        }
        if (n == 0 && errorAtEnd_ != 0) error_ = errorAtEnd_;
        return n;
    }
    int error() override { return error_; }
    bool setError(int code) override {
        error_ = code;
        return code == 0;
    }

    std::int64_t produced() const { return produced_; }

private:
    std::string prefix_;
    std::string pattern_;
    std::int64_t total_;
    int errorAtEnd_;
    int error_ = 0;
    std::int64_t produced_ = 0;
};

}  // namespace zelk::test
