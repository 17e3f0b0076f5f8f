#include "runtime/filter_stream.h"

#include <gtest/gtest.h>

#include "support/runtime/limited_stream.h"

namespace zelk {
namespace {

// Records what reaches it so that forwarding can be seen.
class RecordingStream : public Stream {
public:
    explicit RecordingStream(std::string* log = nullptr) : log_(log) {}
    ~RecordingStream() override { note("deleted"); }

    int read(char*, int count) override {
        note("read " + std::to_string(count));
        return 3;
    }
    int write(const char*, int count) override {
        note("write " + std::to_string(count));
        return 2;
    }
    std::int64_t seek(std::int64_t offset, int origin) override {
        note("seek " + std::to_string(offset) + " " + std::to_string(origin));
        return 42;
    }
    std::int64_t size() override { return 99; }
    bool unget() override {
        note("unget");
        return false;
    }
    bool flush() override {
        note("flush");
        return false;
    }
    void close() override { note("close"); }
    int error() override { return 7; }
    std::string errorText(int code) override { return "inner " + std::to_string(code); }
    bool setError(int) override {
        note("setError");
        return false;
    }

private:
    void note(const std::string& what) {
        if (log_) *log_ += what + ";";
    }
    std::string* log_;
};

TEST(FilterStream, ForwardsEveryOperationButSetError) {
    std::string log;
    RecordingStream inner(&log);
    FilterStream filter(inner);
    char buffer[8];
    EXPECT_EQ(filter.read(buffer, 8), 3);
    EXPECT_EQ(filter.write("abcd", 4), 2);
    EXPECT_EQ(filter.seek(-5, Stream::kEnd), 42);
    EXPECT_EQ(filter.tell(), 42);
    EXPECT_EQ(filter.size(), 99);
    EXPECT_FALSE(filter.unget());
    EXPECT_FALSE(filter.flush());
    filter.close();
    EXPECT_EQ(filter.error(), 7);
    EXPECT_EQ(filter.errorText(7), "inner 7");
    EXPECT_TRUE(filter.setError(5));
    EXPECT_EQ(log, "read 8;write 4;seek -5 2;seek 0 1;unget;flush;close;");
}

TEST(FilterStream, DeletesOnlyAnOwnedInnerStream) {
    std::string log;
    {
        RecordingStream borrowed(&log);
        {
            FilterStream filter(borrowed);
            EXPECT_FALSE(filter.ownsInner());
        }
        EXPECT_EQ(log, "");
    }
    log.clear();
    {
        FilterStream filter(std::make_unique<RecordingStream>(&log));
        EXPECT_TRUE(filter.ownsInner());
        EXPECT_EQ(log, "");
    }
    EXPECT_EQ(log, "deleted;");
}

TEST(FilterStream, StacksOverAStringStream) {
    FilterStream filter(std::make_unique<StringStream>());
    ASSERT_TRUE(filter.writeString("one two"));
    filter.seek(0, Stream::kBegin);
    std::string text;
    ASSERT_TRUE(readAll(filter, text));
    EXPECT_EQ(text, "one two");
}

}  // namespace
}  // namespace zelk
