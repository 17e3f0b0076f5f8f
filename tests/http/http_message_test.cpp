#include "http/http_message.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(HttpHeaders, KeepsFirstOrderAndFirstSpellingAcrossLetterCase) {
    HttpRequest request;
    request.add("Accept", "a");
    request.add("Host", "h");
    request.add("accept", "b");
    ASSERT_EQ(request.fieldCount(), 2);
    EXPECT_EQ(request.field(0).name, "Accept");
    EXPECT_EQ(request.field(0).key, "accept");
    EXPECT_EQ(request.field(0).values, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(request.get("ACCEPT"), "a");
    EXPECT_EQ(request.get("Missing", "none"), "none");

    request.set("accept", "c");
    request.add("X-New", "1");
    request.remove("HOST");
    ASSERT_EQ(request.fieldCount(), 2);
    EXPECT_EQ(request.field(0).name, "Accept");
    EXPECT_EQ(request.field(0).values, std::vector<std::string>{"c"});
    EXPECT_EQ(request.field(1).name, "X-New");
    EXPECT_FALSE(request.has("host"));
}

TEST(HttpHeaders, HashesNamesIntoTwentyThreeBucketsNewestFirst) {
    const struct {
        const char* name;
        int bucket;
    } cases[] = {{"Host", 21},       {"accept", 18}, {"Content-Length", 7}, {"CONNECTION", 15},
                 {"User-Agent", 18}, {"a", 5},       {"x-\xC3\xA9", 1},     {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(HttpHeaders::bucketOf(c.name), c.bucket);
    }
    HttpHeaders headers;
    headers.add("Accept", "x");
    headers.add("Host", "h");
    headers.add("User-Agent", "u");
    EXPECT_EQ(headers.bucketKeys(18), (std::vector<std::string>{"user-agent", "accept"}));
    headers.remove("user-agent");
    EXPECT_EQ(headers.bucketKeys(18), std::vector<std::string>{"accept"});
    EXPECT_EQ(headers.get("Accept"), "x");
}

TEST(HttpHeaders, CopiesAreIndependent) {
    HttpResponse a;
    a.add("A", "1");
    HttpResponse b = a;
    b.add("a", "2");
    b.add("B", "3");
    EXPECT_EQ(a.values("A")->size(), 1u);
    EXPECT_EQ(b.values("A")->size(), 2u);
    a = b;
    b.clear();
    EXPECT_EQ(a.get("b"), "3");
    EXPECT_EQ(a.fieldCount(), 2);
}

TEST(HttpHeaders, ValueStartsWithIgnoresCaseAndNeedsTheWholeToken) {
    HttpHeaders h;
    h.add("Transfer-Encoding", "CHUNKED, gzip");
    h.add("Connection", "chunk");
    EXPECT_TRUE(h.valueStartsWith("transfer-encoding", "Chunked"));
    EXPECT_FALSE(h.valueStartsWith("Connection", "Chunked"));
    EXPECT_FALSE(h.valueStartsWith("Absent", "Chunked"));
    EXPECT_TRUE(h.valueStartsWith("Absent", ""));
}

TEST(HttpHeaders, ContentLengthTellsAbsentValidAndInvalidApart) {
    const struct {
        std::vector<const char*> values;
        LengthState state;
        std::int64_t value;
    } cases[] = {
        {{}, LengthState::kAbsent, 0},
        {{""}, LengthState::kAbsent, 0},
        {{"0"}, LengthState::kValid, 0},
        {{"1234"}, LengthState::kValid, 1234},
        {{"8589934592"}, LengthState::kValid, 8589934592},
        {{"12", "12"}, LengthState::kValid, 12},
        {{"12, 12"}, LengthState::kValid, 12},
        {{"12", "13"}, LengthState::kInvalid, 0},
        {{"12,13"}, LengthState::kInvalid, 0},
        {{"12,"}, LengthState::kInvalid, 0},
        {{"-1"}, LengthState::kInvalid, 0},
        {{"+5"}, LengthState::kInvalid, 0},
        {{"12abc"}, LengthState::kInvalid, 0},
        {{"0x10"}, LengthState::kInvalid, 0},
        {{"1 2"}, LengthState::kInvalid, 0},
        {{"9999999999999999999999"}, LengthState::kInvalid, 0},
    };
    for (const auto& c : cases) {
        std::string trace;
        HttpHeaders h;
        for (const char* v : c.values) {
            h.add("Content-Length", v);
            trace += std::string("[") + v + "]";
        }
        SCOPED_TRACE(trace);
        DeclaredLength length = h.declaredLength();
        EXPECT_EQ(length.state, c.state);
        if (c.state == LengthState::kValid) {
            EXPECT_EQ(length.value, c.value);
            EXPECT_EQ(h.contentLength(-7), c.value);
        } else {
            EXPECT_EQ(h.contentLength(-7), -7);
        }
    }
}

TEST(HttpHeaders, KeepAliveFollowsVersionAndConnectionHeaders) {
    const struct {
        int major, minor;
        const char* connection;
        const char* proxyConnection;
        bool keepAlive;
    } cases[] = {
        {1, 1, nullptr, nullptr, true},
        {1, 1, "close", nullptr, false},
        {1, 1, "keep-alive, close", nullptr, true},
        {1, 1, nullptr, "Close", false},
        {2, 0, nullptr, nullptr, true},
        {1, 0, nullptr, nullptr, false},
        {1, 0, "Keep-Alive", nullptr, true},
        {1, 0, nullptr, "keep-alive", true},
        {0, 0, nullptr, nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.major << "." << c.minor << " " << (c.connection ? c.connection : "-")
                     << " " << (c.proxyConnection ? c.proxyConnection : "-"));
        HttpHeaders h;
        h.setVersion(c.major, c.minor);
        if (c.connection) h.add("Connection", c.connection);
        if (c.proxyConnection) h.add("Proxy-Connection", c.proxyConnection);
        EXPECT_EQ(h.isKeepAlive(), c.keepAlive);
    }
}

TEST(HttpRequest, ParsesTheRequestLine) {
    const struct {
        const char* line;
        const char* method;
        const char* target;
        int major, minor;
        const char* host;
        const char* startLine;
    } cases[] = {
        {"GET http://Example.org/x HTTP/1.1", "GET", "http://Example.org/x", 1, 1, "example.org",
         "GET http://Example.org/x HTTP/1.1"},
        {"get /index.html HTTP/1.0", "get", "/index.html", 1, 0, "", "get /index.html HTTP/1.0"},
        {"GET /x", "GET", "/x", 0, 0, "", "GET /x HTTP/0.0"},
        {"CONNECT example.org:443 HTTP/1.1", "CONNECT", "example.org:443", 1, 1, "",
         "CONNECT example.org:443 HTTP/1.1"},
        {"GET / HTTP/99999999999999.1", "GET", "/", 999999999, 1, "", "GET / HTTP/999999999.1"},
        {"JUNK", "JUNK", "", 0, 0, "", "JUNK  HTTP/0.0"},
        {"", "", "", 0, 0, "", "  HTTP/0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        HttpRequest r;
        r.parseStartLine(c.line);
        EXPECT_EQ(r.method(), c.method);
        EXPECT_EQ(r.urlString(), c.target);
        EXPECT_EQ(r.majorVersion(), c.major);
        EXPECT_EQ(r.minorVersion(), c.minor);
        EXPECT_EQ(r.url().host(), c.host);
        EXPECT_EQ(r.startLine(), c.startLine);
    }
    HttpRequest r;
    r.parseStartLine("GET /x HTTP/1.1");
    r.setUrl(Url("http://h/y?z=1"));
    EXPECT_EQ(r.startLine(), "GET http://h/y?z=1 HTTP/1.1");
    EXPECT_EQ(r.url().path(), "/y");
}

TEST(HttpResponse, ParsesTheStatusLine) {
    const struct {
        const char* line;
        int major, minor, status;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 404 Not Found", 1, 1, 404, "Not Found"},
        {"HTTP/1.0 200 OK", 1, 0, 200, "OK"},
        {"HTTP/1.1 204", 1, 1, 204, ""},
        {"HTTP/1.1 302 ", 1, 1, 302, ""},
        {"HTTP/1.1 abc Odd  reason ", 1, 1, 0, "Odd  reason "},
        {"HTTP/1.1 99999999999 Big", 1, 1, 2147483647, "Big"},
        {"", 0, 9, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        HttpResponse r;
        r.parseStartLine(c.line);
        EXPECT_EQ(r.majorVersion(), c.major);
        EXPECT_EQ(r.minorVersion(), c.minor);
        EXPECT_EQ(r.status(), c.status);
        EXPECT_EQ(r.reason(), c.reason);
    }
    HttpResponse r;
    r.parseStartLine("HTTP/1.1 404 Not Found");
    EXPECT_EQ(r.startLine(), "HTTP/1.1 404 Not Found");
}

TEST(HttpResponse, HasBodyUnlessHeadOrBodilessStatus) {
    const struct {
        const char* method;
        int status;
        bool body;
    } cases[] = {{"GET", 200, true},  {"HEAD", 200, false}, {"head", 200, true},
                 {"GET", 204, false}, {"GET", 304, false},  {"GET", 100, false},
                 {"GET", 302, true},  {"POST", 500, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.method << " " << c.status);
        HttpRequest request;
        request.setMethod(c.method);
        HttpResponse response;
        response.setStatus(c.status);
        EXPECT_EQ(response.hasBody(request), c.body);
    }
}

TEST(ReasonPhrase, FallsBackToThePhraseOfTheHundred) {
    const struct {
        int status;
        const char* phrase;
    } cases[] = {{100, "Continue"},
                 {200, "OK"},
                 {206, "OK"},
                 {204, "No Content"},
                 {301, "Moved"},
                 {302, "Moved"},
                 {304, "Not Modified"},
                 {303, ""},
                 {405, "Bad Request"},
                 {407, "Proxy Authentication Required"},
                 {502, "Server Error"},
                 {600, ""},
                 {-5, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(reasonPhrase(c.status), c.phrase);
    }
}

}  // namespace
}  // namespace zelk
