#include "filters/request_header_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "filter/block_cache.h"
#include "filter_test_helpers.h"
#include "forms/form_controls.h"
#include "runtime/action_log.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::FakeFilterContext;

TEST(HeaderRule, ParsesNameActionAndValueAndWritesThemBack) {
    struct Row {
        std::string text;
        bool parsed;
        HeaderRule rule;
        std::string written;
    };
    const Row rows[] = {
        {" Referer : Random ", true, {"Referer", HeaderRule::kRandom, ""}, "Referer:random"},
        {"X-Forwarded-For:remove",
         true,
         {"X-Forwarded-For", HeaderRule::kDelete, ""},
         "X-Forwarded-For:delete"},
        {"Via: replace : a:b ", true, {"Via", HeaderRule::kReplace, "a:b"}, "Via:replace:a:b"},
        {"Accept:randomize", true, {"Accept", HeaderRule::kRandom, ""}, "Accept:random"},
        {"Accept:allow", true, {"Accept", HeaderRule::kLeave, ""}, "Accept:leave"},
        {"Accept:whatever:x", true, {"Accept", HeaderRule::kLeave, "x"}, "Accept:leave:x"},
        {"no colon here", false, {}, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        std::optional<HeaderRule> rule = HeaderRule::parse(row.text);
        ASSERT_EQ(rule.has_value(), row.parsed);
        if (!rule) continue;
        EXPECT_EQ(*rule, row.rule);
        EXPECT_EQ(rule->toText(), row.written);
    }
    // The part after the name is cut at 999 characters before it is split.
    std::optional<HeaderRule> longRule = HeaderRule::parse("X:replace:" + std::string(2000, 'v'));
    ASSERT_TRUE(longRule);
    EXPECT_EQ(longRule->value.size(), 999u - 8u);
}

TEST(RequestHeaderFilter, KeepsOnlyRulesThatChangeSomethingAndWritesThemAfterTheCommonKeys) {
    RequestHeaderFilter filter;
    test::loadSettings(filter,
                       "name = Heads\nenabled = true\ninclude = *\n"
                       "header = User-Agent:random\n"
                       "header = Accept:leave\n"
                       "header = :delete\n"
                       "colour = blue\n");
    // As the editor form sends it.
    EXPECT_TRUE(
        filter.readSetting("header_list", "Cookie:delete\r\nVia:replace:x\nDNT:allow\r\n\r\nbad"));
    EXPECT_EQ(test::settingsText(filter),
              "name = Heads\r\nenabled = true\r\nlogging = false\r\ntime = \r\nuser = \r\n"
              "include = *\r\nheader = User-Agent:random\r\nheader = Cookie:delete\r\n"
              "header = Via:replace:x\r\n");
    EXPECT_FALSE(filter.readSetting("colour", "blue"));

    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_EQ(copy->typeName(), "Request Header Filter");
    EXPECT_EQ(test::settingsText(*copy), test::settingsText(filter));
    EXPECT_EQ(filter.writeEditorForm(),
              filter.Filter::writeEditorForm() +
                  textArea("Header filters", "header_list",
                           "User-Agent:random\r\nCookie:delete\r\nVia:replace:x\r\n", 0, 60) +
                  "<br>\r\n");
    filter.reset();
    EXPECT_TRUE(filter.rules().empty());
    EXPECT_EQ(static_cast<RequestHeaderFilter&>(*copy).rules().size(), 3u);
}

class HeaderRuleActionTest : public ::testing::Test {
protected:
    HeaderRuleActionTest() {
        EXPECT_TRUE(ActionLog::instance().open(dir_.path("crunch.log")));
        BlockCache::instance().clear();
    }
    ~HeaderRuleActionTest() override { ActionLog::instance().close(); }

    // Runs a filter with these rules (one per line) over the request for url.
    HttpRequest run(const std::string& rules, const std::string& url, HttpRequest request) {
        RequestHeaderFilter filter;
        test::loadSettings(filter, "name = Heads\nenabled = true\nlogging = true\ninclude = *\n");
        filter.readSetting("header_list", rules);
        context_.url = Url(url);
        std::unique_ptr<HttpAction> action = filter.createHttpAction(context_);
        EXPECT_NE(action, nullptr);
        if (action) {
            action->onRequest(request);
            EXPECT_EQ(action->actionCode(), 0);
        }
        return request;
    }
    std::string crunchLog() {
        ActionLog::instance().close();
        std::string text = dir_.read("crunch.log");
        EXPECT_TRUE(ActionLog::instance().open(dir_.path("crunch.log")));
        return text;
    }

    test::TempDirectory dir_;
    FakeFilterContext context_;
};

HttpRequest requestWith(std::initializer_list<std::pair<std::string, std::string>> headers) {
    HttpRequest request;
    for (const auto& [name, value] : headers) request.set(name, value);
    return request;
}

TEST_F(HeaderRuleActionTest, DeleteRemovesTheHeaderAndMarksForwardedForAsChanged) {
    HttpRequest out = run("x-forwarded-for:delete\r\nCookie:delete", "http://www.example.com/page",
                          requestWith({{"X-Forwarded-For", "10.1.2.3"}, {"Accept", "*/*"}}));
    EXPECT_FALSE(out.has("X-Forwarded-For"));
    EXPECT_EQ(out.get("X-Forwarded-For-Changed"), "true");
    EXPECT_EQ(out.get("Accept"), "*/*");
    std::string log = crunchLog();
    EXPECT_NE(log.find(test::recordField("deleted header", "x-forwarded-for")), std::string::npos)
        << log;
    // A header that was not there is not recorded as deleted.
    EXPECT_EQ(log.find("Cookie"), std::string::npos) << log;

    // Without the header, the marker still keeps the handler from adding one.
    out = run("X-Forwarded-For:delete", "http://www.example.com/", HttpRequest());
    EXPECT_EQ(out.get("X-Forwarded-For-Changed"), "true");
}

TEST_F(HeaderRuleActionTest, ReplaceSetsTheValueAndRecordsWhetherItWasAddedOrChanged) {
    HttpRequest out = run("Via:replace:gateway\r\nAccept:replace:text/html",
                          "http://www.example.com/", requestWith({{"Accept", "*/*"}}));
    EXPECT_EQ(out.get("Via"), "gateway");
    EXPECT_EQ(out.get("Accept"), "text/html");
    EXPECT_FALSE(out.has("X-Forwarded-For-Changed"));
    std::string log = crunchLog();
    EXPECT_NE(
        log.find(test::recordField("added header", "Via") + test::recordField("value", "gateway")),
        std::string::npos)
        << log;
    EXPECT_NE(log.find(test::recordField("changed header", "Accept") +
                       test::recordField("value", "text/html")),
              std::string::npos)
        << log;
}

TEST_F(HeaderRuleActionTest, AForwardedForSetOnTheIntranetLeavesTheHandlerToAppendTheClient) {
    struct Row {
        std::string url;
        bool marked;
    };
    for (const Row& row : {Row{"http://intranet/", false}, Row{"http://intranet.example/", true},
                           Row{"http://www.example.com/", true}}) {
        SCOPED_TRACE(row.url);
        HttpRequest out = run("X-Forwarded-For:replace:1.2.3.4", row.url, HttpRequest());
        EXPECT_EQ(out.get("X-Forwarded-For"), "1.2.3.4");
        EXPECT_EQ(out.has("X-Forwarded-For-Changed"), row.marked);
    }
}

TEST_F(HeaderRuleActionTest, RandomValuesByHeaderName) {
    HttpRequest out = run("X-Forwarded-For:random\r\nUser-Agent:random\r\nX-Token:random",
                          "http://www.example.com/", HttpRequest());
    // No User-Agent, none made up; the others are set whether they were there or not.
    EXPECT_FALSE(out.has("User-Agent"));
    int numbers[4];
    char end;
    EXPECT_EQ(std::sscanf(out.get("X-Forwarded-For").c_str(), "%d.%d.%d.%d%c", &numbers[0],
                          &numbers[1], &numbers[2], &numbers[3], &end),
              4)
        << out.get("X-Forwarded-For");
    EXPECT_EQ(out.get("X-Forwarded-For-Changed"), "true");
    std::string word = out.get("X-Token");
    EXPECT_GE(word.size(), 3u);
    EXPECT_LE(word.size(), 16u);
    for (std::size_t i = 0; i < word.size(); ++i) {
        EXPECT_TRUE(word[i] >= 'a' && word[i] <= 'z') << word;
        if (i > 0) {
            EXPECT_NE(word[i], word[i - 1]) << word;
        }
    }

    out = run("User-Agent:random", "http://www.example.com/",
              requestWith({{"User-Agent", "Mozilla/5.0"}}));
    EXPECT_NE(out.get("User-Agent"), "Mozilla/5.0");
    EXPECT_NE(out.get("User-Agent").find('/'), std::string::npos);
}

TEST_F(HeaderRuleActionTest, ARefererIntoTheSameSiteIsKeptAndOneFromElsewhereIsReplaced) {
    struct Row {
        std::string referer;
        bool kept;
    };
    const Row rows[] = {
        {"http://images.example.com/a/b.html", true},
        {"http://WWW.EXAMPLE.COM/", true},
        {"www.example.com/x", true},  // host-first
        {"http://www.other.org/", false},
        {"http://example.com.evil.test/", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.referer);
        HttpRequest out = run("Referer:random", "http://www.example.com/page",
                              requestWith({{"Referer", row.referer}}));
        if (row.kept) {
            EXPECT_EQ(out.get("Referer"), row.referer);
        } else {
            EXPECT_NE(out.get("Referer"), row.referer);
            EXPECT_TRUE(out.get("Referer").starts_with("http://")) << out.get("Referer");
        }
    }
    // A random Referer is not made up for a request without one.
    EXPECT_FALSE(run("Referer:random", "http://www.example.com/", HttpRequest()).has("Referer"));
}

TEST(RequestHeaderFilter, TheRandomForwardedForStaysForAWhileAndThenChanges) {
    std::string first = cachedRandomAddress();
    std::set<std::string> seen{first};
    for (int i = 0; i < 3 * 256; ++i) seen.insert(cachedRandomAddress());
    // Every value is used 256 times in a row: 769 uses give at most four values.
    EXPECT_GE(seen.size(), 2u);
    EXPECT_LE(seen.size(), 4u);
}

// The generator with a fixed clock: the same values every time, of the promised shapes.
TEST(HeaderRandom, MakesValuesOfTheirShapesFromTheClockSeed) {
    HeaderRandom a([] { return 12345u; });
    HeaderRandom b([] { return 12345u; });
    EXPECT_EQ(a.draw(), 12345u);  // the first draw reseeds
    EXPECT_EQ(a.draw(), 12345u * 7u + 5u);
    b.draw();
    b.draw();
    EXPECT_EQ(a.siteAddress(), b.siteAddress());

    for (std::uint32_t seed : {1u, 7u, 99u, 123456789u, 0xffffffffu}) {
        SCOPED_TRACE(seed);
        HeaderRandom random([seed] { return seed; });
        for (int i = 0; i < 50; ++i) {
            std::string site = random.siteAddress();
            EXPECT_TRUE(site.starts_with("http://")) << site;
            std::string token = random.productToken();
            std::size_t slash = token.find('/');
            ASSERT_NE(slash, std::string::npos) << token;
            EXPECT_TRUE(token[0] >= 'A' && token[0] <= 'Y') << token;
            EXPECT_GE(slash, 3u);
            EXPECT_LE(slash, 8u);
            EXPECT_EQ(token.size(), slash + 4) << token;
            EXPECT_TRUE(token[slash + 1] >= '1' && token[slash + 1] <= '4') << token;
            EXPECT_TRUE(token[slash + 3] >= '1' && token[slash + 3] <= '8') << token;
            std::string word = random.word(5, 8);
            EXPECT_GE(word.size(), 5u);
            EXPECT_LE(word.size(), 8u);
        }
    }
}

}  // namespace
}  // namespace zelk
