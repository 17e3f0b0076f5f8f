#include "runtime/buffered_stream.h"

#include <gtest/gtest.h>

#include "support/runtime/limited_stream.h"

namespace zelk {
namespace {

using test::LimitedStream;

std::string numbered(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text.push_back(static_cast<char>('a' + i % 26));
    return text;
}

TEST(BufferedStream, ClampsTheCapacity) {
    struct Row {
        int requested;
        int capacity;
    };
    for (Row row : {Row{-5, 16}, Row{0, 16}, Row{8, 16}, Row{16, 16}, Row{4096, 4096},
                    Row{16384, 16384}, Row{65536, 16384}}) {
        SCOPED_TRACE(row.requested);
        StringStream inner;
        EXPECT_EQ(BufferedStream(inner, row.requested).capacity(), row.capacity);
    }
}

TEST(BufferedStream, ReadHandsOverWhatOneRefillBroughtWithoutWaitingForMore) {
    std::string data = numbered(1000);
    LimitedStream inner(data);
    inner.readLimit = 7;
    BufferedStream stream(inner, 16);
    std::string got(1000, '\0');
    // A device that delivers 7 bytes at a time: each read returns them at once, so a
    // streamed body is passed on as it arrives instead of after the caller's full count.
    EXPECT_EQ(stream.read(got.data(), 600), 7);
    int total = 7;
    while (int n = stream.read(got.data() + total, 1000 - total)) total += n;
    EXPECT_EQ(total, 1000);
    EXPECT_EQ(got, data);
    EXPECT_EQ(stream.read(got.data(), 10), 0);
}

TEST(BufferedStream, OneByteReadsReachTheDeviceOncePerBuffer) {
    std::string data = numbered(4096);
    LimitedStream inner(data);
    BufferedStream stream(inner);
    std::string got;
    char c;
    for (int i = 0; i < 4096; ++i) {
        ASSERT_EQ(stream.read(&c, 1), 1);
        got.push_back(c);
    }
    EXPECT_EQ(got, data);
    EXPECT_EQ(inner.reads, 1);
}

TEST(BufferedStream, WriteGoesThroughAPartialAcceptingDevice) {
    LimitedStream inner;
    inner.writeLimit = 5;
    std::string data = numbered(1000);
    {
        BufferedStream stream(inner, 64);
        for (size_t i = 0; i < data.size(); i += 3) {
            int n = static_cast<int>(std::min<size_t>(3, data.size() - i));
            ASSERT_EQ(stream.write(data.data() + i, n), n);
        }
        EXPECT_LT(inner.text().size(), data.size());
        ASSERT_TRUE(stream.flush());
        EXPECT_EQ(inner.text(), data);
        EXPECT_EQ(inner.flushes, 1);
        ASSERT_TRUE(stream.writeString("tail"));
    }
    EXPECT_EQ(inner.text(), data + "tail");
}

TEST(BufferedStream, KeepsWhatARefusingDeviceDidNotTake) {
    LimitedStream inner;
    inner.writeBudget = 20;
    inner.refuseCode = 28;
    std::string data = numbered(40);
    BufferedStream stream(inner, 16);
    // Small writes, so they go through the buffer rather than straight to the device.
    int accepted = 0;
    for (int i = 0; i < 40; i += 4) accepted += stream.write(data.data() + i, 4);
    EXPECT_EQ(accepted, 36);
    EXPECT_EQ(inner.text(), data.substr(0, 20));
    EXPECT_FALSE(stream.flush());
    EXPECT_EQ(stream.error(), 28);
    EXPECT_EQ(stream.lastErrorText(), "device error 28");
    char c;
    EXPECT_EQ(stream.read(&c, 1), 0);  // reading would overwrite the kept output

    inner.writeBudget = 1000;
    EXPECT_TRUE(stream.flush());
    EXPECT_EQ(inner.text(), data.substr(0, 36));
}

TEST(BufferedStream, LargeTransfersGoStraightToTheDeviceInOrder) {
    std::string data = numbered(1000);
    LimitedStream source(data);
    BufferedStream reader(source, 16);
    std::string got(1000, '\0');
    EXPECT_EQ(reader.read(got.data(), 3), 3);
    // The rest of the first refill comes from the buffer, then whole blocks from the device.
    int total = 3;
    while (int n = reader.read(got.data() + total, 1000 - total)) total += n;
    EXPECT_EQ(got.substr(0, total), data);

    LimitedStream sink;
    BufferedStream writer(sink, 16);
    EXPECT_EQ(writer.write(data.data(), 5), 5);
    EXPECT_EQ(writer.write(data.data() + 5, 995), 995);
    EXPECT_TRUE(writer.flush());
    EXPECT_EQ(sink.text(), data);
}

TEST(BufferedStream, WritesOutBufferedOutputBeforeReading) {
    StringStream inner("0123456789");
    BufferedStream stream(inner, 16);
    stream.seek(2, Stream::kBegin);
    ASSERT_TRUE(stream.writeString("ab"));
    EXPECT_EQ(inner.text(), "0123456789");
    char buffer[4];
    EXPECT_EQ(stream.read(buffer, 4), 0);
    EXPECT_EQ(inner.text(), "01ab");
    stream.seek(1, Stream::kBegin);
    ASSERT_EQ(stream.read(buffer, 4), 3);
    EXPECT_EQ(std::string(buffer, 3), "1ab");
}

TEST(BufferedStream, GivesBackBytesReadAheadBeforeWriting) {
    StringStream inner("0123456789");
    BufferedStream stream(inner, 16);
    char buffer[3];
    ASSERT_EQ(stream.read(buffer, 3), 3);
    EXPECT_EQ(inner.tell(), 10);
    ASSERT_TRUE(stream.writeString("XY"));
    ASSERT_TRUE(stream.flush());
    EXPECT_EQ(inner.text(), "012XY");
}

TEST(BufferedStream, UngetStepsBackOnlyWithinTheBufferWhileReading) {
    std::string data = numbered(40);
    StringStream inner(data);
    BufferedStream stream(inner, 16);
    EXPECT_FALSE(stream.unget());

    char buffer[16];
    ASSERT_EQ(stream.read(buffer, 16), 16);
    ASSERT_EQ(stream.read(buffer, 1), 1);  // refills: the byte is the buffer's first
    EXPECT_TRUE(stream.unget());
    EXPECT_FALSE(stream.unget());
    ASSERT_EQ(stream.read(buffer, 2), 2);
    EXPECT_EQ(std::string(buffer, 2), data.substr(16, 2));

    ASSERT_TRUE(stream.writeString("w"));
    EXPECT_FALSE(stream.unget());
}

TEST(BufferedStream, HandsOverTheReadAheadWithoutTouchingTheDevice) {
    LimitedStream inner("HEAD\nearly bytes|rest");
    inner.readLimit = 17;
    BufferedStream stream(inner);
    std::string line;
    ASSERT_TRUE(stream.readLine(line));
    EXPECT_EQ(line, "HEAD");
    EXPECT_EQ(stream.takeReadAhead(), "early bytes|");
    EXPECT_EQ(inner.reads, 1);
    EXPECT_EQ(stream.takeReadAhead(), "");
    char buffer[8];
    ASSERT_EQ(stream.read(buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "rest");

    ASSERT_TRUE(stream.writeString("w"));
    EXPECT_EQ(stream.takeReadAhead(), "");
}

TEST(BufferedStream, SeekWhileReadingCountsTheReadAheadAsUnread) {
    StringStream inner("0123456789");
    BufferedStream stream(inner, 16);
    char buffer[8];
    ASSERT_EQ(stream.read(buffer, 3), 3);
    EXPECT_EQ(stream.tell(), 3);
    ASSERT_EQ(stream.read(buffer, 1), 1);
    EXPECT_EQ(buffer[0], '3');
    EXPECT_EQ(stream.seek(2, Stream::kCurrent), 6);
    ASSERT_EQ(stream.read(buffer, 8), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
}

TEST(BufferedStream, SeekWhileWritingWritesOutFirst) {
    StringStream inner("0123456789");
    BufferedStream stream(inner, 16);
    ASSERT_TRUE(stream.writeString("ab"));
    EXPECT_EQ(stream.seek(0, Stream::kEnd), 2);
    EXPECT_EQ(inner.text(), "ab");
}

TEST(BufferedStream, CloseFlushesThenClosesTheDevice) {
    struct ClosingStream : LimitedStream {
        std::string textAtClose;
        void close() override { textAtClose = text(); }
    } inner;
    BufferedStream stream(inner);
    ASSERT_TRUE(stream.writeString("last words"));
    stream.close();
    EXPECT_EQ(inner.textAtClose, "last words");
    EXPECT_EQ(inner.flushes, 1);
}

}  // namespace
}  // namespace zelk
