#include "filter/block_cache.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "runtime/date_time.h"
#include "runtime/string_stream.h"
#include "runtime/text.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using Entry = BlockCache::Entry;
using test::LogCapture;
using test::TempDirectory;

const DateTime kMorning = parseDateTime("2024-03-05 10:00:00");

Entry blocked(const std::string& filter, bool exact = true) {
    Entry entry;
    entry.filter = filter;
    entry.exact = exact;
    return entry;
}

Entry redirected(const std::string& filter, const std::string& target) {
    Entry entry = blocked(filter);
    entry.mode.mode = BlockMode::kRedirect;
    entry.mode.target = target;
    return entry;
}

// The filter of the entry found, or "-" for none.
std::string found(const BlockCache& cache, const std::string& url, const std::string& user = {}) {
    std::optional<Entry> entry = cache.lookup(Url(url), user);
    return entry ? entry->filter : "-";
}

TEST(BlockCache, AnEntryAnswersItsUserItsHostAndPathAndThePathsBelowIt) {
    BlockCache cache(0);
    cache.store(Url("http://ads.test/ads/banner"), "", blocked("Exact"));
    cache.store(Url("http://ads.test/dir/x.gif?q=1"), "", blocked("Directory", false));
    cache.store(Url("http://ads.test/a"), "alice", blocked("Short"));
    cache.store(Url("http://ads.test/a/b"), "alice", blocked("Long"));
    cache.store(Url("http://ads.test:8080/ads/banner"), "", blocked("Port"));
    struct Row {
        std::string url;
        std::string user;
        std::string filter;
    };
    const Row rows[] = {
        {"http://ads.test/ads/banner", "", "Exact"},
        {"http://ads.test/ads/banner.gif", "", "Exact"},
        {"http://ads.test/ads/banner/x", "", "Exact"},
        {"http://ads.test/ADS/Banner?x=1", "", "Exact"},
        {"http://ads.test/ads/banner&x=1", "", "Exact"},
        {"http://ADS.test:80/ads/banner", "", "Exact"},
        {"http://ads.test/ads/banne", "", "-"},
        {"http://ads.test/ads/", "", "-"},
        {"http://ads.test/dir/y.gif", "", "Directory"},
        {"http://ads.test/dir/sub/z", "", "Directory"},
        {"http://ads.test/dir", "", "-"},
        {"http://ads.test/ads/banner", "bob", "-"},
        // A key begins a path as text does: "/a" begins "/ads".
        {"http://ads.test/ads/banner", "alice", "Short"},
        {"http://www.ads.test/ads/banner", "", "-"},
        {"http://ads.test:8080/ads/banner", "", "Port"},
        {"http://ads.test:8081/ads/banner", "", "-"},
        // The first key in order that begins the path: the shortest.
        {"http://ads.test/a/b/c", "alice", "Short"},
        {"http://ads.test/a/b", "alice", "Long"},
        {"http://ads.test/ab", "alice", "Short"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url + " for " + row.user);
        EXPECT_EQ(found(cache, row.url, row.user), row.filter);
    }
    EXPECT_EQ(cache.size(), 5u);
    EXPECT_EQ(cache.hostCount(), 3u);
}

TEST(BlockCache, LookupAgreesWithAWalkOfThePathsInKeyOrder) {
    // Paths over a small alphabet, so that many of them begin one another.
    std::mt19937 random(7);
    auto path = [&random] {
        const char letters[] = "/ab";
        std::string text = "/";
        int length = static_cast<int>(random() % 6);
        for (int i = 0; i < length; ++i) text += letters[random() % 3];
        return text;
    };
    BlockCache cache(0);
    std::map<std::string, std::string> paths;  // path key -> filter
    for (int i = 0; i < 60; ++i) {
        std::string key = path();
        std::string filter = "F" + std::to_string(i);
        cache.store(Url("http://h.test" + key), "", blocked(filter));
        paths[key] = filter;
    }
    for (int i = 0; i < 500; ++i) {
        std::string query = path();
        std::string expected = "-";
        auto exact = paths.find(query);
        if (exact != paths.end()) {
            expected = exact->second;
        } else {
            for (const auto& [key, filter] : paths) {
                if (key > query) break;
                if (query.starts_with(key)) {
                    expected = filter;
                    break;
                }
            }
        }
        SCOPED_TRACE(query);
        EXPECT_EQ(found(cache, "http://h.test" + query), expected);
    }
}

TEST(BlockCache, StoreStampsTheCacheClockAndReplacesTheEntryUnderTheSameKeys) {
    BlockCache cache(0);
    cache.tick(kMorning);
    cache.store(Url("http://ads.test/x"), "", blocked("First"));
    cache.tick(addSeconds(kMorning, 5));
    cache.store(Url("http://ads.test/x"), "", redirected("Second", "null.gif"));
    std::optional<Entry> entry = cache.lookup(Url("http://ads.test/x"), "");
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry,
              (Entry{"Second", {BlockMode::kRedirect, "null.gif"}, addSeconds(kMorning, 5), true}));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_TRUE(cache.isDirty());
}

TEST(BlockCache, RemovingAFilterDeletesItsEntriesAndTheHostsLeftEmpty) {
    BlockCache cache(0);
    cache.store(Url("http://a.test/1"), "", blocked("Ads"));
    cache.store(Url("http://a.test/2"), "", blocked("Other"));
    cache.store(Url("http://b.test/1"), "", blocked("Ads"));
    cache.store(Url("http://c.test/1"), "bob", blocked("Ads 2"));
    EXPECT_EQ(cache.removeFilter("Ads"), 2);
    EXPECT_EQ(cache.removeFilter("Ads"), 0);
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.hostCount(), 2u);
    EXPECT_EQ(found(cache, "http://a.test/2"), "Other");
    EXPECT_EQ(found(cache, "http://c.test/1", "bob"), "Ads 2");
}

TEST(BlockCache, ChangesAreSavedAfterAWaitThatGrowsWithEverySave) {
    TempDirectory dir;
    BlockCache cache(0);
    cache.open(dir.path("blockcache"));
    EXPECT_EQ(cache.fileName(), dir.path("blockcache"));
    cache.tick(kMorning);
    cache.store(Url("http://ads.test/x"), "", blocked("Ads"));
    for (int threshold = BlockCache::kFirstSaveThreshold; threshold < 8; ++threshold) {
        SCOPED_TRACE(threshold);
        for (int i = 1; i < threshold; ++i) cache.tick(kMorning);
        EXPECT_TRUE(cache.isDirty());
        EXPECT_FALSE(fileExists(dir.path("blockcache")));
        cache.tick(kMorning);
        EXPECT_FALSE(cache.isDirty());
        ASSERT_TRUE(fileExists(dir.path("blockcache")));
        EXPECT_EQ(cache.saveThreshold(), threshold + 1);
        std::filesystem::remove(dir.path("blockcache"));
        // Ticks while clean count for nothing: the wait starts with the change.
        cache.tick(kMorning);
        cache.store(Url("http://ads.test/x"), "", blocked("Ads"));
    }
}

TEST(BlockCache, FileHoldsOneRecordPerEntryInKeyOrderAndNoneOlderThanAWeek) {
    TempDirectory dir;
    BlockCache cache(0);
    cache.open(dir.path("blockcache"));
    cache.tick(addSeconds(kMorning, -BlockCache::kAgeLimitSeconds - 1));
    cache.store(Url("http://old.test/x"), "", blocked("Ads"));
    cache.tick(kMorning);
    cache.store(Url("http://b.test/x.gif"), "", redirected("Images", "null.gif"));
    cache.store(Url("http://a.test:8080/Dir/x"), "alice", blocked("Ads", false));
    cache.store(Url("http://a.test/x"), "", blocked("Ads"));
    cache.close();
    EXPECT_EQ(cache.fileName(), "");
    EXPECT_EQ(dir.read("blockcache"),
              "user = \r\nurl = a.test/x\r\ntime = 2024-03-05 10:00:00\r\nfilter = Ads\r\n"
              "action = disconnect\r\n\r\n"
              "user = \r\nurl = b.test/x.gif\r\ntime = 2024-03-05 10:00:00\r\n"
              "filter = Images\r\naction = redirect:null.gif\r\n\r\n"
              "user = alice\r\nurl = a.test:8080/dir/\r\ntime = 2024-03-05 10:00:00\r\n"
              "filter = Ads\r\naction = disconnect\r\n\r\n");
    EXPECT_EQ(cache.size(), 3u);
}

TEST(BlockCache, ExpiryWithMoreThanAThousandHostsDropsEverYoungerEntries) {
    BlockCache cache(0);
    cache.tick(kMorning);
    for (int i = 0; i <= static_cast<int>(BlockCache::kHostKeyLimit); ++i) {
        cache.store(Url("http://host" + std::to_string(i) + ".test/x"), "", blocked("Ads"));
    }
    cache.tick(addSeconds(kMorning, 35));
    cache.store(Url("http://young.test/x"), "", blocked("Ads"));
    EXPECT_EQ(cache.size(), BlockCache::kHostKeyLimit + 2);
    // Until the save is due (the threshold grows then); the expiry halves the age down to
    // 36 seconds.
    for (int i = 0; i < 10 && cache.saveThreshold() == BlockCache::kFirstSaveThreshold; ++i) {
        cache.tick(addSeconds(kMorning, 40));
    }
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(found(cache, "http://young.test/x"), "Ads");

    // With few hosts only the week counts.
    cache.store(Url("http://other.test/x"), "", blocked("Ads"));
    for (int i = 0; i < 10 && cache.saveThreshold() == BlockCache::kFirstSaveThreshold + 1; ++i) {
        cache.tick(addSeconds(kMorning, 3600));
    }
    EXPECT_EQ(cache.saveThreshold(), BlockCache::kFirstSaveThreshold + 2);
    EXPECT_EQ(cache.size(), 2u);
}

TEST(BlockCache, LoadingKeepsTheWholeRecordsAndCountsTheDamagedOnes) {
    const std::string time = "time = 2024-03-05 09:00:00\r\n";
    StringStream file("user = alice\r\nurl = A.test:8080/x\r\n" + time +
                      "filter = Ads\r\naction = redirect:null.gif\r\n\r\n"
                      // Without a time the record is as young as the load.
                      "url = b.test/dir/\nfilter = Ads\n\n"
                      "url = c.test/x\rfilter = Ads\raction = disconnect\r\r"
                      // Damaged: no url, no path, an unreadable time.
                      "filter = Ads\r\n" +
                      time + "\r\n" + "url = d.test\r\n" + time + "\r\n" +
                      "url = e.test/x\r\ntime = yesterday\r\n\r\n"
                      // Older than a week: dropped without complaint.
                      "url = f.test/x\r\ntime = 2024-02-01 09:00:00\r\n\r\n"
                      // Lines of other keys, without '=' and empty records are ignored.
                      "colour = blue\r\nnonsense\r\n\r\n\r\n"
                      // Cut off by the end of the file.
                      "url = g.test/x\r\n" +
                      time);
    BlockCache cache(0);
    int damaged = 0;
    EXPECT_TRUE(cache.load(file, kMorning, &damaged));
    EXPECT_EQ(damaged, 5);
    EXPECT_EQ(cache.size(), 3u);
    std::optional<Entry> entry = cache.lookup(Url("http://a.test:8080/x/y"), "alice");
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (Entry{"Ads",
                             {BlockMode::kRedirect, "null.gif"},
                             parseDateTime("2024-03-05 09:00:00"),
                             true}));
    EXPECT_EQ(cache.lookup(Url("http://b.test/dir/page"), "")->time, kMorning);
    EXPECT_EQ(found(cache, "http://c.test/x"), "Ads");
    EXPECT_FALSE(cache.isDirty());
}

TEST(BlockCache, OpeningADamagedFileLogsWhatWasDroppedAndAMissingOneGivesAnEmptyCache) {
    TempDirectory dir;
    dir.write("blockcache", "url = a.test/x\r\nfilter = Ads\r\n\r\nurl = b.t\x01\xff");
    LogCapture capture;
    BlockCache cache(0);
    cache.store(Url("http://before.test/x"), "", blocked("Ads"));
    cache.open(dir.path("blockcache"));
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(found(cache, "http://a.test/x"), "Ads");
    EXPECT_EQ(capture.messages(LogLevel::Warning),
              std::vector<std::string>{"Dropped damaged records of dynamic block list " +
                                       dir.path("blockcache") + ": 1"});

    cache.open(dir.path("missing"));
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(capture.messages(LogLevel::Error), std::vector<std::string>{});
}

TEST(BlockCache, DecisionsSurviveClosingAndOpeningAgain) {
    TempDirectory dir;
    {
        BlockCache cache(0);
        cache.open(dir.path("blockcache"));
        cache.store(Url("http://ads.test/x"), "a;b", redirected("Ads", "http://x.test/?a=b"));
        cache.store(Url("http://ads.test/y"), "", blocked("Ads"));
        cache.close();
    }
    BlockCache cache(0);
    cache.open(dir.path("blockcache"));
    EXPECT_EQ(cache.size(), 2u);
    std::optional<Entry> entry = cache.lookup(Url("http://ads.test/x"), "a;b");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mode, (BlockMode{BlockMode::kRedirect, "http://x.test/?a=b"}));
    EXPECT_EQ(found(cache, "http://ads.test/y"), "Ads");
    // Closing a cache that did not change leaves the file alone.
    std::filesystem::remove(dir.path("blockcache"));
    cache.close();
    EXPECT_FALSE(fileExists(dir.path("blockcache")));
}

TEST(BlockCache, AFailedSaveIsLoggedAndTheEntriesStay) {
    TempDirectory dir;
    const std::string path = dir.path("missing/blockcache");
    LogCapture capture;
    BlockCache cache(0);
    cache.open(path);
    cache.store(Url("http://ads.test/x"), "", blocked("Ads"));
    cache.close();
    EXPECT_EQ(capture.messages(LogLevel::Error),
              std::vector<std::string>{"Error saving dynamic block list to " + path});
    EXPECT_EQ(cache.size(), 1u);
}

TEST(BlockCache, ClearingForgetsEveryEntryButNotThatASaveIsDue) {
    BlockCache cache(0);
    cache.store(Url("http://ads.test/x"), "", blocked("Ads"));
    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(found(cache, "http://ads.test/x"), "-");
    EXPECT_TRUE(cache.isDirty());
}

}  // namespace
}  // namespace zelk
