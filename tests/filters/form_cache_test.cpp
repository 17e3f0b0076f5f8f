#include "filters/form_cache.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/string_stream.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

const Url kLogin("http://www.example.com/login?next=/home");

TEST(FormCache, LearnsOnlyFieldsThatThePageShowedAndAnswersWithKnownValues) {
    FormCache cache;
    // Nothing registered: nothing learned.
    cache.learnValue("alice", kLogin, "login", "alice");
    EXPECT_FALSE(cache.isModified());
    EXPECT_FALSE(cache.lookupValue("alice", kLogin, "login"));

    cache.registerField("alice", kLogin, "login");
    EXPECT_FALSE(cache.isModified());
    EXPECT_FALSE(cache.lookupValue("alice", kLogin, "login"));  // empty so far
    cache.learnValue("alice", Url("https://www.example.com:8443/login"), "login", "al");
    EXPECT_TRUE(cache.isModified());
    // The page is the host and path: scheme, port and query do not count.
    EXPECT_EQ(cache.lookupValue("alice", kLogin, "login"), "al");
    EXPECT_FALSE(cache.lookupValue("bob", kLogin, "login"));
    EXPECT_FALSE(cache.lookupValue("alice", kLogin, "Login"));  // exact names
    EXPECT_FALSE(cache.lookupValue("alice", Url("http://www.example.com/other"), "login"));
    cache.learnValue("alice", kLogin, "password", "secret");  // never shown
    EXPECT_FALSE(cache.lookupValue("alice", kLogin, "password"));
    EXPECT_EQ(FormCache::pageKey(kLogin), "www.example.com/login");
}

TEST(FormCache, TheFileKeepsValuesOf62DaysAndNothingEmpty) {
    const DateTime now{2024, 3, 5, 10, 0, 0};
    StringStream in(
        "user = alice\r\npage = www.example.com/login\r\ntime = 2024-03-01 12:00:00\r\n"
        "what = login:alice\r\nwhat = city:\r\nwhat = nocolon\r\nwhat =  code : 12 \r\n"
        "page = old.example.com/form\r\ntime = 2024-01-02 09:00:00\r\nwhat = x:63 days\r\n"
        "page = edge.example.com/form\r\ntime = 2024-01-03 10:00:00\r\nwhat = x:62 days\r\n"
        "page = future.example.com/form\r\ntime = 2024-03-06 10:00:00\r\nwhat = x:later\r\n"
        "user = \r\npage = shop.test/order\r\nwhat = name:Bob\r\n"
        "user = carol\r\nwhat = f:no page\r\n");
    FormCache cache;
    cache.loadFrom(in, now);
    EXPECT_FALSE(cache.isModified());
    EXPECT_EQ(cache.lookupValue("alice", Url("http://www.example.com/login"), "login"), "alice");
    EXPECT_EQ(cache.lookupValue("alice", Url("http://www.example.com/login"), "code"), " 12");
    EXPECT_FALSE(cache.lookupValue("alice", Url("http://old.example.com/form"), "x"));
    EXPECT_EQ(cache.lookupValue("alice", Url("http://edge.example.com/form"), "x"), "62 days");
    EXPECT_FALSE(cache.lookupValue("alice", Url("http://future.example.com/form"), "x"));
    // Without proxy users everyone is the empty user, whose values are kept too.
    EXPECT_EQ(cache.lookupValue("", Url("http://shop.test/order"), "name"), "Bob");

    StringStream out;
    ASSERT_TRUE(cache.writeTo(out, now));
    EXPECT_EQ(out.text(),
              "user = \r\npage = shop.test/order\r\ntime = 2024-03-05 10:00:00\r\n"
              "what = name:Bob\r\n"
              "user = alice\r\npage = edge.example.com/form\r\ntime = 2024-01-03 10:00:00\r\n"
              "what = x:62 days\r\npage = www.example.com/login\r\n"
              "time = 2024-03-01 12:00:00\r\nwhat = code: 12\r\nwhat = login:alice\r\n");
    // A day later the edge page is gone.
    StringStream later;
    ASSERT_TRUE(cache.writeTo(later, DateTime{2024, 3, 6, 10, 0, 0}));
    EXPECT_EQ(later.text().find("edge"), std::string::npos) << later.text();
}

TEST(FormCache, ALearnedLineBreakCannotAddLinesToTheFile) {
    FormCache cache;
    cache.registerField("", kLogin, "login");
    cache.learnValue("", kLogin, "login", "x\r\nuser = mallory\r\nwhat = a:b");
    StringStream out;
    ASSERT_TRUE(cache.writeTo(out, now()));
    FormCache again;
    StringStream in(out.text());
    again.loadFrom(in, now());
    EXPECT_EQ(again.lookupValue("", kLogin, "login"), "x  user = mallory  what = a:b");
    EXPECT_FALSE(again.lookupValue("mallory", kLogin, "a"));
}

TEST(FormCache, SavesAtStopAndReadsBackWhenStartedAgain) {
    test::TempDirectory dir;
    const std::string path = dir.path("formcache");
    FormCache& cache = FormCache::instance();
    cache.setCacheFile(path);
    cache.registerField("alice", kLogin, "login");
    cache.learnValue("alice", kLogin, "login", "alice");
    cache.setCacheFile({});
    std::string text = dir.read("formcache");
    EXPECT_NE(text.find("what = login:alice\r\n"), std::string::npos) << text;
    // Stopped: the cache is empty and learns into memory only.
    EXPECT_FALSE(cache.lookupValue("alice", kLogin, "login"));
    // Started again on the file: the value is back.
    cache.setCacheFile(path);
    EXPECT_EQ(cache.lookupValue("alice", kLogin, "login"), "alice");
    cache.setCacheFile({});
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"formcache"}));
}

}  // namespace
}  // namespace zelk
