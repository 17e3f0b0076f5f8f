#include "http/url.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

struct ParseCase {
    const char* text;
    bool hostFirst;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    std::vector<QueryParam> query;
    const char* params;
    const char* fragment;
    const char* rebuilt;  // toString once the text is dropped
};

TEST(Url, ParsesPartsAndRebuildsTheText) {
    const ParseCase cases[] = {
        {"http://WWW.Example.COM/a%20b?x=1&y#top",
         false,
         "http",
         "www.example.com",
         80,
         "/a b",
         {{"x", "1"}, {"y", ""}},
         "",
         "top",
         "http://www.example.com/a%20b?x=1&y=#top"},
        {"/just/a/path", false, "", "", 0, "/just/a/path", {}, "", "", "/just/a/path"},
        {"example.com/x", true, "", "example.com", 0, "/x", {}, "", "", "//example.com/x"},
        {"example.com:443", true, "", "example.com", 443, "/", {}, "", "", "//example.com:443/"},
        {"localhost:8080", false, "localhost", "", 0, "8080", {}, "", "", "localhost:8080"},
        {"www.x.org:8080", false, "", "", 0, "www.x.org:8080", {}, "", "", "www.x.org%3A8080"},
        {"http://host:8080", false, "http", "host", 8080, "/", {}, "", "", "http://host:8080/"},
        {"HTTPS://h/p;jsessionid=7?a=%41&a=2",
         false,
         "https",
         "h",
         0,
         "/p",
         {{"a", "2"}},
         "jsessionid=7",
         "",
         "https://h/p;jsessionid=7?a=2"},
        {"http://h/c+d?q=a+b%2Bc",
         false,
         "http",
         "h",
         80,
         "/c d",
         {{"q", "a b+c"}},
         "",
         "",
         "http://h/c%20d?q=a+b%2Bc"},
        {"http://h/?a=1&&b=2&",
         false,
         "http",
         "h",
         80,
         "/",
         {{"a", "1"}, {"b", "2"}},
         "",
         "",
         "http://h/?a=1&b=2"},
        {"ftp://h:21/f#x%2", false, "ftp", "h", 21, "/f", {}, "", "x_", "ftp://h:21/f#x_"},
        {"", false, "", "", 0, "", {}, "", "", ""},
        {"mailto:a@b", false, "mailto", "", 0, "a@b", {}, "", "", "mailto:a%40b"},
        {"http://[::1]:8080/x?a=1",
         false,
         "http",
         "[::1]",
         8080,
         "/x",
         {{"a", "1"}},
         "",
         "",
         "http://[::1]:8080/x?a=1"},
        {"http://[2001:DB8::7]/",
         false,
         "http",
         "[2001:db8::7]",
         80,
         "/",
         {},
         "",
         "",
         "http://[2001:db8::7]/"},
        {"//[::1]:443", false, "", "[::1]", 443, "/", {}, "", "", "//[::1]:443/"},
        {"[::1]:3128/p", true, "", "[::1]", 3128, "/p", {}, "", "", "//[::1]:3128/p"},
        {"http://[::ffff:192.0.2.1]:81/",
         false,
         "http",
         "[::ffff:192.0.2.1]",
         81,
         "/",
         {},
         "",
         "",
         "http://[::ffff:192.0.2.1]:81/"},
        // Without its closing bracket the authority splits at its first colon, as any does.
        {"http://[::1/", false, "http", "[", 80, "/", {}, "", "", "http://%5B/"},
        // Brackets around anything else are no address, and are escaped when rebuilt.
        {"http://[a_b]:81/", false, "http", "[a_b]", 81, "/", {}, "", "", "http://%5Ba_b%5D:81/"},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.text);
        Url url(c.text, c.hostFirst);
        EXPECT_EQ(url.scheme(), c.scheme);
        EXPECT_EQ(url.host(), c.host);
        EXPECT_EQ(url.port(), c.port);
        EXPECT_EQ(url.path(), c.path);
        EXPECT_EQ(url.query(), c.query);
        EXPECT_EQ(url.params(), c.params);
        EXPECT_EQ(url.fragment(), c.fragment);
        EXPECT_EQ(url.toString(), c.text);

        Url copy = url;
        copy.setPath("changed");
        copy.setPath(c.path);
        EXPECT_EQ(copy.toString(), c.rebuilt);
    }
}

TEST(Url, SettersKeepTheTextWhenTheValueIsUnchanged) {
    Url url("http://Host/p?a=1#f");
    url.setScheme("HTTP");
    url.setHost("HOST");
    url.setPort(80);
    url.setPath("/p");
    url.setFragment("f");
    url.setQueryParam("a", "1");
    EXPECT_EQ(url.toString(), "http://Host/p?a=1#f");

    url.setHost("Other.Org");
    EXPECT_EQ(url.host(), "other.org");
    EXPECT_EQ(url.toString(), "http://other.org/p?a=1#f");
    url.setQueryParam("b", "x y");
    url.setQueryParam("a", "2");
    url.setPort(8080);
    EXPECT_EQ(url.toString(), "http://other.org:8080/p?a=2&b=x+y#f");
}

TEST(Url, RebuiltTextParsesBackToTheSameParts) {
    Url url;
    url.setScheme("http");
    url.setHost("h");
    url.setPath("/a+b/c d/%/é");
    url.setQueryParam("k&=", "v+w x#?");
    url.setFragment("f g");
    Url again(url.toString());
    EXPECT_EQ(again.path(), url.path());
    EXPECT_EQ(again.query(), url.query());
    EXPECT_EQ(again.fragment(), url.fragment());
}

TEST(Url, ResolvesRelativeReferencesAgainstABase) {
    const Url base("http://base.org:8080/dir/page.html?q=1");
    const struct {
        const char* relative;
        const char* expected;
    } cases[] = {
        {"other.html", "http://base.org:8080/dir/other.html"},
        {"./other.html", "http://base.org:8080/dir/other.html"},
        {"/root.html", "http://base.org:8080/root.html"},
        {"//cdn.org/x.js", "http://cdn.org/x.js"},
        {"?p=2", "http://base.org:8080/dir/page.html?p=2"},
        {"https://s.org/", "https://s.org/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.relative);
        Url url(c.relative);
        url.resolve(base);
        EXPECT_EQ(url.toString(), c.expected);
    }
    Url url("x");
    url.resolve(Url("http://h"));
    EXPECT_EQ(url.path(), "/x");
}

TEST(Url, PathFormDropsSchemeAndAuthorityOnly) {
    const struct {
        const char* text;
        const char* expected;
    } cases[] = {
        {"http://host:81/a/b?c=/d", "/a/b?c=/d"},
        {"http://host", "/"},
        {"http://host?x=/1", "/?x=/1"},
        {"/already//path", "/already//path"},
        {"localhost:8080", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Url url(c.text);
        url.toPathForm();
        EXPECT_EQ(url.toString(), c.expected);
        EXPECT_EQ(url.scheme(), "");
        EXPECT_EQ(url.host(), "");
    }
    Url changed("http://h/a");
    changed.setPath("/b");
    changed.toPathForm();
    EXPECT_EQ(changed.toString(), "/b");
}

TEST(Url, HostPortOmitsOnlyPort80) {
    EXPECT_EQ(Url("http://h/").hostPort(), "h");
    EXPECT_EQ(Url("http://h:8080/").hostPort(), "h:8080");
    EXPECT_EQ(Url("h.org:443", true).hostPort(), "h.org:443");
    EXPECT_EQ(Url("http://[::1]/").hostPort(), "[::1]");
    EXPECT_EQ(Url("http://[::1]:8080/").hostPort(), "[::1]:8080");
}

TEST(UrlDecode, TurnsBrokenEscapesIntoUnderscores) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"100%", "100_"}, {"a%4", "a_"},  {"%zzb", "_b"},  {"%4g5", "_5"},
        {"%41%62", "Ab"}, {"a+b", "a b"}, {"%ff", "\xff"}, {"plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(urlDecode(c.in), c.out);
    }
}

TEST(Encoding, KeepsSafeBytesAndEscapesTheRestInUpperCase) {
    EXPECT_EQ(encodeForm("aZ09!\"$'()*,-._"), "aZ09!\"$'()*,-._");
    EXPECT_EQ(encodeForm("a b&c=d/e+\x80\xff"), "a+b%26c%3Dd%2Fe%2B%80%FF");
    EXPECT_EQ(encodePath("/a b&c=d/e+"), "/a%20b&c=d/e%2B");
}

TEST(RegisteredDomain, KeepsTheLabelsUnderWhichAHostIsRegistered) {
    const struct {
        const char* host;
        const char* domain;
    } cases[] = {
        {"www.example.com", "example.com"},
        {"a.b.example.co.uk", "example.co.uk"},
        {"shop.example.com.au", "example.com.au"},
        {"example.com", "example.com"},
        {"co.uk", "co.uk"},
        {"localhost", "localhost"},
        {"192.168.1.20", "192.168.1.20"},
        {"1.2.3.256", "3.256"},
        {"", ""},
        {"x.co.jp", "x.co.jp"},
        {"a.x.com.cn", "x.com.cn"},
        {"[::1]", "[::1]"},
        {"[::ffff:192.0.2.1]", "[::ffff:192.0.2.1]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(registeredDomain(c.host), c.domain);
    }
    EXPECT_TRUE(isSameDomain("ads.Example.com", "www.example.COM"));
    EXPECT_FALSE(isSameDomain("example.com", "example.org"));
}

}  // namespace
}  // namespace zelk
