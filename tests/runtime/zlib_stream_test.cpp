#include "runtime/zlib_stream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "runtime/buffered_stream.h"
#include "support/runtime/compression.h"
#include "support/runtime/limited_stream.h"

namespace zelk {
namespace {

using test::isGzipMemberOf;
using test::LimitedStream;
using test::zlibCompress;

constexpr int kGzipBits = 31;
constexpr int kZlibBits = 15;
constexpr int kRawBits = -15;

// Words in a random order: compressible, yet not trivially.
std::string sampleText(size_t size, unsigned seed = 1) {
    using namespace std::string_literals;
    static const std::string words[] = {"proxy "s,  "filter "s,    "gzip "s,
                                        "header "s, "body "s,      "chunk\r\n"s,
                                        "<html>"s,  "\0\x01\xff"s, "zelk "s};
    std::mt19937 random(seed);
    std::string text;
    while (text.size() < size) text += words[random() % std::size(words)];
    text.resize(size);
    return text;
}

// Letters at random: a large body that level 9 still compresses quickly.
std::string noisyText(size_t size, unsigned seed) {
    static const char alphabet[] = "abcdefghijklmnop\n<>/ ";
    std::mt19937 random(seed);
    std::string text(size, '\0');
    for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
    return text;
}

std::string readInBlocks(Stream& stream, int block) {
    std::string text;
    std::string buffer(static_cast<size_t>(block), '\0');
    for (;;) {
        int n = stream.read(buffer.data(), block);
        if (n <= 0) return text;
        text.append(buffer, 0, static_cast<size_t>(n));
    }
}

std::unique_ptr<LimitedStream> source(std::string data, int readLimit = INT_MAX) {
    auto stream = std::make_unique<LimitedStream>(std::move(data));
    stream->readLimit = readLimit;
    return stream;
}

TEST(InflateStream, DecodesGzipZlibAndRawDeflate) {
    std::string data = sampleText(50000);
    struct Row {
        const char* name;
        int windowBits;
        bool raw;
        int readLimit;
        int block;
    };
    for (Row row :
         {Row{"gzip", kGzipBits, false, INT_MAX, 4096},
          Row{"zlib", kZlibBits, false, INT_MAX, 4096}, Row{"raw", kRawBits, true, INT_MAX, 4096},
          Row{"gzip one-byte reads", kGzipBits, false, INT_MAX, 1},
          Row{"raw one-byte input", kRawBits, true, 1, 1000},
          Row{"gzip small input, odd blocks", kGzipBits, false, 13, 777}}) {
        SCOPED_TRACE(row.name);
        InflateStream stream(source(zlibCompress(data, row.windowBits), row.readLimit), row.raw);
        EXPECT_EQ(readInBlocks(stream, row.block), data);
        EXPECT_EQ(stream.error(), 0);
        char c;
        EXPECT_EQ(stream.read(&c, 1), 0);
    }
}

TEST(InflateStream, TruncatedBodyGivesEveryDecodableByteThenCleanEnd) {
    std::string data = sampleText(100000);
    std::string gzip = zlibCompress(data, kGzipBits);
    for (size_t cut : {size_t{5}, gzip.size() / 2, gzip.size() - 4}) {
        SCOPED_TRACE(cut);
        InflateStream stream(source(gzip.substr(0, cut)), false);
        std::string text = readInBlocks(stream, 4096);
        EXPECT_EQ(text, data.substr(0, text.size()));
        if (cut > gzip.size() / 4) {
            EXPECT_GT(text.size(), 0u);
        }
        if (cut == gzip.size() - 4) {
            EXPECT_EQ(text, data);  // only the trailer is missing
        }
        EXPECT_EQ(stream.error(), 0);
    }
}

TEST(InflateStream, CorruptDataFailsWithZlibErrorAndDrainsTheSource) {
    std::string gzip = zlibCompress(sampleText(20000), kGzipBits);
    std::string damaged = gzip;
    for (size_t i = 20; i < 60; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    std::string dictionaryData = zlibCompress("text", kZlibBits, "a preset dictionary");
    struct Row {
        const char* name;
        std::string body;
        bool raw;
    };
    for (const Row& row : {Row{"not compressed", "this is plainly not gzip data", false},
                           Row{"damaged in the middle", damaged + std::string(9000, 'x'), false},
                           Row{"preset dictionary", dictionaryData, false}}) {
        SCOPED_TRACE(row.name);
        auto inner = source(row.body, 1000);
        LimitedStream* device = inner.get();
        InflateStream stream(std::move(inner), row.raw);
        std::string text = readInBlocks(stream, 4096);
        EXPECT_LT(stream.error(), 0);
        EXPECT_EQ(stream.lastErrorText().rfind("Zlib: ", 0), 0u) << stream.lastErrorText();
        EXPECT_EQ(device->tell(), device->size());
        char c;
        EXPECT_EQ(stream.read(&c, 1), 0);
    }
}

TEST(InflateStream, ReportsTheErrorOfTheSourceItself) {
    std::string gzip = zlibCompress(sampleText(1000), kGzipBits);
    auto inner = source(gzip.substr(0, gzip.size() / 2));
    inner->endCode = 10060;
    InflateStream stream(std::move(inner), false);
    readInBlocks(stream, 4096);
    EXPECT_EQ(stream.error(), 10060);
    EXPECT_EQ(stream.lastErrorText(), "device error 10060");
    EXPECT_EQ(stream.errorText(Z_DATA_ERROR), "Zlib: inflate error");
}

TEST(InflateStream, IsReadOnly) {
    InflateStream stream(source(zlibCompress("abc", kGzipBits)), false);
    char c;
    EXPECT_EQ(stream.read(&c, 0), 0);
    EXPECT_EQ(stream.write("x", 1), 0);
    ASSERT_EQ(stream.read(&c, 1), 1);
    EXPECT_FALSE(stream.unget());
}

// Lets a test read what an owning stream wrote after the owner is gone.
class Borrowing : public FilterStream {
public:
    explicit Borrowing(Stream& target) : FilterStream(target) {}
};

TEST(DeflateStream, WritesOneGzipMemberThatInflatesBack) {
    std::string data = sampleText(70000, 7);
    StringStream sink;
    DeflateStream stream(std::make_unique<Borrowing>(sink));
    for (size_t i = 0; i < data.size(); i += 1000) {
        int n = static_cast<int>(std::min<size_t>(1000, data.size() - i));
        ASSERT_EQ(stream.write(data.data() + i, n), n);
    }
    ASSERT_TRUE(stream.flush());
    EXPECT_EQ(stream.error(), 0);
    EXPECT_TRUE(isGzipMemberOf(sink.text(), data));
    EXPECT_LT(sink.text().size(), data.size() / 3);
    InflateStream back(std::make_unique<StringStream>(sink.text()), false);
    EXPECT_EQ(readInBlocks(back, 4096), data);
}

TEST(DeflateStream, DestructorFinishesTheMember) {
    StringStream sink;
    {
        DeflateStream stream(std::make_unique<Borrowing>(sink));
        ASSERT_TRUE(stream.writeString("short text"));
    }
    EXPECT_TRUE(isGzipMemberOf(sink.text(), "short text"));
}

TEST(DeflateStream, EmptyInputStillMakesAMember) {
    StringStream sink;
    DeflateStream stream(std::make_unique<Borrowing>(sink));
    ASSERT_TRUE(stream.flush());
    EXPECT_TRUE(isGzipMemberOf(sink.text(), ""));
}

TEST(DeflateStream, LargeRoundTripThroughPartialDevices) {
    std::string data = noisyText(3 * 1024 * 1024, 3) + std::string(512 * 1024, 'z');
    LimitedStream device;
    device.writeLimit = 1000;
    {
        DeflateStream stream(std::make_unique<Borrowing>(device));
        BufferedStream buffered(stream, 4096);
        for (size_t i = 0; i < data.size(); i += 4096) {
            int n = static_cast<int>(std::min<size_t>(4096, data.size() - i));
            ASSERT_EQ(buffered.write(data.data() + i, n), n);
        }
        ASSERT_TRUE(buffered.flush());
    }
    EXPECT_TRUE(isGzipMemberOf(device.text(), data));
    InflateStream back(source(device.text(), 777), false);
    EXPECT_EQ(readInBlocks(back, 3000), data);
    EXPECT_EQ(back.error(), 0);
}

TEST(DeflateStream, StopsAndReportsWhenTheDeviceRefuses) {
    for (int refuseCode : {28, 0}) {
        SCOPED_TRACE(refuseCode);
        LimitedStream device;
        device.writeBudget = 100;
        device.refuseCode = refuseCode;
        DeflateStream stream(std::make_unique<Borrowing>(device));
        std::string data(200000, '\0');
        std::mt19937 random(11);
        for (char& c : data) c = static_cast<char>(random());
        int accepted = 0;
        for (size_t i = 0; i < data.size(); i += 4096) {
            int n = static_cast<int>(std::min<size_t>(4096, data.size() - i));
            accepted += stream.write(data.data() + i, n);
        }
        EXPECT_LT(accepted, static_cast<int>(data.size()));
        EXPECT_FALSE(stream.flush());
        if (refuseCode != 0) {
            EXPECT_EQ(stream.error(), refuseCode);
            EXPECT_EQ(stream.lastErrorText(), "device error 28");
        } else {
            EXPECT_LT(stream.error(), 0);
            EXPECT_EQ(stream.lastErrorText().rfind("Zlib: ", 0), 0u);
        }
    }
}

TEST(DeflateStream, RefusesWritesAfterTheMemberIsComplete) {
    StringStream sink;
    DeflateStream stream(std::make_unique<Borrowing>(sink));
    ASSERT_TRUE(stream.writeString("done"));
    ASSERT_TRUE(stream.flush());
    EXPECT_EQ(stream.write("more", 4), 0);
    EXPECT_LT(stream.error(), 0);
    char c;
    EXPECT_EQ(stream.read(&c, 1), 0);
    EXPECT_FALSE(stream.unget());
    EXPECT_TRUE(isGzipMemberOf(sink.text(), "done"));
}

}  // namespace
}  // namespace zelk
