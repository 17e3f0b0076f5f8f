#include "runtime/string_stream.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

std::string readRest(Stream& stream) {
    std::string text;
    EXPECT_TRUE(readAll(stream, text));
    return text;
}

TEST(StringStream, ReadsFromThePositionAndAdvancesIt) {
    StringStream stream("hello world");
    char buffer[8];
    ASSERT_EQ(stream.read(buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(stream.tell(), 5);
    ASSERT_EQ(stream.read(buffer, 8), 6);
    EXPECT_EQ(std::string(buffer, 6), " world");
    EXPECT_EQ(stream.read(buffer, 8), 0);
    EXPECT_EQ(stream.error(), 0);
}

TEST(StringStream, WriteReplacesEverythingAfterThePosition) {
    StringStream stream("abcdef");
    stream.seek(2, Stream::kBegin);
    ASSERT_EQ(stream.write("XY", 2), 2);
    EXPECT_EQ(stream.text(), "abXY");
    EXPECT_EQ(stream.tell(), 4);
    EXPECT_EQ(stream.size(), 4);
}

TEST(StringStream, WritePastTheEndPadsWithNulBytes) {
    StringStream stream("ab");
    EXPECT_EQ(stream.seek(3, Stream::kEnd), 5);
    ASSERT_EQ(stream.write("z", 1), 1);
    EXPECT_EQ(stream.text(), std::string("ab\0\0\0z", 6));
}

TEST(StringStream, SeekOriginsAreBeginCurrentAndEnd) {
    struct Row {
        const char* name;
        std::int64_t offset;
        int origin;
        std::int64_t position;
    };
    for (Row row : {Row{"begin", 3, Stream::kBegin, 3}, Row{"current", 2, Stream::kCurrent, 6},
                    Row{"current back", -3, Stream::kCurrent, 1}, Row{"end", -2, Stream::kEnd, 8},
                    Row{"unknown is begin", 7, 9, 7}, Row{"before start", -20, Stream::kEnd, 0}}) {
        SCOPED_TRACE(row.name);
        StringStream stream("0123456789");
        stream.seek(4, Stream::kBegin);
        EXPECT_EQ(stream.seek(row.offset, row.origin), row.position);
        EXPECT_EQ(readRest(stream), std::string("0123456789").substr(row.position));
    }
}

TEST(StringStream, UngetStepsBackOneByteButNotBeforeTheStart) {
    StringStream stream("ab");
    char c;
    EXPECT_TRUE(stream.unget());
    ASSERT_EQ(stream.read(&c, 1), 1);
    EXPECT_EQ(c, 'a');
    EXPECT_TRUE(stream.unget());
    ASSERT_EQ(stream.read(&c, 1), 1);
    EXPECT_EQ(c, 'a');
}

TEST(StringStream, SetTextRewinds) {
    StringStream stream("old");
    stream.seek(0, Stream::kEnd);
    stream.setText("new");
    EXPECT_EQ(readRest(stream), "new");
}

}  // namespace
}  // namespace zelk
