#include "runtime/ini_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <utility>
#include <vector>

namespace zelk {
namespace {

// Reads from a string and appends what is written; the write side refuses everything
// after writeLimit bytes, the read side can report an error at the end.
class MemoryStream : public Stream {
public:
    explicit MemoryStream(std::string text = {}, int writeLimit = INT_MAX)
        : text_(std::move(text)), left_(writeLimit) {}
    int read(char* buffer, int count) override {
        int n = std::min<int>(count, static_cast<int>(text_.size() - position_));
        text_.copy(buffer, static_cast<size_t>(n), position_);
        position_ += static_cast<size_t>(n);
        if (n == 0) error_ = errorAtEnd_;
        return n;
    }
    int write(const char* data, int count) override {
        int n = std::min(count, left_);
        written_.append(data, static_cast<size_t>(n));
        left_ -= n;
        return n;
    }
    bool unget() override {
        if (position_ > 0) --position_;
        return true;
    }
    int error() override { return error_; }
    void failAtEnd(int code) { errorAtEnd_ = code; }
    const std::string& written() const { return written_; }

private:
    std::string text_;
    size_t position_ = 0;
    int left_;
    std::string written_;
    int error_ = 0;
    int errorAtEnd_ = 0;
};

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entriesOf(const IniStore& store) {
    return Entries(store.entries().begin(), store.entries().end());
}

IniStore loaded(const std::string& text) {
    IniStore store;
    MemoryStream source(text);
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
    MemoryStream failing("k=v\n");
    failing.failAtEnd(5);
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
    MemoryStream out;
    ASSERT_TRUE(store.save(out));
    EXPECT_EQ(out.written(), "pid=4711\r\nstarted=2024-01-02 10:00:00\r\n");
}

TEST(IniStore, SaveWritesAHeaderAtEachSectionChange) {
    IniStore store = loaded("top=0\n[b]\ny=2\n[a]\nx=1\nw=0\n");
    MemoryStream out;
    ASSERT_TRUE(store.save(out));
    EXPECT_EQ(out.written(), "top=0\r\n\r\n[a]\r\nw=0\r\nx=1\r\n\r\n[b]\r\ny=2\r\n");
    EXPECT_EQ(entriesOf(loaded(out.written())), entriesOf(store));

    IniStore sectionFirst = loaded("[a]\nx=1");
    MemoryStream first;
    ASSERT_TRUE(sectionFirst.save(first));
    EXPECT_EQ(first.written(), "[a]\r\nx=1\r\n");
}

TEST(IniStore, SaveStopsAtTheFirstFailedLine) {
    IniStore store = loaded("a=1\nb=2\n");
    MemoryStream out({}, 6);  // room for "a=1\r\n" and one byte more
    EXPECT_FALSE(store.save(out));
    EXPECT_EQ(out.written(), "a=1\r\nb");
}

}  // namespace
}  // namespace zelk
