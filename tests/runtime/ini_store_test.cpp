#include "runtime/ini_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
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

// Yields its text, then reports an error instead of a clean end.
class FailingSource : public StringStream {
public:
    explicit FailingSource(std::string text) : StringStream(std::move(text)) {}
    int read(char* buffer, int count) override {
        int n = StringStream::read(buffer, count);
        if (n == 0) error_ = 5;
        return n;
    }
    int error() override { return error_; }

private:
    int error_ = 0;
};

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
    FailingSource failing("k=v\n");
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
    LimitedSink out(6);  // room for "a=1\r\n" and one byte more
    EXPECT_FALSE(store.save(out));
    EXPECT_EQ(out.written(), "a=1\r\nb");
}

}  // namespace
}  // namespace zelk
