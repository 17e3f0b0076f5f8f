// The Shortcut Filter through the built program: curl asks for a keyword host, the proxy
// answers with a redirect without asking any server.

#include <gtest/gtest.h>

#include <string>

#include "support/net/curl_client.h"
#include "support/net/proxy_program.h"
#include "support/net/recording_origin.h"

namespace zelk {
namespace {

using test::CurlRun;
using test::fetchThroughProxy;

TEST(ShortcutProgram, KeywordsAreRedirectedAndOtherRequestsPass) {
    test::RecordingOrigin origin;
    test::ProxyProgram program;
    const std::string site = origin.endpoint().toString();
    program.directory().write("filters.cfg",
                              "type = Shortcut Filter\r\nname = Short\r\nenabled = true\r\n"
                              "logging = true\r\nshortcut = News: " +
                                  site + "/today\r\nshortcut = http://oldsite/: " + site +
                                  "/new\r\n\r\n");
    ASSERT_TRUE(program.start());
    struct Row {
        std::string url;
        std::string location;
    };
    const Row rows[] = {
        // (In this order: the block cache remembers the redirect of "/" for all below it.)
        {"http://news/sports", "http://" + site + "/sports"},
        {"http://news/", "http://" + site + "/today"},
        {"http://news/sports", "http://" + site + "/sports"},
        {"http://oldsite/", "http://" + site + "/new"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        CurlRun run = fetchThroughProxy(program.proxyUrl(), {row.url});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ASSERT_EQ(run.responses.size(), 1u);
        EXPECT_EQ(run.responses[0].statusLine().substr(0, 12), "HTTP/1.1 302");
        EXPECT_EQ(run.responses[0].header("Location"), row.location);
    }
    EXPECT_TRUE(origin.requests().empty());
    CurlRun run = fetchThroughProxy(program.proxyUrl(), {origin.url("/other")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body, "ok");
    EXPECT_EQ(origin.requests().size(), 1u);
}

}  // namespace
}  // namespace zelk
