#include "runtime/stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/buffered_stream.h"
#include "support/runtime/limited_stream.h"

namespace zelk {
namespace {

using test::LimitedStream;

std::vector<std::string> readLines(Stream& stream, bool* lastResult = nullptr) {
    std::vector<std::string> lines;
    std::string line;
    for (int guard = 0; guard < 100; ++guard) {
        if (!stream.readLine(line)) {
            if (lastResult) *lastResult = false;
            return lines;
        }
        lines.push_back(line);
    }
    ADD_FAILURE() << "readLine never ended";
    return lines;
}

TEST(Stream, ReadLineEndsLinesAtCrLfCrAndLf) {
    using Lines = std::vector<std::string>;
    struct Row {
        const char* name;
        std::string text;
        int capacity;
        Lines lines;
    };
    for (const Row& row : {
             Row{"mixed ends", "abc\r\ndef\rghi\nlast", 4096, {"abc", "def", "ghi", "last"}},
             Row{"ends after CR", "abc\r", 4096, {"abc"}},
             Row{"only CR", "\r", 4096, {""}},
             Row{"empty lines", "\r\n\n\r\r\nx", 4096, {"", "", "", "", "x"}},
             Row{"CR LF across refill",
                 std::string(15, 'a') + "\r\nb",
                 16,
                 {std::string(15, 'a'), "b"}},
             Row{"CR then line across refill",
                 std::string(15, 'a') + "\rnext\n",
                 16,
                 {std::string(15, 'a'), "next"}},
             Row{"nothing", "", 4096, {}},
         }) {
        SCOPED_TRACE(row.name);
        StringStream inner(row.text);
        BufferedStream buffered(inner, row.capacity);
        EXPECT_EQ(readLines(buffered), row.lines);
        StringStream plain(row.text);
        EXPECT_EQ(readLines(plain), row.lines);
    }
}

TEST(Stream, ReadLineFailsWhenTheDeviceEndsWithAnError) {
    LimitedStream inner("complete\npartial");
    inner.endCode = 104;
    std::string line;
    ASSERT_TRUE(inner.readLine(line));
    EXPECT_EQ(line, "complete");
    EXPECT_FALSE(inner.readLine(line));
    EXPECT_EQ(line, "partial");
}

TEST(Stream, WriteLineEndsWithCrLf) {
    StringStream stream;
    ASSERT_TRUE(stream.writeLine("GET / HTTP/1.1"));
    ASSERT_TRUE(stream.writeLine(""));
    EXPECT_EQ(stream.text(), "GET / HTTP/1.1\r\n\r\n");
}

TEST(Stream, CopyStreamMovesExactlyTheCount) {
    std::string data;
    for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(i * 7));
    struct Row {
        const char* name;
        std::int64_t count;
        int writeLimit;
        std::int64_t budget;
        int endCode;
        bool result;
        size_t copied;
    };
    for (Row row : {Row{"part", 3000, INT_MAX, INT64_MAX, 0, true, 3000},
                    Row{"partial writes", 5000, 333, INT64_MAX, 0, true, 5000},
                    Row{"source ends cleanly", 9000, INT_MAX, INT64_MAX, 0, true, 5000},
                    Row{"source fails", 9000, INT_MAX, INT64_MAX, 104, false, 5000},
                    Row{"destination refuses", 5000, INT_MAX, 2500, 0, false, 2500}}) {
        SCOPED_TRACE(row.name);
        LimitedStream source(data);
        source.endCode = row.endCode;
        LimitedStream destination;
        destination.writeLimit = row.writeLimit;
        destination.writeBudget = row.budget;
        EXPECT_EQ(copyStream(source, destination, row.count), row.result);
        EXPECT_EQ(destination.text(), data.substr(0, row.copied));
    }
}

TEST(Stream, ReadAllReadsToTheEndAndReportsTheError) {
    std::string data(10000, 'q');
    for (int endCode : {0, 104}) {
        SCOPED_TRACE(endCode);
        LimitedStream source(data);
        source.readLimit = 3000;
        source.endCode = endCode;
        std::string text = "old";
        EXPECT_EQ(readAll(source, text), endCode == 0);
        EXPECT_EQ(text, data);
    }
}

}  // namespace
}  // namespace zelk
