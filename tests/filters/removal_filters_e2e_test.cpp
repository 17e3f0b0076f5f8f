// The filters that remove page content, through the built program: curl as the client
// and a local origin on 127.0.0.1. An Ad and a Commented Block Filter work on the pages
// under /news/; a Search Engine Filter works on the engines' result pages, whose hosts
// (under ".invalid", which the program never looks up) reach the same origin as its
// upstream proxy. Pages with ads, sponsored blocks and tracking links come out cleaned;
// pages without them come out byte for byte; each deletion and change is in "crunch.log".

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/net/curl_client.h"
#include "support/net/proxy_program.h"
#include "support/net/recording_origin.h"
#include "support/runtime/compression.h"
#include "support/runtime/html_pages.h"

namespace zelk {
namespace {

using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::ReceivedRequest;

const std::string kFilters =
    "type = Ad Filter\r\nname = Ads\r\nenabled = true\r\nlogging = true\r\n"
    "include = */news/*\r\n\r\n"
    "type = Commented Block Filter\r\nname = Blocks\r\nenabled = true\r\nlogging = true\r\n"
    "include = */news/*\r\nid = sponsor\r\nid = promo\r\n\r\n"
    "type = Search Engine Filter\r\nname = Search\r\nenabled = true\r\nlogging = true\r\n"
    "include = *.invalid\r\ndelete_ads = true\r\n\r\n";

// A news page of the kind the filters meet: real content around banners, an ad table, an
// ad script and a sponsored block.
const std::string kNews = test::newsPage(192 * 1024);
const std::string kTop = "<html><head><title>News</title></head><body>\n";
const std::string kBanner =
    "<div id=\"topAdvert\" class=\"banner\"><a href=\"http://ads.example/click?id=1\">"
    "<img src=\"http://ads.example/banner.gif\" width=\"468\" height=\"60\"></a></div>";
const std::string kAdTable =
    "<table class=\"box\"><tr><td class=\"label\">Advertisement</td></tr><tr><td>"
    "<iframe src=\"http://ads.example/frame\" width=\"300\" height=\"250\"></iframe>"
    "</td></tr></table>";
const std::string kAdScript = "<script type=\"text/javascript\">OAS_AD('Right1');</script>";
const std::string kSponsored =
    "<!-- begin sponsor -->\n<div class=\"links\"><ul><li><a href=\"http://shop.example/\">Buy"
    "</a></li><li><a href=\"http://bank.example/\">Borrow</a></li></ul></div>";
const std::string kNewsPage =
    kTop + kBanner + "\n" + kNews + kAdTable + "\n" + kSponsored + "\n" + kAdScript + "</body>";
const std::string kNewsCleaned = kTop + "<!-- Deleted ad frame -->\n" + kNews +
                                 "<!-- Deleted ad frame -->\n<!-- begin sponsor -->"
                                 "<!-- Deleted sponsor -->\n<!-- Deleted ad frame --></body>";

struct EnginePage {
    const char* url;
    std::string page;
    std::string cleaned;
};

const EnginePage kEnginePages[] = {
    {"http://www.google.com.invalid/search?q=zelk",
     "<html><head><script>function clk(el,ct,cd) { (new Image()).src = '/url?' + el.href; }"
     "</script></head><body><table width=\"25%\" align=\"right\" height=\"400\"><tr><td>"
     "<a href=\"/aclk?sa=1\">Sponsored</a></td></tr></table>"
     "<p class=g><a href=\"http://www.example.com/\" onmousedown=\"return clk(this,'res',1)\">"
     "Example</a></p></body></html>",
     "<html><head><script>function clk(el,ct,cd) {return true; (new Image()).src = '/url?' + "
     "el.href; }</script></head><body><p class=g><a href=\"http://www.example.com/\" >"
     "Example</a></p></body></html>"},
    {"http://search.yahoo.com.invalid/search?p=zelk",
     "<div id=yschsec><div class=ad>Sponsor</div></div><a class=yschttl "
     "href=\"http://rds.yahoo.com/_ylt=A0;_ylu=X3/SIG=1/EXP=2/**http%3a//www.example.org/"
     "page\">Result</a>",
     "<a class=yschttl href=\"http://www.example.org/page\">Result</a>"},
    {"http://search.msn.com.invalid/results.aspx?q=zelk",
     "<div id=\"ads_right\"><a href=\"/ad\">Ad</a></div><a "
     "href=\"http://g.msn.com/0SE/1?http://www.example.net/&amp;&amp;DI=6\">Result</a>",
     "<a href=\"http://www.example.net/\">Result</a>"},
};

// The request's target without its scheme and host, and the host when it had one: what
// reaches the origin as a server (origin form) and as the engines' upstream (absolute).
std::string targetOf(const ReceivedRequest& request) {
    std::string line = request.line();
    std::size_t start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    std::string target = targetOf(request);
    std::string body = "<p>nothing here</p>";
    std::string coding;
    if (target.ends_with("/news/page")) {
        body = kNewsPage;
    } else if (target.ends_with("/news/page.gz")) {
        body = test::zlibCompress(kNewsPage, 31);
        coding = "Content-Encoding: gzip\r\n";
    } else if (target.ends_with("/news/clean")) {
        body = kNews;
    } else if (target.ends_with("/search?q=news")) {
        body = kNews;
    } else {
        for (const EnginePage& engine : kEnginePages) {
            if (target == engine.url) body = engine.page;
        }
    }
    return connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + coding +
                           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

class RemovalFiltersProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program_.directory().write("filters.cfg", kFilters);
        program_.directory().write("proxies.cfg",
                                   "name = engines\r\ninclude = *.invalid\r\nproxy = " +
                                       origin_.endpoint().toString() + "\r\ndirect = 0\r\n\r\n");
        ASSERT_TRUE(program_.start("crunch_log = true\r\nproxy_file = proxies.cfg\r\n"));
    }

    std::vector<std::string> bodies(const std::vector<std::string>& urls) {
        CurlRun run = fetchThroughProxy(program_.proxyUrl(), urls);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        std::vector<std::string> result;
        for (const auto& response : run.responses) result.push_back(response.body);
        result.resize(urls.size());
        return result;
    }
    std::string crunchLog() {
        program_.stop();
        return program_.directory().read("logs/crunch.log");
    }

    test::RecordingOrigin origin_{respond};
    test::ProxyProgram program_;  // after the origin: stopped before it
};

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++found;
    return found;
}

TEST_F(RemovalFiltersProgram, AdsAndSponsoredBlocksLeaveTheNewsPageAndCleanPagesPassByteForByte) {
    std::vector<std::string> got = bodies(
        {origin_.url("/news/page"), origin_.url("/news/clean"), origin_.url("/news/page.gz")});
    // Compared as a whole but reported short: the pages are big.
    EXPECT_TRUE(got[0] == kNewsCleaned) << got[0].size() << " bytes: " << got[0].substr(0, 300);
    EXPECT_TRUE(got[1] == kNews) << got[1].size() << " bytes of " << kNews.size();
    EXPECT_TRUE(got[2] == kNewsCleaned) << got[2].size() << " bytes: " << got[2].substr(0, 300);

    std::string log = crunchLog();
    EXPECT_EQ(count(log, "filter          = Ads\r\n"), 6u) << log;
    EXPECT_EQ(count(log, "comment         = Deleted ad frame\r\n"), 6u) << log;
    EXPECT_EQ(count(log, "filter          = Blocks\r\n"), 2u) << log;
    EXPECT_EQ(count(log, "deleted         = <!-- begin sponsor -->\r\n"), 2u) << log;
    EXPECT_NE(log.find("resource        = " + origin_.url("/news/page") + "\r\n"),
              std::string::npos)
        << log;
}

TEST_F(RemovalFiltersProgram, SearchResultPagesLoseTrackingAndSponsoredLinks) {
    std::vector<std::string> urls;
    for (const EnginePage& engine : kEnginePages) urls.push_back(engine.url);
    urls.push_back("http://www.google.com.invalid/search?q=news");
    urls.push_back("http://www.example.invalid/search?q=news");  // no engine's host
    std::vector<std::string> got = bodies(urls);
    for (std::size_t i = 0; i < std::size(kEnginePages); ++i) {
        SCOPED_TRACE(kEnginePages[i].url);
        EXPECT_EQ(got[i], kEnginePages[i].cleaned);
    }
    EXPECT_TRUE(got[3] == kNews) << got[3].size() << " bytes of " << kNews.size();
    EXPECT_TRUE(got[4] == kNews) << got[4].size() << " bytes of " << kNews.size();

    std::string log = crunchLog();
    EXPECT_EQ(count(log, "filter          = Search\r\n"), 7u) << log;
    EXPECT_NE(log.find("changed         = <a href=\"http://www.example.com/\" "
                       "onmousedown=\"return clk(this,'res',1)\">\r\n"
                       "to              = <a href=\"http://www.example.com/\" >\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("deleted         = <table width=\"25%\" align=\"right\" >\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("deleted         = <div id=yschsec>\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("to              = <a href=\"http://www.example.net/\">\r\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace zelk
