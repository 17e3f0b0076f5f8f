// The Cookie Filter through the built program: curl sends cookies and gets the origin's
// Set-Cookie headers back, the recording origin shows what arrived, and pages and script
// files come back with their cookie code rewritten or not. One filter deletes under
// /delete/, one keeps cookies to the session under /session/; /other/ has none.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/net/curl_client.h"
#include "support/net/proxy_program.h"
#include "support/net/recording_origin.h"
#include "support/runtime/compression.h"

namespace zelk {
namespace {

using test::CurlOptions;
using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::ReceivedRequest;

const std::string kFilters =
    "type = Cookie Filter\r\nname = No cookies\r\nenabled = true\r\nlogging = true\r\n"
    "include = */delete/*\r\naction = delete\r\n\r\n"
    "type = Cookie Filter\r\nname = Session cookies\r\nenabled = true\r\nlogging = true\r\n"
    "include = */session/*\r\naction = session\r\n\r\n";

const std::string kSetCookies =
    "Set-Cookie: a=1; path=/\r\n"
    "Set-Cookie: long=2; expires=Sat, 01 Jan 2098 00:00:00 GMT; path=/\r\n"
    "Set-Cookie: gone=3; expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n";

const std::string kPage =
    "<html><head><script>document.cookie = \"id=7; path=/\";\n"
    "var seen = document.cookie;</script></head>"
    "<body><p>document.cookie = 1</p></body></html>";
const std::string kPageRewritten =
    "<html><head><script>document.cookie =1?\"\": \"id=7; path=/\";\n"
    "var seen = \"\";</script></head>"
    "<body><p>document.cookie = 1</p></body></html>";
const std::string kScript = "if (!cookie) { document.cookie = 'x=' + Date.now(); }\n";
const std::string kScriptRewritten = "if (!\"\") { document.cookie =1?\"\": 'x=' + Date.now(); }\n";

// The path picks the body: a page for ".html", a script for ".js" and for "/lib" (which
// says so only by its type), compressed under "/gzip/". Every answer sets cookies.
bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    std::string line = request.line();
    std::size_t start = line.find(' ') + 1;
    std::string path = line.substr(start, line.find(' ', start) - start);
    std::string head = "HTTP/1.1 200 OK\r\n" + kSetCookies;
    std::string body = kScript;
    if (path.ends_with(".html")) {
        head += "Content-Type: text/html\r\n";
        body = kPage;
    } else if (path.ends_with("/lib")) {
        head += "Content-Type: text/JavaScript; charset=utf-8\r\n";
    } else if (!path.ends_with(".js")) {
        head += "Content-Type: text/plain\r\n";
    }
    if (path.find("/gzip/") != std::string::npos) {
        body = test::zlibCompress(body, 31);
        head += "Content-Encoding: gzip\r\n";
    }
    return connection.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                           body);
}

// The values of every header line of the name in a response head.
std::vector<std::string> headerValues(const std::string& head, const std::string& name) {
    std::vector<std::string> values;
    std::size_t at = 0;
    while ((at = head.find("\r\n" + name + ": ", at)) != std::string::npos) {
        at += name.size() + 4;
        values.push_back(head.substr(at, head.find("\r\n", at) - at));
    }
    return values;
}

class CookieFilterProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program_.directory().write("filters.cfg", kFilters);
        ASSERT_TRUE(program_.start("crunch_log = true\r\n"));
    }

    // Fetches the path with two cookies (and a Referer when given); the response and the
    // request as the origin received it.
    test::CurlResponse fetch(const std::string& path, const std::string& referrer,
                             ReceivedRequest& received) {
        CurlOptions options;
        options.extraArguments = {"-H", "Cookie: a=1", "-H", "Cookie: b=2"};
        if (!referrer.empty()) {
            options.extraArguments.push_back("-H");
            options.extraArguments.push_back("Referer: " + origin_.url(referrer));
        }
        std::size_t before = origin_.requests().size();
        CurlRun run = fetchThroughProxy(program_.proxyUrl(), {origin_.url(path)}, options);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        std::vector<ReceivedRequest> requests = origin_.requests();
        EXPECT_EQ(requests.size(), before + 1);
        if (!requests.empty()) received = requests.back();
        return run.responses.empty() ? test::CurlResponse() : run.responses[0];
    }

    test::RecordingOrigin origin_{respond};
    test::ProxyProgram program_;
};

TEST_F(CookieFilterProgram, TheHeadsAreRewrittenByTheModeOfTheFilterThatTheURLNames) {
    const std::vector<std::string> allCookies = {"a=1; path=/",
                                                 "long=2; expires=Sat, 01 Jan 2098 00:00:00 GMT; "
                                                 "path=/",
                                                 "gone=3; expires=Thu, 01 Jan 1970 00:00:00 GMT"};
    struct Row {
        const char* path;
        std::vector<std::string> cookiesSent;  // as the origin received them
        std::vector<std::string> cookiesSet;   // as the client received them
        std::string body;
    };
    const Row rows[] = {
        {"/delete/page.html", {}, {}, kPageRewritten},
        {"/session/page.html",
         {"a=1", "b=2"},
         {"a=1; path=/", "long=2; path=/", "gone=3; expires=Thu, 01 Jan 1970 00:00:00 GMT"},
         kPage},
        {"/other/page.html", {"a=1", "b=2"}, allCookies, kPage},
        // Not HTML: the heads still go through the filter.
        {"/delete/notes.txt", {}, {}, kScript},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        ReceivedRequest received;
        test::CurlResponse response = fetch(row.path, {}, received);
        EXPECT_EQ(received.headerValues("Cookie"), row.cookiesSent) << received.head;
        EXPECT_EQ(headerValues(response.head, "Set-Cookie"), row.cookiesSet) << response.head;
        EXPECT_EQ(response.body, row.body);
    }

    program_.stop();
    std::string log = program_.directory().read("logs/crunch.log");
    for (const char* text :
         {"filter          = No cookies\r\n", "deleted header  = Cookie: a=1\r\n",
          "deleted header  = Cookie: b=2\r\n", "deleted header  = Set-Cookie: a=1; path=/\r\n",
          "deleted header  = Set-Cookie: gone=3; expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n",
          "changed         = document.cookie =\r\nto              = document.cookie =1?\"\":\r\n",
          "filter          = Session cookies\r\n",
          "changed         = Set-Cookie: long=2; expires=Sat, 01 Jan 2098 00:00:00 GMT; path=/\r\n"
          "to              = Set-Cookie: long=2; path=/\r\n"}) {
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    }
}

TEST_F(CookieFilterProgram, AScriptIsRewrittenWhenThePageThatLoadsItIsListed) {
    struct Row {
        const char* path;
        const char* referrer;
        std::string body;
    };
    const Row rows[] = {
        {"/cdn/app.js", "/delete/page.html", kScriptRewritten},
        {"/cdn/APP.JS", "/delete/page.html", kScriptRewritten},
        {"/cdn/lib", "/delete/page.html", kScriptRewritten},
        {"/cdn/gzip/app.js", "/delete/page.html", kScriptRewritten},
        {"/cdn/app.js", "/other/page.html", kScript},
        // The session mode leaves scripts alone.
        {"/cdn/app.js", "/session/page.html", kScript},
        // Listed itself, but loaded by no listed page: its own cookies go, its code stays.
        {"/delete/app.js", "/other/page.html", kScript},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.path) + " from " + row.referrer);
        ReceivedRequest received;
        test::CurlResponse response = fetch(row.path, row.referrer, received);
        EXPECT_EQ(response.body, row.body);
        EXPECT_FALSE(response.hasHeader("Content-Encoding")) << response.head;
        // The script's own URL is not listed: its cookies pass.
        bool listed = std::string(row.path).starts_with("/delete/");
        EXPECT_EQ(received.headerValues("Cookie").size(), listed ? 0u : 2u) << received.head;
    }
}

}  // namespace
}  // namespace zelk
