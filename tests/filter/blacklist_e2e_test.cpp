// The Blacklist and the block cache through the built program: curl as the client, a
// recording origin on 127.0.0.1, the filters file, the action log and the block cache
// file in the program's own temporary directory.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "runtime/date_time.h"
#include "support/net/curl_client.h"
#include "support/net/proxy_program.h"
#include "support/net/recording_origin.h"
#include "support/runtime/wait_for.h"

namespace zelk {
namespace {

using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::ReceivedRequest;

// curl's exit status when the connection ended without an answer.
constexpr int kEmptyReply = 52;

const std::string kFilters =
    "type = Blacklist\r\nname = Cut\r\nenabled = true\r\nlogging = true\r\n"
    "include = */cut/\r\naction = disconnect\r\n\r\n"
    "type = Blacklist\r\nname = Ads\r\nenabled = true\r\nlogging = true\r\n"
    "include = */ads/\r\nexclude = */ads/free/\r\naction = redirect\r\n\r\n";

// "/moved/<path>" redirects to that path on the same server; everything else is "ok".
bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    std::string line = request.line();
    std::size_t start = line.find(' ') + 1;
    std::string path = line.substr(start, line.find(' ', start) - start);
    if (path.starts_with("/moved/")) {
        return connection.send("HTTP/1.1 302 Found\r\nLocation: http://" + request.header("Host") +
                               path.substr(6) + "\r\nContent-Length: 0\r\n\r\n");
    }
    return connection.send(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n"
        "\r\nok");
}

class BlacklistProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program_.directory().write("filters.cfg", kFilters);
        ASSERT_NO_FATAL_FAILURE(program_.writeConfig());
        program_.directory().write("httproot/blocked.html", "<p>blocked</p>");
    }

    bool start() { return program_.start("crunch_log = true\r\n"); }
    void stop() {
        test::ProcessResult result = program_.stop();
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 0);
    }
    // One curl run per URL path: curl repeats a request on a new connection when a kept
    // one ends without an answer, which would hide what the first answer was.
    CurlRun fetch(const std::string& path) {
        return fetchThroughProxy(program_.proxyUrl(), {origin_.url(path)});
    }
    CurlRun fetchFromProxy(const std::string& url) {
        return fetchThroughProxy(program_.proxyUrl(), {url});
    }
    std::string crunchLog() const { return program_.directory().read("logs/crunch.log"); }
    std::string self(const std::string& path) const { return program_.url(path); }
    int count(const std::string& text, const std::string& part) const {
        int n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    }

    test::RecordingOrigin origin_{respond};
    test::ProxyProgram program_;
};

TEST_F(BlacklistProgram, BlockedUrlsAreCutOffOrSentToTheProxysReplacementsAndTheRestPasses) {
    ASSERT_TRUE(start());
    CurlRun run = fetch("/cut/x");
    EXPECT_EQ(run.exitStatus, kEmptyReply) << run.err;

    struct Row {
        std::string path;
        std::string replacement;
    };
    const Row rows[] = {
        {"/ads/page", "/blocked.html"},
        {"/ads/banner.gif", "/null.gif"},
        {"/ads/top.JPG", "/null.gif"},
        {"/ads/movie.swf", "/null.swf"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        run = fetch(row.path);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ASSERT_EQ(run.responses.size(), 1u);
        EXPECT_EQ(run.responses[0].statusLine().substr(0, 12), "HTTP/1.1 302");
        EXPECT_EQ(run.responses[0].header("Location"), self(row.replacement));
    }
    // The replacements come from the proxy itself.
    run = fetchFromProxy(self("/null.gif"));
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_TRUE(run.responses.at(0).body.starts_with("GIF89a"));
    run = fetchFromProxy(self("/null.swf"));
    EXPECT_TRUE(run.responses.at(0).body.starts_with("FWS"));
    run = fetchFromProxy(self("/blocked.html"));
    EXPECT_EQ(run.responses.at(0).body, "<p>blocked</p>");

    for (const std::string path : {"/page", "/ads/free/page", "/cutting"}) {
        SCOPED_TRACE(path);
        run = fetch(path);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.responses.at(0).body, "ok");
    }
    EXPECT_EQ(origin_.requests().size(), 3u);
}

TEST_F(BlacklistProgram, TheNextRequestAndAServersRedirectAreAnsweredFromTheBlockCache) {
    ASSERT_TRUE(start());
    EXPECT_EQ(fetch("/cut/x").exitStatus, kEmptyReply);
    EXPECT_EQ(fetch("/ads/a.gif").responses.at(0).header("Location"), self("/null.gif"));
    EXPECT_EQ(fetch("/cut/x").exitStatus, kEmptyReply);
    EXPECT_EQ(fetch("/ads/a.gif").responses.at(0).header("Location"), self("/null.gif"));
    EXPECT_EQ(fetch("/moved/cut/x").exitStatus, kEmptyReply);
    EXPECT_EQ(fetch("/moved/ads/a.gif").responses.at(0).header("Location"), self("/null.gif"));
    // The addresses that led there are blocked from now on without asking the server.
    EXPECT_EQ(fetch("/moved/cut/x").exitStatus, kEmptyReply);
    EXPECT_EQ(origin_.requests().size(), 2u);
    stop();

    // The filters were asked once for each blocked URL.
    std::string log = program_.logText();
    EXPECT_EQ(count(log, "Matching HTTP filter: \"Cut\""), 1) << log;
    EXPECT_EQ(count(log, "Matching HTTP filter: \"Ads\""), 1) << log;

    const std::string field = "[-0-9: ]+\r\n";
    const std::string head = "time            = " + field + "user\r\nfilter          = ";
    const std::string thread = "\r\nthread          = [0-9]+\r\nresource        = ";
    auto url = [this](const std::string& path) {
        return std::regex_replace(origin_.url(path), std::regex("[.]"), "[.]");
    };
    const std::string expected =
        head + "Cut" + thread + url("/cut/x") + "\r\nblocked\r\n\r\n" +  //
        head + "Ads" + thread + url("/ads/a.gif") + "\r\nredirected      = null.gif\r\n\r\n" +
        head + "Cut" + thread + url("/cut/x") +
        "\r\nblocked\r\ncomment         = Cached block\r\n\r\n" +  //
        head + "Ads" + thread + url("/ads/a.gif") +
        "\r\nredirected      = null.gif\r\ncomment         = Cached redirect\r\n\r\n" +  //
        head + "Cut" + thread + url("/cut/x") + "\r\nreferrer        = " + url("/moved/cut/x") +
        "\r\nblocked\r\ncomment         = Redirect to an address previously blocked by a "
        "filter\r\n\r\n" +  //
        head +
        "Ads" + thread + url("/ads/a.gif") + "\r\nreferrer        = " + url("/moved/ads/a.gif") +
        "\r\nredirected      = null.gif\r\ncomment         = Redirect to an address previously "
        "redirected by a filter\r\n\r\n" +  //
        head +
        "Cut" + thread + url("/moved/cut/x") +
        "\r\nblocked\r\ncomment         = Cached block\r\n\r\n";
    EXPECT_TRUE(std::regex_match(crunchLog(), std::regex(expected))) << crunchLog();
}

TEST_F(BlacklistProgram, TheBlockCacheSurvivesARestartUnlessTheFiltersChangedMeanwhile) {
    ASSERT_TRUE(start());
    EXPECT_EQ(fetch("/cut/x").exitStatus, kEmptyReply);
    stop();
    const std::string file = program_.directory().read("data/blockcache");
    EXPECT_NE(
        file.find("url = 127.0.0.1:" + std::to_string(origin_.endpoint().port) + "/cut/x\r\n"),
        std::string::npos)
        << file;

    ASSERT_TRUE(start());
    EXPECT_EQ(fetch("/cut/x").exitStatus, kEmptyReply);
    stop();
    EXPECT_EQ(count(crunchLog(), "Cached block"), 1);
    EXPECT_EQ(count(program_.logText(), "Matching HTTP filter: \"Cut\""), 1);

    // The Cut filter now leaves /cut/ alone: its old decision must not answer.
    std::string filters = kFilters;
    filters.replace(filters.find("*/cut/"), 6, "*/gone/");
    program_.directory().write("filters.cfg", filters);
    ASSERT_TRUE(start());
    CurlRun run = fetch("/cut/x");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body, "ok");
    stop();
    EXPECT_NE(program_.logText().find("Filters configuration changed, reseting " +
                                      program_.directory().path("data/blockcache")),
              std::string::npos);
    EXPECT_EQ(count(crunchLog(), "Cached block"), 1);
}

TEST_F(BlacklistProgram, WithFilteringSwitchedOffNoRequestMeetsAFilter) {
    program_.directory().write("toggle.cfg", "filtering = 0\r\nforwarding = 1\r\n");
    ASSERT_TRUE(start());
    for (const std::string path : {"/cut/x", "/ads/a.gif"}) {
        SCOPED_TRACE(path);
        CurlRun run = fetch(path);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.responses.at(0).body, "ok");
    }
    stop();
    EXPECT_EQ(program_.logText().find("Matching HTTP filter"), std::string::npos);
}

TEST_F(BlacklistProgram, ADamagedBlockCacheFileLoadsWhatIsWholeAndTheProxyStarts) {
    // A first run records the filters' checksum, so that the next keeps the file.
    ASSERT_TRUE(start());
    stop();
    const std::string host = "127.0.0.1:" + std::to_string(origin_.endpoint().port);
    const std::string time = formatDateTime(now());
    program_.directory().write("data/blockcache",
                               "user = \r\nurl = " + host + "/kept/x\r\ntime = " + time +
                                   "\r\nfilter = Old\r\naction = disconnect\r\n\r\n"
                                   "url = " +
                                   host + "\r\ntime = " + time +
                                   "\r\n\r\n"
                                   "\x01\xfe garbage = \xff\r\nurl = " +
                                   host + "/cut/y\r\nti");
    ASSERT_TRUE(start());
    EXPECT_EQ(fetch("/kept/x").exitStatus, kEmptyReply);
    CurlRun run = fetch("/page");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    stop();
    EXPECT_NE(program_.logText().find("Dropped damaged records of dynamic block list " +
                                      program_.directory().path("data/blockcache") + ": 2"),
              std::string::npos)
        << program_.logText();
    EXPECT_EQ(count(crunchLog(), "Cached block"), 1);
}

}  // namespace
}  // namespace zelk
