#pragma once
// A device fake for stream tests: a StringStream seen through limits per call, the way a
// socket returns fewer bytes than asked, with a point after which writes are refused and
// an error code reported at the end of the data. Counts the calls that reach it.

#include <climits>
#include <cstdint>

#include "runtime/string_stream.h"

namespace zelk::test {

class LimitedStream : public StringStream {
public:
    explicit LimitedStream(std::string text = {}) : StringStream(std::move(text)) {}

    int readLimit = INT_MAX;               // most bytes one read returns
    int writeLimit = INT_MAX;              // most bytes one write takes
    std::int64_t writeBudget = INT64_MAX;  // bytes accepted in all before writes return 0
    int refuseCode = 0;                    // error after a refused write
    int endCode = 0;                       // error when a read finds no more data

    int reads = 0;
    int writes = 0;
    int flushes = 0;
    int lastError = 0;

    int read(char* buffer, int count) override {
        ++reads;
        int n = StringStream::read(buffer, count < readLimit ? count : readLimit);
        lastError = n == 0 ? endCode : 0;
        return n;
    }
    int write(const char* data, int count) override {
        ++writes;
        std::int64_t n = count < writeLimit ? count : writeLimit;
        if (n > writeBudget) n = writeBudget;
        if (n <= 0) {
            lastError = refuseCode;
            return 0;
        }
        writeBudget -= n;
        lastError = 0;
        return StringStream::write(data, static_cast<int>(n));
    }
    bool flush() override {
        ++flushes;
        return true;
    }
    int error() override { return lastError; }
    std::string errorText(int code) override {
        return code == 0 ? std::string() : "device error " + std::to_string(code);
    }
};

}  // namespace zelk::test
