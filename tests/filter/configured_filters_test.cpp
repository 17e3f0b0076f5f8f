// The configured filters as the request handler meets them: a proxy in the test process
// whose filter port is ConfiguredFilters over a manager and a whitelist of the test's own,
// with the tests' filter class, curl as the client and a recording origin.

#include "filter/configured_filters.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filter/block_cache.h"
#include "filter/filter_manager.h"
#include "filter/whitelist.h"
#include "proxy/proxy_settings.h"
#include "runtime/action_log.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/filter/test_filter.h"
#include "support/net/curl_client.h"
#include "support/net/in_process_proxy.h"
#include "support/net/recording_origin.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::CurlRun;
using test::fetchThroughProxy;
using test::LogCapture;
using test::LoopbackConnection;
using test::ReceivedRequest;
using test::RecordingOrigin;

std::string pathOf(const ReceivedRequest& request) {
    std::string line = request.line();
    std::size_t start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

std::string answer(const std::string& status, const std::string& headers, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\n" + headers +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// "/moved" redirects elsewhere, "/to/<path>" to that path here, "/missing" is not found, "/stream"
// is a server push, "/blocking" holds the word that makes the tests' raw filter block; every other
// path is a page that greets the world and echoes what the request body said.
bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    std::string path = pathOf(request);
    if (path == "/moved") {
        return connection.send(answer("302 Found", "Location: http://elsewhere.test/\r\n", ""));
    }
    if (path.starts_with("/to/")) {
        // A redirect to the rest of the path on this server.
        std::string location = "http://" + request.header("Host") + path.substr(3);
        return connection.send(
            answer("301 Moved Permanently", "Location: " + location + "\r\n", ""));
    }
    if (path == "/missing") {
        return connection.send(answer("404 Not Found", "Content-Type: text/plain\r\n", "world"));
    }
    if (path == "/stream") {
        return connection.send(
            answer("200 OK", "Content-Type: multipart/x-mixed-replace; boundary=x\r\n", "world"));
    }
    std::string body = path == "/blocking" ? "BLOCK the world" : "hello world" + request.body;
    return connection.send(answer("200 OK", "Content-Type: text/plain\r\n", body));
}

class ConfiguredFiltersTest : public ::testing::Test {
protected:
    ConfiguredFiltersTest() {
        manager_.registerType(std::string(test::TestFilter::kTypeName),
                              [] { return std::make_unique<test::TestFilter>(); });
        // A whitelist starts out exempting everything until its file is read.
        StringStream none("");
        whitelist_.load(none);
    }

    // One filters-file record of the tests' class, enabled for every URL.
    static std::string record(const std::string& name, const std::string& settings) {
        return "type = Test Filter\r\nname = " + name +
               "\r\nenabled = true\r\nlogging = true\r\ninclude = *\r\n" + settings + "\r\n\r\n";
    }
    void loadFilters(const std::string& text) {
        StringStream source(text);
        ASSERT_TRUE(manager_.load(source));
    }
    CurlRun fetch(const std::vector<std::string>& paths, test::CurlOptions options = {}) {
        std::vector<std::string> urls;
        for (const std::string& path : paths) urls.push_back(origin_.url(path));
        return fetchThroughProxy(proxy_.proxyUrl(), urls, options);
    }
    std::string selfUrl(const std::string& path) const {
        return "http://" + proxy_.endpoint().toString() + path;
    }

    FilterManager manager_;
    Whitelist whitelist_;
    ConfiguredFilters filters_{manager_, whitelist_, BlockCache::instance()};
    RecordingOrigin origin_{respond};
    test::InProcessProxy proxy_{{}, &filters_};  // last: its handlers use the members above
};

TEST_F(ConfiguredFiltersTest, BothHeadsPassTheHttpActionsOfTheFiltersInListOrder) {
    loadFilters(record("First", "kinds = http") + record("Second", "kinds = http") +
                record("Off", "kinds = http\r\nenabled = false"));
    LogCapture capture;
    CurlRun run = fetch({"/page"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_EQ(origin_.requests().size(), 1u);
    EXPECT_EQ(origin_.requests()[0].headerValues("X-Test-Filter"),
              (std::vector<std::string>{"First", "Second"}));
    EXPECT_NE(run.responses[0].head.find("X-Test-Filter: First\r\nX-Test-Filter: Second"),
              std::string::npos)
        << run.responses[0].head;
    EXPECT_EQ(run.responses[0].body, "hello world");
    // Once for the request head and once for the response head.
    EXPECT_EQ(capture.messagesStartingWith("Matching"),
              (std::vector<std::string>{
                  "Matching HTTP filter: \"First\"", "Matching HTTP filter: \"Second\"",
                  "Matching HTTP filter: \"First\"", "Matching HTTP filter: \"Second\""}));
}

TEST_F(ConfiguredFiltersTest, AnHttpActionsDecisionAnswersTheClientWithoutAskingTheServer) {
    struct Row {
        std::string name;
        std::string settings;
        std::string status;
        std::string location;
    };
    const Row rows[] = {
        {"replacement on the proxy", "redirect = null.gif", "302", selfUrl("/null.gif")},
        {"path on the proxy", "redirect = /blocked.html", "302", selfUrl("/blocked.html")},
        {"absolute target", "redirect = http://elsewhere.test/x", "302", "http://elsewhere.test/x"},
        {"status", "status = 403", "403", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row's decision, not the one before it remembered for the same URL.
        BlockCache::instance().clear();
        loadFilters(record("Decider", "kinds = http\r\n" + row.settings) +
                    record("Later", "kinds = http\r\nstatus = 500"));
        CurlRun run = fetch({"/page", "/page"});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ASSERT_EQ(run.responses.size(), 2u);
        for (const test::CurlResponse& response : run.responses) {
            EXPECT_EQ(response.statusLine().substr(9, 3), row.status);
            EXPECT_EQ(response.header("Location"), row.location);
            EXPECT_EQ(response.header("Content-Length"), "0");
        }
        // Both answers came on one connection, which the decision left open.
        EXPECT_EQ(run.responses[1].newConnections, 0);
    }
    EXPECT_TRUE(origin_.requests().empty());
}

TEST_F(ConfiguredFiltersTest, RawFiltersRewriteTheBodiesOfRequestsAndOfSuccessfulResponses) {
    // The request body keeps its length: its head, with the length, has gone out before
    // the body is read.
    loadFilters(record("Rewriter", "kinds = raw, raw_request\r\nfrom = world\r\nto = WORLD") +
                record("Lengthener", "kinds = raw\r\nfrom = WORLD\r\nto = filters"));
    test::CurlOptions post;
    post.extraArguments = {"--data-binary", " and the world"};
    CurlRun run = fetch({"/page"}, post);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(origin_.requests().at(0).body, " and the WORLD");
    EXPECT_EQ(run.responses.at(0).body, "hello filters and the filters");

    // Only a response with status 200 reaches the raw filters.
    run = fetch({"/missing"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body, "world");
}

TEST_F(ConfiguredFiltersTest, ARawFilterThatBlocksEndsTheConnectionWithoutAnAnswer) {
    loadFilters(record("Blocker", "kinds = raw"));
    CurlRun run = fetch({"/blocking"});
    // curl: "Empty reply from server".
    EXPECT_EQ(run.exitStatus, 52) << run.err;
    EXPECT_EQ(origin_.requests().size(), 1u);
}

TEST_F(ConfiguredFiltersTest, RedirectsAndServerPushesPassTheResponseFiltersUntouched) {
    loadFilters(record("Everything", "kinds = http, raw\r\nfrom = world\r\nto = filters"));
    CurlRun run = fetch({"/moved", "/stream"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_EQ(run.responses.size(), 2u);
    EXPECT_EQ(run.responses[0].header("Location"), "http://elsewhere.test/");
    EXPECT_FALSE(run.responses[0].hasHeader("X-Test-Filter"));
    EXPECT_FALSE(run.responses[1].hasHeader("X-Test-Filter"));
    EXPECT_EQ(run.responses[1].body, "world");
    // The request heads were filtered all the same.
    for (const ReceivedRequest& request : origin_.requests()) {
        EXPECT_EQ(request.header("X-Test-Filter"), "Everything");
    }
}

// The records of the action log, each without its time and thread lines.
std::vector<std::string> actionRecords(const std::string& log) {
    std::vector<std::string> records;
    std::size_t start = 0;
    for (std::size_t end; (end = log.find("\r\n\r\n", start)) != std::string::npos;
         start = end + 4) {
        std::string record;
        std::string text = log.substr(start, end - start + 2);
        for (std::size_t at = 0, next; (next = text.find("\r\n", at)) != std::string::npos;
             at = next + 2) {
            std::string line = text.substr(at, next - at);
            if (!line.starts_with("time ") && !line.starts_with("thread ")) {
                record += line + "\n";
            }
        }
        records.push_back(record);
    }
    return records;
}

TEST_F(ConfiguredFiltersTest, EarlierDecisionsAnswerFromTheBlockCacheBeforeAnyFilter) {
    test::TempDirectory logs;
    ASSERT_TRUE(ActionLog::instance().open(logs.path("crunch.log")));
    BlockCache::instance().clear();
    loadFilters(record("Redirector",
                       "kinds = http\r\nredirect = null.gif\r\n"
                       "include_list = */redirected") +
                record("Blocker", "kinds = raw\r\ninclude_list = */blocking"));
    CurlRun run = fetch({"/redirected"});
    EXPECT_EQ(run.responses.at(0).header("Location"), selfUrl("/null.gif"));
    // Alone: curl tries a request again on a new connection when a kept one ends without
    // an answer.
    run = fetch({"/blocking"});
    EXPECT_EQ(run.exitStatus, 52) << run.err;
    ASSERT_EQ(origin_.requests().size(), 1u);

    // No filter is asked again.
    loadFilters("");
    LogCapture capture;
    run = fetch({"/redirected", "/redirected/below"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const test::CurlResponse& response : run.responses) {
        EXPECT_EQ(response.header("Location"), selfUrl("/null.gif"));
    }
    run = fetch({"/blocking"});
    EXPECT_EQ(run.exitStatus, 52) << run.err;
    EXPECT_EQ(origin_.requests().size(), 1u);
    // A server's redirect to a blocked address ends the exchange as well, and the address
    // that led there is answered from the cache next time.
    run = fetch({"/to/blocking"});
    EXPECT_EQ(run.exitStatus, 52) << run.err;
    EXPECT_EQ(origin_.requests().size(), 2u);
    run = fetch({"/to/blocking"});
    EXPECT_EQ(run.exitStatus, 52) << run.err;
    EXPECT_EQ(origin_.requests().size(), 2u);
    // Only a GET is answered from the cache.
    test::CurlOptions post;
    post.extraArguments = {"--data-binary", "x"};
    run = fetch({"/redirected"}, post);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body, "hello worldx");
    EXPECT_TRUE(capture.messagesStartingWith("Matching").empty());
    ActionLog::instance().close();

    const std::string page = origin_.url("/redirected");
    const std::string blocking = origin_.url("/blocking");
    const std::string leading = origin_.url("/to/blocking");
    const std::string user = "user\nfilter          = ";
    EXPECT_EQ(
        actionRecords(logs.read("crunch.log")),
        (std::vector<std::string>{
            user + "Redirector\nresource        = " + page + "\nredirected      = null.gif\n",
            user + "Blocker\nresource        = " + blocking + "\nblocked\n",
            user + "Redirector\nresource        = " + page +
                "\nredirected      = null.gif\ncomment         = Cached redirect\n",
            user + "Redirector\nresource        = " + page +
                "/below\nredirected      = null.gif\ncomment         = Cached redirect\n",
            user + "Blocker\nresource        = " + blocking +
                "\nblocked\ncomment         = Cached block\n",
            user + "Blocker\nresource        = " + blocking + "\nreferrer        = " + leading +
                "\nblocked\ncomment         = Redirect to an address previously blocked "
                "by a filter\n",
            user + "Blocker\nresource        = " + leading +
                "\nblocked\ncomment         = Cached block\n",
        }));
}

TEST_F(ConfiguredFiltersTest, WhitelistedRequestsAndThoseWhileFilteringIsOffMeetNoFilter) {
    loadFilters(record("Everything", "kinds = http, raw\r\nfrom = world\r\nto = filters"));
    whitelist_.setIncludeLines("*/free/");
    struct Row {
        std::string name;
        std::string path;
        bool filtering;
        bool filtered;
    };
    const Row rows[] = {
        {"filtered", "/page", true, true},
        {"whitelisted", "/free/page", true, false},
        {"filtering switched off", "/page", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        proxySettings().filtering = row.filtering;
        LogCapture capture;
        std::size_t before = origin_.requests().size();
        CurlRun run = fetch({row.path});
        proxySettings().filtering = true;
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ASSERT_EQ(origin_.requests().size(), before + 1);
        EXPECT_EQ(origin_.requests().back().hasHeader("X-Test-Filter"), row.filtered);
        EXPECT_EQ(run.responses.at(0).hasHeader("X-Test-Filter"), row.filtered);
        EXPECT_EQ(run.responses.at(0).body, row.filtered ? "hello filters" : "hello world");
        EXPECT_EQ(capture.messagesStartingWith("Matching").empty(), !row.filtered);
    }
}

// A raw filter that decides as its filter's settings say: redirect, status or block.
class DecidingRawFilter : public RawFilter {
public:
    DecidingRawFilter(const FilterContext& context, int code, std::string target)
        : RawFilter(context, "Decider", false, 4096), code_(code), target_(std::move(target)) {}

protected:
    void processBody() override {
        if (code_ == kBlocked) {
            block();
        } else if (code_ == kRedirected) {
            redirect(target_);
        } else {
            answerWithStatus(code_);
        }
    }

private:
    int code_;
    std::string target_;
};

class DecidingFilter : public Filter {
public:
    DecidingFilter(int code, std::string target) : code_(code), target_(std::move(target)) {}
    std::string_view typeName() const override { return "Deciding Filter"; }
    std::unique_ptr<Filter> clone() const override {
        return std::make_unique<DecidingFilter>(*this);
    }
    std::unique_ptr<RawFilter> createRawFilter(const FilterContext& context) const override {
        return std::make_unique<DecidingRawFilter>(context, code_, target_);
    }

private:
    int code_;
    std::string target_;
};

TEST(ConfiguredFilters, TheRawChainHasDecidedWhenTheResponseBodyComesBack) {
    AddressSettings addresses;
    addresses.selfAddress = "proxy.test:8080";
    proxySettings().publishAddresses(addresses);
    struct Row {
        std::string name;
        int code;
        std::string target;
        FilterVerdict verdict;
    };
    const Row rows[] = {
        {"blocked", FilterAction::kBlocked, "", FilterVerdict::disconnect()},
        {"redirected to a replacement", FilterAction::kRedirected, "null.gif",
         FilterVerdict::redirect("http://proxy.test:8080/null.gif")},
        {"redirected elsewhere", FilterAction::kRedirected, "http://elsewhere.test/",
         FilterVerdict::redirect("http://elsewhere.test/")},
        {"answered", 404, "", FilterVerdict::answer(404)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FilterManager manager;
        manager.registerType("Deciding Filter", [&row] {
            return std::make_unique<DecidingFilter>(row.code, row.target);
        });
        manager.create("Deciding Filter", "Decider");
        Whitelist whitelist;
        ConfiguredFilters filters(manager, whitelist, BlockCache::instance());
        test::FakeFilterContext context("http://www.site.test/page");
        StringStream body("the page");
        FilteredBody filtered = filters.filterResponseBody(context, body);
        EXPECT_EQ(filtered.verdict, row.verdict);
        ASSERT_NE(filtered.stream, nullptr);
    }
}

}  // namespace
}  // namespace zelk
