#include "filter/block_list_subscriptions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "http/url.h"
#include "runtime/log.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using Clock = BlockListSubscription::Clock;

// Answers with body, or fails with reason when body is empty and reason is set.
class FakeFetcher : public BlockListFetcher {
public:
    bool fetch(const std::string& url, std::string& out, std::string& why) override {
        ++calls;
        lastUrl = url;
        if (!reason.empty()) {
            why = reason;
            return false;
        }
        out = body;
        return true;
    }

    std::string body;
    std::string reason;
    int calls = 0;
    std::string lastUrl;
};

bool blocks(const BlockListSubscription& subscription, const char* url) {
    return subscription.rules()->rules.blocks(Url(url));
}

class Subscriptions : public ::testing::Test {
protected:
    Subscriptions() { registry_.start(directory_.root(), fetcher_, false); }

    test::TempDirectory directory_;
    std::shared_ptr<FakeFetcher> fetcher_ = std::make_shared<FakeFetcher>();
    BlockListSubscriptions registry_;
};

TEST_F(Subscriptions, AreFetchedAtStartSavedAndFetchedAgainWhenDue) {
    auto subscription = registry_.subscribe("Ads", "http://lists.test/ads.txt", 0.5);
    EXPECT_EQ(registry_.subscribe("Ads", "http://lists.test/ads.txt", 0.5), subscription);
    EXPECT_TRUE(subscription->rules()->rules.empty());

    fetcher_->body = "[Adblock Plus 2.0]\n||one.test^\n##.skipped\n";
    Clock::time_point start = Clock::now();
    EXPECT_EQ(registry_.refreshDue(start), 1);
    EXPECT_EQ(fetcher_->lastUrl, "http://lists.test/ads.txt");
    EXPECT_TRUE(blocks(*subscription, "http://one.test/"));
    EXPECT_EQ(subscription->rules()->rules.taken, 1u);
    EXPECT_EQ(subscription->rules()->rules.skipped, 1u);
    EXPECT_FALSE(subscription->status().lastFetched.isEmpty());
    EXPECT_EQ(
        directory_.read(std::filesystem::path(registry_.savedCopyPath("Ads")).filename().string()),
        fetcher_->body);

    // Not again before half a day has passed, then with the new list.
    fetcher_->body = "||two.test^\n";
    EXPECT_EQ(registry_.refreshDue(start + std::chrono::hours(11)), 0);
    EXPECT_EQ(registry_.refreshDue(start + std::chrono::hours(13)), 1);
    EXPECT_FALSE(blocks(*subscription, "http://one.test/"));
    EXPECT_TRUE(blocks(*subscription, "http://two.test/"));

    // A shorter interval counts from the last fetch.
    subscription->setRefreshDays(0.25);
    EXPECT_EQ(registry_.refreshDue(start + std::chrono::hours(20)), 1);
}

TEST_F(Subscriptions, AFailedOrEmptyFetchKeepsTheRulesAndTheSavedCopy) {
    auto subscription = registry_.subscribe("Ads", "http://lists.test/ads.txt", 4);
    fetcher_->body = "||one.test^\n";
    Clock::time_point start = Clock::now();
    ASSERT_EQ(registry_.refreshDue(start), 1);
    std::string saved = registry_.savedCopyPath("Ads");
    std::string savedName = std::filesystem::path(saved).filename().string();

    test::LogCapture capture;
    fetcher_->reason = "the server answered 503";
    // A failure is tried again within the hour, not after four days.
    EXPECT_EQ(registry_.refreshDue(start + std::chrono::hours(97)), 1);
    EXPECT_TRUE(blocks(*subscription, "http://one.test/"));
    EXPECT_EQ(subscription->status().lastError, "the server answered 503");
    EXPECT_TRUE(capture.contains(LogLevel::Warning,
                                 "Block list of Ads cannot be fetched from "
                                 "http://lists.test/ads.txt: the server answered 503; keeping "
                                 "the rules in use"));
    EXPECT_EQ(registry_.refreshDue(start + std::chrono::hours(97) + std::chrono::minutes(59)), 0);

    fetcher_->reason.clear();
    for (const char* empty : {"", "<html>Not here</html>\n", "! comments only\n"}) {
        SCOPED_TRACE(empty);
        fetcher_->body = empty;
        EXPECT_EQ(registry_.refreshDue(start + std::chrono::hours(200)), 1);
        EXPECT_TRUE(blocks(*subscription, "http://one.test/"));
        EXPECT_EQ(directory_.read(savedName), "||one.test^\n");
        start += std::chrono::hours(200);
    }
}

TEST_F(Subscriptions, ASavedCopyIsUsedAtTheNextStartBeforeAnyFetch) {
    {
        auto subscription = registry_.subscribe("Ads", "http://lists.test/ads.txt", 4);
        fetcher_->body = "||one.test^\n";
        ASSERT_EQ(registry_.refreshDue(Clock::now()), 1);
    }
    BlockListSubscriptions restarted;
    auto fetcher = std::make_shared<FakeFetcher>();
    fetcher->reason = "connection refused";
    restarted.start(directory_.root(), fetcher, false);
    auto subscription = restarted.subscribe("Ads", "http://lists.test/ads.txt", 4);
    EXPECT_TRUE(blocks(*subscription, "http://one.test/"));
    EXPECT_NE(subscription->rules()->source.find("saved copy"), std::string::npos);
    EXPECT_EQ(restarted.refreshDue(Clock::now()), 1);  // fetched at start all the same
    EXPECT_TRUE(blocks(*subscription, "http://one.test/"));
}

TEST_F(Subscriptions, SavedCopiesAreFilesOfTheirOwnInTheDataDirectory) {
    std::string a = registry_.savedCopyPath("../../etc/passwd");
    std::string b = registry_.savedCopyPath("__/__/etc/passwd");
    EXPECT_NE(a, b);
    for (const std::string& path : {a, b}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(std::filesystem::path(path).parent_path(),
                  std::filesystem::path(directory_.root()));
        EXPECT_EQ(path.find("..", directory_.root().size()), std::string::npos);
    }
}

// What the end-to-end test of refreshing relies on: a refresh setting of seconds, set after
// the address, as a record gives it.
TEST(SubscriptionRefresh, AFractionOfADayCountsAfterTheAddress) {
    test::TempDirectory directory;
    auto fetcher = std::make_shared<FakeFetcher>();
    BlockListSubscriptions registry;
    registry.start(directory.root(), fetcher, false);
    auto s = registry.subscribe("Ads", "http://x/", 4);
    s->setRefreshDays(0.00002);
    fetcher->body = "||a.test^\n";
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(registry.refreshDue(t), 1);
    EXPECT_EQ(registry.refreshDue(t + std::chrono::seconds(2)), 1);
}
}  // namespace
}  // namespace zelk
