#include "runtime/ini_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "runtime/string_stream.h"
#include "support/runtime/limited_stream.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entriesOf(const IniStore& store) {
    return Entries(store.entries().begin(), store.entries().end());
}

IniStore loaded(const std::string& text) {
    IniStore store;
    StringStream source(text);
    EXPECT_TRUE(store.load(source));
    return store;
}

TEST(IniStore, LoadFilesKeysUnderTheirSectionsAndEndsInTheLastOne) {
    IniStore store = loaded("[a]\r\nx = 1\r\n[b]\r\ny=2\r\n");
    EXPECT_EQ(entriesOf(store), (Entries{{"a/x", "1"}, {"b/y", "2"}}));
    EXPECT_EQ(store.section(), "b");
    EXPECT_EQ(store.get("y"), "2");
    EXPECT_EQ(store.get("x"), "");
    EXPECT_EQ(store.get("x", "none"), "none");
}

TEST(IniStore, LoadReadsSectionHeadersCommentsAndOddLines) {
    struct Row {
        const char* name;
        std::string text;
        Entries entries;
    };
    const Row rows[] = {
        {"empty section",
         "pid=12\nstarted=2024-01-02  3:04:05",
         {{"/pid", "12"}, {"/started", "2024-01-02  3:04:05"}}},
        {"header without final bracket", "[abc\nk=v", {{"abc/k", "v"}}},
        {"empty header", "[x]\n[]\nk=v", {{"/k", "v"}}},
        {"semicolon comments and lines without equals",
         "; k=1\nnothing\n  k2 = a=b ",
         {{"/k2", "a=b"}}},
        {"keys keep their case", "[S]\nKey=V", {{"S/Key", "V"}}},
        {"hash is no comment here", "#k=1", {{"/#k", "1"}}},
        {"later line wins", "k=1\r\nk=2", {{"/k", "2"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(entriesOf(loaded(row.text)), row.entries);
    }
}

TEST(IniStore, LoadClearsWhatWasThereAndReportsAStreamError) {
    IniStore store = loaded("[s]\nold=1");
    test::LimitedStream failing("k=v\n");
    failing.endCode = 5;
    EXPECT_FALSE(store.load(failing));
    EXPECT_EQ(entriesOf(store), (Entries{{"/k", "v"}}));
    EXPECT_EQ(store.section(), "");
}

TEST(IniStore, GetIntReadsLikeAtolAndFallsBackOnMissingOrEmpty) {
    IniStore store = loaded("n=42x\nneg=-3\nempty=\nword=abc");
    EXPECT_EQ(store.getInt("n", 7), 42);
    EXPECT_EQ(store.getInt("neg", 7), -3);
    EXPECT_EQ(store.getInt("empty", 7), 7);
    EXPECT_EQ(store.getInt("missing", 7), 7);
    EXPECT_EQ(store.getInt("word", 7), 0);
}

TEST(IniStore, SetAndRemoveWorkInTheCurrentSection) {
    IniStore store = loaded("[b]\ny=2");
    store.set("z", "3");
    store.setInt("n", -42);
    store.remove("y");
    EXPECT_EQ(entriesOf(store), (Entries{{"b/n", "-42"}, {"b/z", "3"}}));
}

TEST(IniStore, SaveOfTheEmptySectionIsPlainSortedLines) {
    IniStore store;
    store.set("started", "2024-01-02 10:00:00");
    store.setInt("pid", 4711);
    StringStream out;
    ASSERT_TRUE(store.save(out));
    EXPECT_EQ(out.text(), "pid=4711\r\nstarted=2024-01-02 10:00:00\r\n");
}

TEST(IniStore, SaveWritesAHeaderAtEachSectionChange) {
    IniStore store = loaded("top=0\n[b]\ny=2\n[a]\nx=1\nw=0\n");
    StringStream out;
    ASSERT_TRUE(store.save(out));
    EXPECT_EQ(out.text(), "top=0\r\n\r\n[a]\r\nw=0\r\nx=1\r\n\r\n[b]\r\ny=2\r\n");
    EXPECT_EQ(entriesOf(loaded(out.text())), entriesOf(store));

    IniStore sectionFirst = loaded("[a]\nx=1");
    StringStream first;
    ASSERT_TRUE(sectionFirst.save(first));
    EXPECT_EQ(first.text(), "[a]\r\nx=1\r\n");
}

TEST(IniStore, SaveStopsAtTheFirstFailedLine) {
    IniStore store = loaded("a=1\nb=2\n");
    test::LimitedStream out;
    out.writeBudget = 6;  // room for "a=1\r\n" and one byte more
    EXPECT_FALSE(store.save(out));
    EXPECT_EQ(out.text(), "a=1\r\nb");
}

TEST(IniStore, FileRoundTripReplacesTheWholeFile) {
    test::TempDirectory dir;
    dir.write("state", "old=1\r\nstale=2\r\n");
    IniStore store;
    ASSERT_TRUE(store.load(dir.path("state")));
    store.remove("stale");
    store.set("pid", "");
    ASSERT_TRUE(store.save(dir.path("state")));
    EXPECT_EQ(dir.read("state"), "old=1\r\npid=\r\n");
    EXPECT_EQ(dir.names(), std::vector<std::string>{"state"});
}

TEST(IniStore, MissingFileLoadsEmptyAndUnwritablePathFailsToSave) {
    test::TempDirectory dir;
    IniStore store = loaded("k=v");
    EXPECT_FALSE(store.load(dir.path("missing")));
    EXPECT_TRUE(store.entries().empty());
    store.set("k", "v");
    EXPECT_FALSE(store.save(dir.path("no/such/dir/state")));
}

}  // namespace
}  // namespace zelk
