#include "access/login_cache.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

// A cache with a clock the test moves and a time-out of 30 seconds.
struct ClockedCache {
    std::uint64_t now = 1000;
    LoginCache cache{[this] { return now; }};
    ClockedCache() { cache.setTimeout(30); }
};

TEST(LoginCache, ALoginStaysValidWhileItIsUsedWithinTheTimeout) {
    ClockedCache c;
    c.cache.add("alice", "10.0.0.5");
    c.now += 29'999;
    EXPECT_TRUE(c.cache.isValid("alice"));
    c.now += 29'999;  // refreshed by the last use
    EXPECT_TRUE(c.cache.isValid("alice"));
    c.now += 30'000;
    EXPECT_FALSE(c.cache.isValid("alice"));
    EXPECT_EQ(c.cache.size(), 0u);  // the expired login is gone
    EXPECT_FALSE(c.cache.isValid("bob"));
}

TEST(LoginCache, FindsTheOneLiveUserOfAnAddress) {
    ClockedCache c;
    c.cache.add("alice", "10.0.0.5");
    c.cache.add("bob", "10.0.0.6");
    EXPECT_EQ(c.cache.findByAddress("10.0.0.5"), "alice");
    EXPECT_EQ(c.cache.findByAddress("10.0.0.7"), std::nullopt);
    EXPECT_EQ(c.cache.findByAddress(""), std::nullopt);

    c.cache.add("carol", "10.0.0.6");
    EXPECT_EQ(c.cache.findByAddress("10.0.0.6"), std::nullopt);  // two users there

    c.now += 20'000;
    c.cache.add("carol", "10.0.0.7");
    c.now += 15'000;
    EXPECT_EQ(c.cache.findByAddress("10.0.0.5"), std::nullopt);  // expired, removed
    EXPECT_EQ(c.cache.findByAddress("10.0.0.6"), std::nullopt);
    EXPECT_EQ(c.cache.size(), 1u);
    EXPECT_EQ(c.cache.findByAddress("10.0.0.7"), "carol");
}

TEST(LoginCache, RemoveClearAndANewTimeout) {
    ClockedCache c;
    c.cache.add("alice", "10.0.0.5");
    c.cache.add("bob", "10.0.0.6");
    c.cache.remove("alice");
    EXPECT_FALSE(c.cache.isValid("alice"));
    c.cache.setTimeout(60);
    c.now += 45'000;
    EXPECT_TRUE(c.cache.isValid("bob"));
    c.cache.clear();
    EXPECT_EQ(c.cache.size(), 0u);
}

TEST(LoginCache, EveryEightHundredAdditionsDropAllExpiredLogins) {
    ClockedCache c;
    c.cache.add("old", "10.0.0.1");
    c.now += 60'000;
    for (int i = 1; i < LoginCache::kPurgeInterval - 1; ++i) {
        c.cache.add("user" + std::to_string(i), "10.0.1.1");
    }
    EXPECT_EQ(c.cache.size(), std::size_t(LoginCache::kPurgeInterval - 1));
    c.cache.add("last", "10.0.1.1");
    EXPECT_EQ(c.cache.size(), std::size_t(LoginCache::kPurgeInterval - 1));
}

}  // namespace
}  // namespace zelk
