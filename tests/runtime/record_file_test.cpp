#include "runtime/record_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/string_stream.h"
#include "support/runtime/limited_stream.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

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
        test::LimitedStream sink;
        sink.writeBudget = limit;
        EXPECT_FALSE(writeKeyValue(sink, "filtering", "1"));
    }
    test::LimitedStream exact;
    exact.writeBudget = 15;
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

TEST(RecordFileInput, ReadsAFileAndYieldsNothingForAMissingOne) {
    test::TempDirectory dir;
    dir.write("f.cfg", "a = 1\r\n\r\nb = 2");
    RecordFileInput input;
    ASSERT_TRUE(input.open(dir.path("f.cfg")));
    RecordReader reader(input.stream());
    RecordLine line;
    std::vector<std::string> keys;
    while (reader.next(line)) keys.push_back(line.endOfRecord ? "|" : line.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"a", "|", "b"}));

    RecordFileInput missing;
    EXPECT_FALSE(missing.open(dir.path("none.cfg")));
    RecordReader nothing(missing.stream());
    EXPECT_FALSE(nothing.next(line));
}

TEST(RecordFileOutput, ReplacesTheTargetOnlyOnCommit) {
    test::TempDirectory dir;
    dir.write("toggle.cfg", "filtering = 1\r\n");
    {
        RecordFileOutput abandoned;
        ASSERT_TRUE(abandoned.open(dir.path("toggle.cfg")));
        EXPECT_TRUE(writeKeyValue(abandoned.stream(), "filtering", "0"));
    }
    EXPECT_EQ(dir.read("toggle.cfg"), "filtering = 1\r\n");

    RecordFileOutput output;
    ASSERT_TRUE(output.open(dir.path("toggle.cfg")));
    EXPECT_TRUE(writeKeyValue(output.stream(), "filtering", "0"));
    EXPECT_TRUE(writeKeyValue(output.stream(), "forwarding", "1"));
    ASSERT_TRUE(output.commit());
    EXPECT_EQ(dir.read("toggle.cfg"), "filtering = 0\r\nforwarding = 1\r\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"toggle.cfg"});
}

}  // namespace
}  // namespace zelk
