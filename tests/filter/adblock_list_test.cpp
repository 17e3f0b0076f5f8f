#include "filter/adblock_list.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "http/url.h"

namespace zelk {
namespace {

bool blocks(const BlockListRules& rules, std::string_view url) {
    return rules.blocks(Url{std::string(url)});
}

struct Case {
    const char* rule;
    const char* url;
    bool blocked;
};

TEST(AdblockList, EachRuleFormBlocksWhatItNamesAndNothingElse) {
    const Case cases[] = {
        // The host and its subdomains, any path.
        {"||ads.example.com^", "http://ads.example.com/", true},
        {"||ads.example.com^", "http://cdn.ads.example.com/x/y.gif?a=1", true},
        {"||ads.example.com^", "http://badads.example.com/", false},
        {"||ads.example.com^", "http://example.com/", false},
        {"||ADS.Example.com^", "http://ads.example.com/", true},
        {"||tracker.net", "http://www.tracker.net/pixel", true},
        // A host with a path: the path begins so.
        {"||example.org/banner/", "http://example.org/banner/a.gif", true},
        {"||example.org/banner/", "http://www.example.org/banner/", true},
        {"||example.org/banner/", "http://example.org/content/banner/", false},
        {"||example.org/ad*.gif", "http://example.org/adtop.gif", true},
        {"||example.org/ad*.gif", "http://example.org/news.gif", false},
        {"||example.org/ads^", "http://example.org/ads", true},
        {"||example.org/ads^", "http://example.org/ads/x", true},
        {"||example.org/ads^", "http://example.org/adsense", false},
        {"||example.org/ad", "http://example.org/adsense", true},
        {"||example.org^*/pop.js", "http://example.org/lib/pop.js", true},
        // Anchored at the start of the address.
        {"|http://banners.example.net/", "http://banners.example.net/a", true},
        {"|http://banners.example.net/", "http://example.net/a", false},
        {"|http://ad.", "http://ad.doubleclick.example/x", true},
        {"|http://ad.", "http://bad.example/", false},
        {"|https://static.example.net/ads/", "http://static.example.net/ads/1.png", true},
        // Plain paths, found anywhere in the path.
        {"/adserver/*", "http://any.example/adserver/call", true},
        {"/adserver/*", "http://any.example/deep/adserver/call", true},
        {"/adserver/*", "http://any.example/server/", false},
        {"/banner^468", "http://any.example/img/banner/468x60.gif", true},
        {"/banner^468", "http://any.example/img/banner468.gif", false},
        {"/ad_%20x.gif|", "http://any.example/ad_%20x.gif", true},
        {"*/popunder.", "http://any.example/js/popunder.min.js", true},
        {"/track.gif|", "http://any.example/track.gif.html", false},
        // Harmless options keep the rule.
        {"||ads.example.com^$important", "http://ads.example.com/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rule) + " against " + c.url);
        BlockListRules rules = readAdblockList(c.rule);
        EXPECT_EQ(rules.taken, 1u);
        EXPECT_EQ(rules.skipped, 0u);
        EXPECT_EQ(blocks(rules, c.url), c.blocked);
    }
}

TEST(AdblockList, ExceptionsBeatBlocksWhateverTheirOrder) {
    for (const char* text : {"||example.com^\n@@||example.com/allowed/\n",
                             "@@||example.com/allowed/\r\n||example.com^\r\n",
                             "@@|http://example.com/allowed/\r||example.com^"}) {
        SCOPED_TRACE(text);
        BlockListRules rules = readAdblockList(text);
        EXPECT_EQ(rules.taken, 2u);
        EXPECT_EQ(rules.include.size(), 1u);
        EXPECT_EQ(rules.exclude.size(), 1u);
        EXPECT_TRUE(rules.excludes(Url("http://example.com/allowed/x")));
        EXPECT_TRUE(blocks(rules, "http://example.com/ads/x"));
        EXPECT_FALSE(blocks(rules, "http://example.com/allowed/x"));
        EXPECT_FALSE(blocks(rules, "http://other.example/"));
    }
}

TEST(AdblockList, CountsWhatItSkipsAndPassesOverCommentsAndTheHeader) {
    const char* text =
        "[Adblock Plus 2.0]\n"
        "! Title: test list\n"
        "\n"
        "||taken.example^\n"
        "/\\/ads\\/[0-9]+/\n"             // regular expression
        "/banner/\n"                      // also a regular expression in this syntax
        "example.com##.ad-box\n"          // element hiding
        "##div.sponsored\n"               // generic element hiding
        "example.com#@#.ad-box\n"         // hiding exception
        "||third.example^$third-party\n"  // options are not approximated
        "||script.example^$script,domain=a.com\n"
        "@@||ok.example^$document\n"
        "-ad-banner.\n"           // anywhere in the address
        "||host.example:8080/\n"  // a port
        "||*.wild.example^\n"
        "|ftp://files.example/\n"
        "||garbled\x01.example^\n"
        "/path with blank\n"
        "||taken2.example/path\n";
    BlockListRules rules = readAdblockList(text);
    EXPECT_EQ(rules.taken, 2u);
    EXPECT_EQ(rules.skipped, 14u);
    EXPECT_TRUE(blocks(rules, "http://taken.example/"));
    EXPECT_TRUE(blocks(rules, "http://taken2.example/path/x"));
    // Nothing skipped was approximated into something broader.
    EXPECT_FALSE(blocks(rules, "http://third.example/"));
    EXPECT_FALSE(blocks(rules, "http://script.example/"));
    EXPECT_FALSE(blocks(rules, "http://any.example/banner/"));
    EXPECT_FALSE(blocks(rules, "http://example.com/"));
}

TEST(AdblockList, ACutOffOrGarbledFileLoadsWhatIsWhole) {
    std::string whole = "[Adblock Plus 2.0]\r\n||one.example^\r\n||two.example^\r\n";
    // Cut inside the third rule: the two whole rules are there, the cut one is one rule.
    BlockListRules cut = readAdblockList(whole + "||thr");
    EXPECT_TRUE(blocks(cut, "http://one.example/"));
    EXPECT_TRUE(blocks(cut, "http://two.example/"));
    EXPECT_EQ(cut.taken + cut.skipped, 3u);

    // Binary junk between rules costs only the lines it is on.
    const char junkBytes[] = "\x00\xff\xfe||x\x00y^\r\n\x89PNG\r\n";
    std::string junk(junkBytes, sizeof junkBytes - 1);
    BlockListRules garbled = readAdblockList(whole + junk + "@@||two.example/free/\r\n");
    EXPECT_TRUE(blocks(garbled, "http://one.example/"));
    EXPECT_TRUE(blocks(garbled, "http://two.example/ads"));
    EXPECT_FALSE(blocks(garbled, "http://two.example/free/x"));
    EXPECT_EQ(garbled.taken, 3u);
    EXPECT_EQ(garbled.skipped, 2u);

    for (std::string_view nothing : {"", "\r\n\r\n", "! only a comment\n", "[Adblock]"}) {
        BlockListRules rules = readAdblockList(nothing);
        EXPECT_TRUE(rules.empty());
        EXPECT_EQ(rules.taken + rules.skipped, 0u);
    }
}

TEST(PathRuleIndex, ALookupAgreesWithTryingEveryPattern) {
    const char* patterns[] = {"*/ads/*",          "*/ads/123/*", "*/banner/468*", "*/pop.js",
                              "*/ad_ x.gif",      "*/*/track*",  "*-ad-*",        "*/a*b/c",
                              "*/very/long/path", "*/x.y.z/*",   "*/_/*",         "*/Ads/"};
    const char* paths[] = {"/ads",       "/x/ads",   "/x/ads/123/y", "/banner/468x",
                           "/js/pop.js", "/pop.js/", "/ad_ x.gif",   "/q/r/track1",
                           "/a-ad-b",    "/azzb/c",  "/very",        "/very/long",
                           "/x.y.z",     "/_/",      "/ADS/",        "/Ads/x",
                           "/",          "",         "/adsense",     "/banner"};
    PathRuleIndex index;
    for (const char* pattern : patterns) index.add(pattern);
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        bool any = false;
        for (const char* pattern : patterns) any = any || wildcardMatch(pattern, path);
        EXPECT_EQ(index.contains(path), any);
    }
}

// Patterns and paths drawn from a few words and separators, so that they often share
// words, end early at a '/', or hold a word only next to a '*': every way the index files
// a pattern gets exercised, and the lookup must still find exactly what trying every
// pattern finds.
TEST(PathRuleIndex, AgreesWithTryingEveryPatternOnGeneratedPatternsAndPaths) {
    std::mt19937 random(11);
    const char* pieces[] = {"ads", "ad", "x", "12", "/", "/", ".", "-", "*", "_"};
    auto draw = [&](std::size_t maxPieces, bool stars) {
        std::string s;
        std::size_t count = 1 + random() % maxPieces;
        while (s.size() < count) {
            const char* piece = pieces[random() % std::size(pieces)];
            if (!stars && *piece == '*') continue;
            s += piece;
        }
        return s;
    };
    for (int round = 0; round < 400; ++round) {
        std::vector<std::string> patterns;
        std::size_t count = 1 + random() % 6;
        for (std::size_t i = 0; i < count; ++i) {
            std::string pattern = draw(8, true);
            if (random() % 2) pattern = "*" + pattern;
            patterns.push_back(pattern);
        }
        PathRuleIndex index;
        for (const std::string& pattern : patterns) index.add(pattern);
        for (int j = 0; j < 40; ++j) {
            std::string path = draw(10, false);
            if (random() % 4) path = "/" + path;
            bool any = false;
            for (const std::string& pattern : patterns) any = any || wildcardMatch(pattern, path);
            ASSERT_EQ(index.contains(path), any)
                << "path " << path << ", first pattern " << patterns.front();
        }
    }
}

// A pattern of more directories than the index files one by one (each '/' may meet the
// end of the path) is tried on every lookup, and still only where it matches.
TEST(PathRuleIndex, APatternOfVeryManyDirectoriesIsStillFoundWhereItMatches) {
    std::string pattern = "*";
    for (int i = 0; i < 40; ++i) pattern += "/d";
    pattern += "/end";
    PathRuleIndex index;
    index.add("*/other/*");
    index.add(pattern);
    for (const std::string& path : std::vector<std::string>{
             "/x/d/d", "/x/d/d/d/d/d", pattern.substr(1), pattern.substr(1) + "/x",
             std::string("/end"), pattern.substr(1) + "s"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(index.contains(path), wildcardMatch(pattern, path));
    }
}

TEST(AdblockList, RulesPastAFullSetAreCountedAsSkipped) {
    std::string text;
    for (std::size_t i = 0; i < UrlTemplateSet::kMaxTemplates + 5; ++i) {
        text += "||h" + std::to_string(i) + ".example^\n";
    }
    BlockListRules rules = readAdblockList(text);
    EXPECT_EQ(rules.taken, UrlTemplateSet::kMaxTemplates);
    EXPECT_EQ(rules.skipped, 5u);
    EXPECT_TRUE(blocks(rules, "http://h0.example/"));
}

}  // namespace
}  // namespace zelk
