#include "filter/url_list.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/string_stream.h"

namespace zelk {
namespace {

bool matches(const UrlList& list, const char* url) { return list.matches(Url(url)); }

TEST(UrlList, ANewListMatchesEverythingAndAClearedOneNothing) {
    UrlList list;
    EXPECT_TRUE(matches(list, "http://any.host/any/path"));
    EXPECT_EQ(list.includeText(), "*\r\n");
    list.clear();
    EXPECT_FALSE(matches(list, "http://any.host/any/path"));
    EXPECT_EQ(list.includeText(), "");
}

TEST(UrlList, ExcludesWinOverIncludes) {
    UrlList list;
    list.addExclude("  ads.example.com  ");
    EXPECT_TRUE(matches(list, "http://www.example.com/"));
    EXPECT_FALSE(matches(list, "http://ads.example.com/"));
    EXPECT_FALSE(matches(list, "http://x.ads.example.com/"));
}

TEST(UrlList, IncludesAreSplitButAnExcludeIsOneTemplate) {
    UrlList list;
    list.clear();
    list.addIncludes("a.com;b.com, c.com,,");
    EXPECT_EQ(list.includes().size(), 3u);
    EXPECT_TRUE(matches(list, "http://a.com/"));
    EXPECT_TRUE(matches(list, "http://b.com/"));
    EXPECT_TRUE(matches(list, "http://c.com/"));
    EXPECT_EQ(list.includeTextCommaSeparated(), "a.com,b.com,c.com");

    // Under "exclude" the same value is one template; read as a URL it ends at the ';',
    // so it excludes the first domain and leaves the second included.
    UrlList excluded;
    excluded.addExclude("a.com;b.com");
    EXPECT_EQ(excluded.excludes().size(), 1u);
    EXPECT_EQ(excluded.excludeText(), "a.com\r\n");
    EXPECT_FALSE(matches(excluded, "http://a.com/"));
    EXPECT_TRUE(matches(excluded, "http://b.com/"));
}

TEST(UrlList, LinesReplaceOneSideOnly) {
    UrlList list;
    list.addExclude("x.com");
    list.setIncludeLines("a.com\r\nb.com/ads\r\n");
    EXPECT_EQ(list.includeText(), "a.com\r\nb.com/ads\r\n");
    EXPECT_EQ(list.excludeText(), "x.com\r\n");
    list.setExcludeLines("");
    EXPECT_EQ(list.excludeText(), "");
    EXPECT_TRUE(matches(list, "http://b.com/ads/1.gif"));
    EXPECT_FALSE(matches(list, "http://b.com/news"));
}

TEST(UrlList, SetSingleKeepsOneIncludeOrEverything) {
    UrlList list;
    list.addExclude("x.com");
    list.setSingle("  a.com ");
    EXPECT_EQ(list.includeText(), "a.com\r\n");
    EXPECT_EQ(list.excludeText(), "");
    list.setSingle("   ");
    EXPECT_EQ(list.includeText(), "*\r\n");
}

TEST(UrlList, WritesIncludesThenExcludesUnderTheirKeys) {
    UrlList list;
    list.setIncludeLines("a.com\nb.com");
    list.addExclude("c.com/x");
    StringStream out;
    ASSERT_TRUE(list.writeTo(out, "include", "exclude"));
    EXPECT_EQ(out.text(), "include = a.com\r\ninclude = b.com\r\nexclude = c.com/x\r\n");
}

TEST(UrlList, EditingACopyLeavesTheOriginalUnchanged) {
    UrlList original;
    original.setIncludeLines("a.com");
    UrlList clone = original;
    EXPECT_TRUE(clone.sharesBodyWith(original));

    clone.addIncludes("b.com");
    EXPECT_FALSE(clone.sharesBodyWith(original));
    EXPECT_TRUE(matches(clone, "http://b.com/"));
    EXPECT_FALSE(matches(original, "http://b.com/"));

    // Every kind of change parts the copies, the ones that replace everything included.
    using Edit = void (*)(UrlList&);
    const Edit edits[] = {
        [](UrlList& l) { l.addExclude("a.com"); },
        [](UrlList& l) { l.setIncludeLines("z.com"); },
        [](UrlList& l) { l.setExcludeLines("a.com"); },
        [](UrlList& l) { l.setSingle("z.com"); },
        [](UrlList& l) { l.clear(); },
    };
    for (Edit edit : edits) {
        UrlList copy = original;
        edit(copy);
        EXPECT_FALSE(copy.sharesBodyWith(original));
        EXPECT_TRUE(matches(original, "http://a.com/"));
        EXPECT_EQ(original.includeText(), "a.com\r\n");
        EXPECT_EQ(original.excludeText(), "");
    }

    // Assigned and then released copies leave the sole holder editing in place.
    UrlList other;
    other = original;
    other = UrlList();
    original.addIncludes("c.com");
    EXPECT_TRUE(matches(original, "http://c.com/"));
}

TEST(UrlList, CopiesAreMatchedOnOtherThreadsWhileTheOriginalIsEdited) {
    UrlList edited;
    edited.setIncludeLines("stable.com");
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&, snapshot = edited] {
            while (!done) {
                UrlList mine = snapshot;
                if (!mine.matches(Url("http://www.stable.com/")) ||
                    mine.matches(Url("http://moving.com/"))) {
                    ++wrong;
                }
            }
        });
    }
    for (int round = 0; round < 2000; ++round) {
        edited.addIncludes("moving.com");
        edited.setIncludeLines("stable.com");
    }
    done = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace zelk
