// The Request Header Filter through the built program: curl sends headers, the recording
// origin shows what arrived.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/net/curl_client.h"
#include "support/net/proxy_program.h"
#include "support/net/recording_origin.h"

namespace zelk {
namespace {

using test::CurlOptions;
using test::CurlRun;
using test::fetchThroughProxy;

const std::string kFilters =
    "type = Request Header Filter\r\nname = Heads\r\nenabled = true\r\nlogging = true\r\n"
    "include = *\r\nheader = X-Forwarded-For:delete\r\nheader = Via:replace:gateway\r\n"
    "header = User-Agent:random\r\nheader = Referer:random\r\nheader = Accept:leave\r\n\r\n";

class RequestHeaderProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program_.directory().write("filters.cfg", kFilters);
        ASSERT_TRUE(program_.start("crunch_log = true\r\n"));
    }

    test::ReceivedRequest fetchWith(const std::vector<std::string>& headers) {
        CurlOptions options;
        for (const std::string& header : headers) {
            options.extraArguments.push_back("-H");
            options.extraArguments.push_back(header);
        }
        std::size_t before = origin_.requests().size();
        CurlRun run = fetchThroughProxy(program_.proxyUrl(), {origin_.url("/page")}, options);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        std::vector<test::ReceivedRequest> requests = origin_.requests();
        EXPECT_EQ(requests.size(), before + 1);
        return requests.empty() ? test::ReceivedRequest() : requests.back();
    }

    test::RecordingOrigin origin_;
    test::ProxyProgram program_;
};

TEST_F(RequestHeaderProgram, TheServerGetsTheHeadAsTheRulesMadeIt) {
    test::ReceivedRequest got =
        fetchWith({"X-Forwarded-For: 10.9.8.7", "User-Agent: curl-test",
                   "Referer: http://elsewhere.example/from", "Accept: text/x-kept"});
    EXPECT_FALSE(got.hasHeader("X-Forwarded-For")) << got.head;
    EXPECT_FALSE(got.hasHeader("X-Forwarded-For-Changed")) << got.head;
    EXPECT_EQ(got.header("Via"), "gateway");
    EXPECT_EQ(got.header("Accept"), "text/x-kept");
    std::string agent = got.header("User-Agent");
    EXPECT_NE(agent, "curl-test");
    EXPECT_NE(agent.find('/'), std::string::npos) << agent;
    std::string referer = got.header("Referer");
    EXPECT_NE(referer, "http://elsewhere.example/from");
    EXPECT_TRUE(referer.starts_with("http://")) << referer;

    // A Referer into the requested site stays; the random User-Agent is the same as before.
    const std::string own = origin_.url("/index.html");
    got = fetchWith({"User-Agent: curl-test", "Referer: " + own});
    EXPECT_EQ(got.header("Referer"), own);
    EXPECT_EQ(got.header("User-Agent"), agent);

    program_.stop();
    std::string log = program_.directory().read("logs/crunch.log");
    EXPECT_NE(log.find("deleted header  = X-Forwarded-For\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("added header    = Via\r\nvalue           = gateway\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("changed header  = User-Agent\r\nvalue           = " + agent + "\r\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace zelk
