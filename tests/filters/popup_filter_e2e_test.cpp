// Pages through the built program with a Popup Filter for /popup/ and none elsewhere: curl
// as the client, an origin on 127.0.0.1. The guard script goes before the first body or
// script tag, the click handlers are wrapped, and the action log tells what was done.

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/net/curl_client.h"
#include "support/net/proxy_program.h"
#include "support/net/recording_origin.h"
#include "support/runtime/compression.h"

namespace zelk {
namespace {

using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::ReceivedRequest;

const std::string kFilters =
    "type = Popup Filter\r\nname = Popups\r\nenabled = true\r\nlogging = true\r\n"
    "include = */popup/*\r\nfix_popups = false\r\n\r\n";

const std::map<std::string, std::string> kPages = {
    {"head",
     "<html><head><title>t</title><script>open('ad.html')</script></head>"
     "<body onunload=\"open('bye.html')\">x</body></html>"},
    {"links",
     "<p>no body tag</p><a href=\"javascript:window.open('x.html')\">one</a>"
     "<a href=\"#\" onclick=\"show(pic(2))\">two</a><form onsubmit=\"return check()\">"},
};

std::string pathOf(const ReceivedRequest& request) {
    std::string line = request.line();
    std::size_t start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    std::string path = pathOf(request);
    auto page = kPages.find(path.substr(path.rfind('/') + 1));
    std::string body = page == kPages.end() ? "<p>none</p>" : page->second;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    if (path.find("/gzip/") != std::string::npos) {
        body = test::zlibCompress(body, 31);
        head += "Content-Encoding: gzip\r\n";
    }
    return connection.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                           body);
}

class PopupFilterProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program_.directory().write("filters.cfg", kFilters);
        ASSERT_TRUE(program_.start("crunch_log = true\r\n"));
    }

    std::string fetch(const std::string& path) {
        CurlRun run = fetchThroughProxy(program_.proxyUrl(), {origin_.url(path)});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        if (run.responses.size() != 1) return "no response";
        return run.responses[0].body;
    }

    test::RecordingOrigin origin_{respond};
    test::ProxyProgram program_;
};

TEST_F(PopupFilterProgram, TheScriptGoesInAndHandlersAreWrappedOnListedPagesOnly) {
    // The script, as far as the pages tell it apart: named, and opening windows
    // unchanged.
    const std::string script =
        "\r\n<!-- Popups -->\r\n<script language=\"JavaScript\">\r\n<!--\r\n"
        "function dummy(a,b,c) { return true; }\nwindow.onerror = dummy;\r\n";
    const std::string head = kPages.at("head");
    const std::string links = kPages.at("links");
    struct Row {
        const char* path;
        std::string before;  // what comes before the script; all of the page without one
        std::string after;   // what follows the script
    };
    const Row rows[] = {
        // The body after the script loses its unload handler.
        {"/popup/head", "<html><head><title>t</title>",
         "<script>open('ad.html')</script></head><body >x</body></html>"},
        {"/popup/gzip/head", "<html><head><title>t</title>",
         "<script>open('ad.html')</script></head><body >x</body></html>"},
        {"/popup/links",
         "<p>no body tag</p><a href=\"javascript:window.do_open('x.html')\" "
         "alt=\"javascript:window.open('x.html')\">one</a><a href=\"#\" "
         "onclick=\"(wo_on(),wo_off(show(pic(2))))\" alt=\"show(pic(2))\">two</a>"
         "<form onsubmit=\"return (wo_on(),wo_off(check()))\" alt=\"return check()\">",
         ""},
        {"/other/head", head, ""},
        {"/other/links", links, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::string body = fetch(row.path);
        std::size_t at = body.find(script);
        if (row.after.empty()) {
            EXPECT_EQ(body, row.before);
            continue;
        }
        ASSERT_NE(at, std::string::npos) << body;
        EXPECT_EQ(body.substr(0, at), row.before);
        EXPECT_NE(body.find("window.do_open=open_original;\r\n"), std::string::npos) << body;
        std::size_t end = body.find("</script>\r\n\r\n", at);
        ASSERT_NE(end, std::string::npos) << body;
        EXPECT_EQ(body.substr(end + 13), row.after);
    }

    program_.stop();
    std::string log = program_.directory().read("logs/crunch.log");
    EXPECT_NE(log.find("filter          = Popups"), std::string::npos) << log;
    EXPECT_NE(log.find("comment         = Inserted popup fixing code"), std::string::npos) << log;
    EXPECT_NE(log.find("changed         = <a href=\"#\" onclick=\"show(pic(2))\">\r\n"
                       "to              = <a href=\"#\" onclick=\"(wo_on(),wo_off(show(pic(2))))\" "
                       "alt=\"show(pic(2))\">\r\n"),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace zelk
