#include "filter/url_template.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "runtime/string_stream.h"

namespace zelk {
namespace {

// The comparison rules followed literally, trying every split at every '*'. Used to check
// the bounded implementation on patterns where the two could part ways.
bool referenceMatch(std::string_view p, std::string_view t) {
    if (p.empty()) return t.empty() || t.front() == '/';
    char c = p.front();
    if (c == '*') {
        if (p.size() == 1) return true;
        for (std::size_t s = 0; s < t.size(); ++s) {
            if (referenceMatch(p.substr(1), t.substr(s))) return true;
        }
        return false;
    }
    if (c == '/') {
        if (t.empty()) return true;
        if (t.front() != '/') return false;
        if (p.size() == 1) return true;
        return referenceMatch(p.substr(1), t.substr(1));
    }
    return !t.empty() && c == t.front() && referenceMatch(p.substr(1), t.substr(1));
}

TEST(WildcardMatch, FollowsTheDirectoryAndStarRules) {
    struct Row {
        const char* pattern;
        const char* text;
        bool matches;
    };
    const Row rows[] = {
        {"/ads", "/ads", true},
        {"/ads", "/ads/x.gif", true},
        {"/ads", "/adsense", false},
        {"/ads/", "/ads/", true},
        {"/ads/", "/ads/deep/er.gif", true},
        {"/ads/", "/ads", true},  // the text ends where the pattern wants a '/'
        {"/banner*", "/banner", true},
        {"/banner*", "/banner1.gif", true},
        {"/banner*", "/banners/x", true},
        {"/banner*", "/other", false},
        {"*", "", true},
        {"*.gif", "/a/b.gif", true},
        {"*.gif", ".gif", true},
        {"*x", "", false},  // a '*' followed by more never matches at the end of the text
        {"*/", "", false},
        {"a*", "a", true},
        {"/A", "/a", false},  // exact bytes
        {"", "", true},
        {"", "/x", true},
        {"", "x", false},
        {"/a*b*c", "/axxbyyc", true},
        {"/a*b*c", "/axxbyyc/z", true},
        {"/a*b*c", "/axxbyycd", false},
        {"ad*.example.com", "ads.example.com", true},
        {"ad*.example.com", "ad.example.com", true},
        {"ad*.example.com", "bad.example.com", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " ~ " + row.text);
        EXPECT_EQ(wildcardMatch(row.pattern, row.text), row.matches);
        EXPECT_EQ(referenceMatch(row.pattern, row.text), row.matches);
    }
}

TEST(WildcardMatch, AgreesWithTheRulesOnRandomPatternsWithManyStars) {
    std::mt19937 random(7);
    const char patternBytes[] = "ab/**";
    const char textBytes[] = "ab/";
    auto draw = [&](const char* bytes, std::size_t count, std::size_t maxLength) {
        std::string s(random() % (maxLength + 1), ' ');
        for (char& c : s) c = bytes[random() % count];
        return s;
    };
    for (int i = 0; i < 20000; ++i) {
        std::string pattern = draw(patternBytes, 5, 7);
        std::string text = draw(textBytes, 3, 9);
        ASSERT_EQ(wildcardMatch(pattern, text), referenceMatch(pattern, text))
            << pattern << " ~ " << text;
    }
}

TEST(WildcardMatch, StaysFastOnPatternsThatWouldBacktrackWithoutEnd) {
    // Trying every split would take about 2000^10 steps here.
    std::string pattern = "/*a*a*a*a*a*a*a*a*a*a*b";
    std::string text = "/" + std::string(2000, 'a');
    EXPECT_FALSE(wildcardMatch(pattern, text));
    EXPECT_TRUE(wildcardMatch(pattern, text + "b"));
}

TEST(DomainMatch, MatchesTheDomainAndItsSubdomainsOnly) {
    struct Row {
        const char* pattern;
        const char* host;
        bool matches;
    };
    const Row rows[] = {
        {"example.com", "example.com", true},           {"example.com", "www.example.com", true},
        {"example.com", "a.b.example.com", true},       {"example.com", "badexample.com", false},
        {"example.com", "example.com.evil.net", false}, {"example.com", "xample.com", false},
        {"Example.COM", "www.example.com", true},       {"example.com", "WWW.EXAMPLE.COM", true},
        {".example.com", "www.example.com", true},      {".example.com", "example.com", false},
        {".example.com", "wwwexample.com", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " ~ " + row.host);
        EXPECT_EQ(domainMatch(row.pattern, row.host), row.matches);
    }
}

TEST(HostHash, SixCharactersWithoutWildcardsAreNeeded) {
    EXPECT_EQ(suffixBucket("a.com"), -1);
    EXPECT_EQ(prefixBucket("a.com"), -1);
    EXPECT_EQ(suffixBucket("ads.*"), -1);
    EXPECT_EQ(suffixBucket("adserver.*"), -1);
    EXPECT_GE(prefixBucket("adserver.*"), 1);
    EXPECT_EQ(prefixBucket("*.example.com"), -1);
    EXPECT_GE(suffixBucket("*.example.com"), 32);
    EXPECT_EQ(suffixBucket("*.example.com"), suffixBucket("www.example.com"));
    EXPECT_EQ(suffixBucket("le.com"), suffixBucket("LE.COM"));
    for (const char* host : {"abcdef", "zzzzzz.x", "www.example.com", "\xff\xff\xff\xff\xff\xff"}) {
        SCOPED_TRACE(host);
        EXPECT_GE(prefixBucket(host), 1);
        EXPECT_LT(prefixBucket(host), 32);
        EXPECT_GE(suffixBucket(host), 32);
        EXPECT_LT(suffixBucket(host), 64);
    }
}

TEST(UrlTemplate, FromTextKeepsHostAndDecodedPathOnly) {
    struct Row {
        const char* text;
        const char* host;
        const char* path;
        bool wildcard;
        const char* back;
    };
    const Row rows[] = {
        {"*", "", "", false, "*"},
        {"Ads.Example.COM", "ads.example.com", "", false, "ads.example.com"},
        {"example.com/", "example.com", "", false, "example.com"},
        {"/ads/", "", "/ads/", false, "*/ads/"},
        {"*/ads/", "", "/ads/", false, "*/ads/"},
        {"http://www.x.com:8080/a%20b?q=1#f", "www.x.com", "/a b", false, "www.x.com/a b"},
        {"*.doubleclick.net", "*.doubleclick.net", "", true, "*.doubleclick.net"},
        {"x.com/banner*", "x.com", "/banner*", false, "x.com/banner*"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        UrlTemplate t = UrlTemplate::fromText(row.text);
        EXPECT_EQ(t.hostPattern(), row.host);
        EXPECT_EQ(t.pathPattern(), row.path);
        EXPECT_EQ(t.hostWildcard(), row.wildcard);
        EXPECT_EQ(t.toText(), row.back);
    }
}

TEST(UrlTemplate, ItsTextReadsBackAsTheSameTemplate) {
    struct Row {
        const char* text;
        const char* written;
    };
    const Row rows[] = {
        {"a.com/x%2Cy", "a.com/x%2Cy"},        // a comma would split an "include" line
        {"a.com/x%3By", "a.com/x%3By"},        // and so would a semicolon
        {"a.com/what%3F", "a.com/what%3F"},    // a '?' would start a query
        {"a.com/100%25", "a.com/100%25"},      // a '%' would start an escape
        {"a.com/c%2B%2B", "a.com/c%2B%2B"},    // a '+' would read as a blank
        {"a.com/%23top", "a.com/%23top"},      // a '#' would start a fragment
        {"a.com/a%0D%0Ab", "a.com/a%0D%0Ab"},  // a line end would break the file
        {"a.com/a+b", "a.com/a b"},            // '+' reads as a blank
        {"a.com/x%20", "a.com/x%20"},          // a blank at the end would be trimmed
        {"%20a.com", "%20a.com"},
        {"odd%2Fhost%3A8/x", "odd%2Fhost%3A8/x"},
        {"%2A.ads.com", "*.ads.com"},  // an escaped star is a star
        {"caf\xe9.com/\xff", "caf\xe9.com/\xff"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        UrlTemplate first = UrlTemplate::fromText(row.text);
        EXPECT_EQ(first.toText(), row.written);
        UrlTemplate again = UrlTemplate::fromText(first.toText());
        EXPECT_EQ(again.hostPattern(), first.hostPattern());
        EXPECT_EQ(again.pathPattern(), first.pathPattern());
        EXPECT_EQ(again.hostWildcard(), first.hostWildcard());
    }
    UrlTemplate comma = UrlTemplate::fromText("a.com/x%2Cy");
    EXPECT_EQ(comma.pathPattern(), "/x,y");
    EXPECT_TRUE(comma.matches(Url("http://a.com/x,y")));
}

TEST(UrlTemplate, MatchesHostAndPathTogether) {
    struct Row {
        const char* pattern;
        const char* url;
        bool matches;
    };
    const Row rows[] = {
        {"*", "http://any.where/x?y", true},
        {"/ads/", "http://a.com/ads/b.gif", true},
        {"/ads/", "http://b.org/ads", true},
        {"/ads/", "http://b.org/adsx", false},
        {"example.com", "http://example.com/", true},
        {"example.com", "http://img.example.com/deep/path.gif", true},
        {"example.com", "http://notexample.com/", false},
        {"*.example.com", "http://www.example.com/", true},
        {"*.example.com", "http://example.com/", false},
        {"x.com/banner*", "http://x.com/banner1.gif", true},
        {"x.com/banner*", "http://x.com/banners/x", true},
        {"x.com/banner*", "http://x.com/other", false},
        {"x.com/banner*", "http://y.com/banner1.gif", false},
        {"x.com/Ads", "http://X.COM/Ads", true},
        {"x.com/Ads", "http://x.com/ads", false},          // paths compare with case
        {"x.com/ads", "http://x.com/ads?banner=1", true},  // the query takes no part
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " ~ " + row.url);
        EXPECT_EQ(UrlTemplate::fromText(row.pattern).matches(Url(row.url)), row.matches);
    }
}

TEST(UrlTemplateSet, FindsTemplatesInEveryKindOfBucket) {
    UrlTemplateSet set;
    for (const char* text : {"doubleclick.net",  // plain domain
                             "*.adtech.de",      // wildcard, suffix bucket
                             "adserver.*",       // wildcard, prefix bucket
                             "ad.*",             // short wildcard: bucket 0
                             "a.io",             // short domain
                             "/banners/",        // path only: bucket 0
                             "*.tracker.com/pixel*"}) {
        set.add(text);
    }
    struct Row {
        const char* url;
        bool contained;
    };
    const Row rows[] = {
        {"http://doubleclick.net/", true},
        {"http://ad.doubleclick.net/x", true},
        {"http://notdoubleclick.net/", false},
        {"http://www.adtech.de/", true},
        {"http://adtech.de/", false},
        {"http://adserver.example.org/", true},
        {"http://ad.x/", true},
        {"http://a.io/", true},  // a host shorter than six characters tries bucket 0 only
        {"http://www.a.io/", true},
        {"http://b.io/", false},
        {"http://news.site.com/banners/top.gif", true},
        {"http://www.tracker.com/pixel.gif", true},
        {"http://www.tracker.com/page.html", false},
        {"http://plain.example.com/", false},
        {"http://x/", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(set.contains(Url(row.url)), row.contained);
    }
}

TEST(UrlTemplateSet, AnIndexedLookupAgreesWithTryingEveryTemplate) {
    std::vector<std::string> texts = {"example.com",  ".example.com",
                                      "com",          "ample.com",
                                      "e.com",        "x.example.com",
                                      "*example.com", "www.*",
                                      "*.co.uk",      "bbc.co.uk/news",
                                      "a..b",         "b",
                                      ".b",           "*",
                                      "/x*",          "example.com/y",
                                      "ww*.e*.com",   "exa?ple.com",
                                      "exa%3Fple.com"};
    std::vector<std::string> hosts = {
        "example.com", "www.example.com", "wwexample.com", "x.example.com", "com",        "a.com",
        "e.com",       "www.bbc.co.uk",   "bbc.co.uk",     "a..b",          "b",          ".b",
        "x.b",         "www.e.f.com",     "exa?ple.com",   "example.com.",  "sample.com", "w"};
    std::vector<std::string> paths = {"/", "/x", "/y", "/news/a", "/z"};
    for (std::size_t take = 1; take <= texts.size(); ++take) {
        UrlTemplateSet set;
        std::vector<UrlTemplate> plain;
        for (std::size_t i = 0; i < take; ++i) {
            set.add(texts[i]);
            plain.push_back(UrlTemplate::fromText(texts[i]));
        }
        for (const std::string& host : hosts) {
            for (const std::string& path : paths) {
                Url url("http://" + host + path);
                bool any = false;
                for (const UrlTemplate& t : plain) any = any || t.matches(url);
                ASSERT_EQ(set.contains(url), any) << take << " templates, " << host << path;
            }
        }
    }
}

// Enough domains that the host table grows many times over and its probes run into each
// other: every domain is still found, for itself and its subdomains, and a host that only
// ends or starts like one is not; a copy finds the same, a cleared set nothing.
TEST(UrlTemplateSet, FindsEachOfThousandsOfDomainsAndNoNearMiss) {
    UrlTemplateSet set;
    auto domain = [](int i) {
        return "h" + std::to_string(i) + ".ads" + std::to_string(i % 7) + ".example";
    };
    constexpr int kDomains = 5000;
    for (int i = 0; i < kDomains; ++i) set.add(domain(i));
    set.add("HostWithCase.Example");
    UrlTemplateSet copy = set;
    for (int i = 0; i < kDomains; ++i) {
        SCOPED_TRACE(domain(i));
        ASSERT_TRUE(set.contains(Url("http://" + domain(i) + "/")));
        ASSERT_TRUE(copy.contains(Url("http://cdn.www." + domain(i) + "/x")));
        ASSERT_FALSE(set.contains(Url("http://x" + domain(i) + "/")));
        ASSERT_FALSE(set.contains(Url("http://" + domain(i) + ".net/")));
    }
    EXPECT_TRUE(set.contains(Url("http://www.hostwithcase.example/")));
    EXPECT_FALSE(set.contains(Url("http://ads1.example/")));
    set.clear();
    EXPECT_FALSE(set.contains(Url("http://" + domain(1) + "/")));
    EXPECT_TRUE(copy.contains(Url("http://" + domain(1) + "/")));
}

TEST(UrlTemplateSet, IgnoresEmptyTextsAndTextsBeyondTheLimit) {
    UrlTemplateSet set;
    set.add("");
    EXPECT_TRUE(set.empty());
    for (std::size_t i = 0; i < UrlTemplateSet::kMaxTemplates + 10; ++i) {
        set.add("host" + std::to_string(i) + ".example.com");
    }
    EXPECT_EQ(set.size(), UrlTemplateSet::kMaxTemplates);
    EXPECT_TRUE(set.contains(Url("http://www.host65519.example.com/")));
    EXPECT_FALSE(set.contains(Url("http://host65520.example.com/")));
}

TEST(UrlTemplateSet, ReplacesFromLinesAndWritesBackInOrder) {
    UrlTemplateSet set;
    set.add("old.com");
    set.replaceFromLines("  b.com \r\n\r\na.com/x\n*\r/ads/");
    EXPECT_EQ(set.size(), 4u);
    EXPECT_EQ(set.joinText("\r\n"), "b.com\r\na.com/x\r\n*\r\n*/ads/\r\n");
    EXPECT_EQ(set.joinText(","), "b.com,a.com/x,*,*/ads/");
    EXPECT_EQ(set.joinText(", "), "b.com, a.com/x, *, */ads/");
    StringStream out;
    ASSERT_TRUE(set.writeLines(out, "include"));
    EXPECT_EQ(out.text(),
              "include = b.com\r\ninclude = a.com/x\r\ninclude = *\r\ninclude = */ads/\r\n");

    UrlTemplateSet empty;
    EXPECT_EQ(empty.joinText(","), "");
    EXPECT_FALSE(empty.contains(Url("http://a.com/")));
}

}  // namespace
}  // namespace zelk
