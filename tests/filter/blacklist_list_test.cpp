// The Blacklist with a block list in the Adblock syntax: the settings, how the list's rules
// join the filter's own templates, and what happens when the list cannot be used.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "filter/blacklist.h"
#include "runtime/log.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::FakeFilterContext;

std::string settingsText(const Filter& filter) {
    StringStream out;
    EXPECT_TRUE(filter.writeSettings(out));
    return out.text();
}

bool blocks(const Filter& filter, const char* url) {
    FakeFilterContext context(url);
    return filter.createHttpAction(context) != nullptr;
}

class BlacklistList : public ::testing::Test {
protected:
    // A filter as the filters file gives it: reset, then the record's lines.
    void read(std::initializer_list<std::pair<const char*, std::string>> settings) {
        filter_.reset();
        for (const auto& [key, value] : settings) ASSERT_TRUE(filter_.readSetting(key, value));
    }

    test::TempDirectory directory_;
    Blacklist filter_;
};

TEST_F(BlacklistList, TheListsRulesJoinTheFiltersOwnTemplates) {
    directory_.write("ads.txt",
                     "[Adblock Plus 2.0]\n! a comment\n||ads.example^\n"
                     "@@||ads.example/free/\nexample.com##.banner\n");
    read({{"name", "Ads"},
          {"enabled", "true"},
          {"include", "own.example"},
          {"exclude", "ads.example/mine/"},
          {"list_file", directory_.path("ads.txt")}});
    EXPECT_TRUE(blocks(filter_, "http://ads.example/x"));
    EXPECT_TRUE(blocks(filter_, "http://cdn.ads.example/x"));
    EXPECT_TRUE(blocks(filter_, "http://own.example/x"));
    EXPECT_FALSE(blocks(filter_, "http://ads.example/free/x"));  // the list's exception
    EXPECT_FALSE(blocks(filter_, "http://ads.example/mine/x"));  // the filter's own
    EXPECT_FALSE(blocks(filter_, "http://other.example/"));

    ASSERT_NE(filter_.list(), nullptr);
    EXPECT_EQ(filter_.list()->rules.taken, 2u);
    EXPECT_EQ(filter_.list()->rules.skipped, 1u);
    // A clone shares the rules rather than copying them.
    std::unique_ptr<Filter> copy = filter_.clone();
    EXPECT_EQ(static_cast<Blacklist&>(*copy).list(), filter_.list());
    EXPECT_TRUE(blocks(*copy, "http://ads.example/x"));

    // The rules are not written into the record; the setting is.
    std::string saved = settingsText(filter_);
    EXPECT_NE(saved.find("list_file = " + directory_.path("ads.txt") + "\r\n"), std::string::npos);
    EXPECT_EQ(saved.find("ads.example^"), std::string::npos);

    std::string form = filter_.writeEditorForm();
    EXPECT_NE(form.find("name=\"list_file\""), std::string::npos);
    EXPECT_NE(form.find(directory_.path("ads.txt")), std::string::npos);
    EXPECT_NE(form.find("2 rules taken, 1 skipped"), std::string::npos);
}

TEST_F(BlacklistList, ABlacklistWithoutAListSavesAndShowsAsBefore) {
    read({{"name", "Plain"}, {"include", "ads.example"}});
    EXPECT_EQ(settingsText(filter_),
              "name = Plain\r\nenabled = false\r\nlogging = false\r\ntime = \r\nuser = \r\n"
              "include = ads.example\r\naction = disconnect\r\n");
    EXPECT_EQ(filter_.writeEditorForm().find("list_"), std::string::npos);
}

TEST_F(BlacklistList, SubscriptionSettingsReadAndWriteBack) {
    read({{"name", "Sub"}, {"list_url", "http://lists.example/easy.txt"}, {"list_refresh", "0.5"}});
    EXPECT_EQ(filter_.listUrl(), "http://lists.example/easy.txt");
    EXPECT_DOUBLE_EQ(filter_.listRefreshDays(), 0.5);
    EXPECT_NE(settingsText(filter_).find("list_url = http://lists.example/easy.txt\r\n"
                                         "list_refresh = 0.5\r\n"),
              std::string::npos);
    EXPECT_NE(filter_.writeEditorForm().find(
                  "Subscription http://lists.example/easy.txt: last fetched never since start"),
              std::string::npos);
    ASSERT_NE(filter_.subscription(), nullptr);
    EXPECT_EQ(filter_.subscription()->url(), "http://lists.example/easy.txt");

    for (const char* bad : {"", "0", "-1", "four", "1e999", "2days"}) {
        SCOPED_TRACE(bad);
        read({{"name", "Sub"},
              {"list_url", "http://lists.example/easy.txt"},
              {"list_refresh", bad}});
        EXPECT_DOUBLE_EQ(filter_.listRefreshDays(), Blacklist::kDefaultRefreshDays);
    }
}

TEST_F(BlacklistList, AnUnreadableOrEmptyListNeverEmptiesAWorkingBlacklist) {
    directory_.write("ads.txt", "||ads.example^\n");
    read({{"name", "Ads"}, {"list_file", directory_.path("ads.txt")}});
    ASSERT_TRUE(blocks(filter_, "http://ads.example/"));

    test::LogCapture capture;
    for (std::string replacement : {"", "! nothing but comments\n", "##.only-hiding\n"}) {
        SCOPED_TRACE(replacement);
        directory_.write("ads.txt", replacement);
        read({{"name", "Ads"}, {"list_file", directory_.path("ads.txt")}});
        EXPECT_TRUE(blocks(filter_, "http://ads.example/"));
    }
    std::filesystem::remove(directory_.path("ads.txt"));
    read({{"name", "Ads"}, {"list_file", directory_.path("ads.txt")}});
    EXPECT_TRUE(blocks(filter_, "http://ads.example/"));
    EXPECT_TRUE(capture.contains(
        LogLevel::Warning, "Block list of Ads cannot be read from " + directory_.path("ads.txt")));

    // Without the setting the old rules are not used.
    read({{"name", "Ads"}});
    EXPECT_FALSE(blocks(filter_, "http://ads.example/"));
}

TEST_F(BlacklistList, EachLoadLogsItsCountsOnce) {
    directory_.write("ads.txt", "||a.example^\n||b.example^\n/x/*$third-party\n");
    test::LogCapture capture;
    read({{"name", "Ads"}, {"list_file", directory_.path("ads.txt")}});
    EXPECT_EQ(capture.messages(LogLevel::Info),
              std::vector<std::string>{"Block list of Ads read from " + directory_.path("ads.txt") +
                                       ": 2 rules taken, 1 skipped"});
}

}  // namespace
}  // namespace zelk
