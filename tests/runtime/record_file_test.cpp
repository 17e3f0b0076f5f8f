#include "runtime/record_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/string_stream.h"

namespace zelk {
namespace {

// Accepts writeLimit bytes, then refuses every write.
class LimitedSink : public Stream {
public:
    explicit LimitedSink(int writeLimit) : left_(writeLimit) {}
    int write(const char* data, int count) override {
        int n = std::min(count, left_);
        written_.append(data, static_cast<size_t>(n));
        left_ -= n;
        return n;
    }
    const std::string& written() const { return written_; }

private:
    int left_;
    std::string written_;
};

TEST(RecordFile, SplitKeyValueCutsAtTheFirstEqualsSign) {
    struct Row {
        std::string line;
        std::string key;
        std::string value;
    };
    const Row rows[] = {
        {"  Bind_To \t=  *:3128 ", "bind_to", "*:3128"},
        {"a=b=c", "a", "b=c"},
        {"=x", "", "x"},
        {"key=", "key", ""},
        {"#Comment = x", "#comment", "x"},
        {"K\xc9Y = V\xc9", "k\xc9y", "V\xc9"},  // values keep their case
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.line);
        std::string key, value;
        ASSERT_TRUE(splitKeyValue(row.line, key, value));
        EXPECT_EQ(key, row.key);
        EXPECT_EQ(value, row.value);
    }
}

TEST(RecordFile, SplitKeyValueRefusesALineWithoutEqualsSign) {
    std::string key = "old", value = "old";
    EXPECT_FALSE(splitKeyValue("just words", key, value));
    EXPECT_FALSE(splitKeyValue("", key, value));
    EXPECT_EQ(key, "old");
    EXPECT_EQ(value, "old");
}

TEST(RecordFile, WriteKeyValueWritesOneCrLfLine) {
    StringStream out;
    EXPECT_TRUE(writeKeyValue(out, "filtering", "1"));
    EXPECT_TRUE(writeKeyValue(out, "empty", ""));
    EXPECT_EQ(out.text(), "filtering = 1\r\nempty = \r\n");
}

TEST(RecordFile, WriteKeyValueReportsAShortWrite) {
    // "filtering = 1\r\n" is 15 bytes.
    for (int limit : {0, 5, 13, 14}) {
        SCOPED_TRACE(limit);
        LimitedSink sink(limit);
        EXPECT_FALSE(writeKeyValue(sink, "filtering", "1"));
    }
    LimitedSink exact(15);
    EXPECT_TRUE(writeKeyValue(exact, "filtering", "1"));
}

TEST(RecordFile, ParseBoolReadsTheKnownWordsAndFallsBackOtherwise) {
    struct Row {
        std::string text;
        int expected;
    };  // -1: the fallback
    const Row rows[] = {
        {"Yes", 1}, {"T", 1},      {"1", 1}, {"on", 1},  {" TRUE\t", 1}, {"y", 1},  {"1x", -1},
        {"NO", 0},  {"f", 0},      {"0", 0}, {"off", 0}, {"False", 0},   {"n", 0},  {"00", -1},
        {"2", -1},  {"maybe", -1}, {"", -1}, {"  ", -1}, {"yess", -1},   {"x", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("[" + row.text + "]");
        for (bool fallback : {false, true}) {
            bool expected = row.expected < 0 ? fallback : row.expected == 1;
            EXPECT_EQ(parseBool(row.text, fallback), expected) << "fallback " << fallback;
        }
    }
}

TEST(RecordFile, BoolAndFlagTextsAreTheWrittenForms) {
    EXPECT_EQ(boolText(true), "true");
    EXPECT_EQ(boolText(false), "false");
    EXPECT_EQ(flagText(true), "1");
    EXPECT_EQ(flagText(false), "0");
}

// The lines a RecordReader yields, as "key=value" and "|" for a record end.
std::string readAllLines(const std::string& text, RecordReader::Comments comments) {
    StringStream source(text);
    RecordReader reader(source, comments);
    RecordLine line;
    std::string result;
    while (reader.next(line)) {
        if (!result.empty()) result += ' ';
        result += line.endOfRecord ? "|" : line.key + "=" + line.value;
    }
    return result;
}

TEST(RecordReader, YieldsKeyValueLinesAndRecordEnds) {
    struct Row {
        const char* name;
        std::string text;
        std::string lines;
    };
    const Row rows[] = {
        {"line ends LF, CR LF and lone CR", "a=1\nb=2\r\nc=3\rd=4", "a=1 b=2 c=3 d=4"},
        {"last line without an end", "a=1\r\nlast = x", "a=1 last=x"},
        {"blank line of blanks and tabs ends a record", "a=1\r\n \t \r\nb=2\r\n\r\n",
         "a=1 | b=2 |"},
        {"lines without equals sign are skipped", "type = Ad\r\nnonsense\r\nx=y", "type=Ad x=y"},
        {"empty data", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readAllLines(row.text, RecordReader::Comments::None), row.lines);
    }
}

TEST(RecordReader, SkipsCommentsOnlyWhenTheFileHasThem) {
    const std::string text = "# log = off\r\n ; bind_to = 1\r\nlog = on\r\n#plain comment\r\n";
    EXPECT_EQ(readAllLines(text, RecordReader::Comments::HashOrSemicolon), "log=on");
    EXPECT_EQ(readAllLines(text, RecordReader::Comments::None), "# log=off ; bind_to=1 log=on");
}

}  // namespace
}  // namespace zelk
