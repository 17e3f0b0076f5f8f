// Pages through the built program with two Script Filters: one that removes everything
// under /scripts/, one that removes only applets under /applets/. curl as the client, an
// origin on 127.0.0.1 that answers plain and compressed. The action log has one record
// per removed element.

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
    "type = Script Filter\r\nname = No scripts\r\nenabled = true\r\nlogging = true\r\n"
    "include = */scripts/*\r\neat_scripts = true\r\neat_applets = true\r\n"
    "eat_objects = true\r\n\r\n"
    "type = Script Filter\r\nname = No applets\r\nenabled = true\r\nlogging = true\r\n"
    "include = */applets/*\r\neat_applets = true\r\n\r\n";

const std::string kPage =
    "<html><head><script>var s = '</b>'; if (a < b) go()</script></head>"
    "<body onload=\"init()\"><a href=\"javascript:window.open('page.html','help')\">help</a> "
    "<a href=\"javascript:history.back()\">back</a> <a href=\"javascript:doMagic()\">magic</a> "
    "<img src=p.gif onclick=\"popUp('photo.html')\" onerror=\"evil()\">"
    "<div onclick=\"go('next.html')\">next</div>"
    "<div onclick=\"go('x.html&#39;+evil()+&#39;.html')\">trap</div>"
    "<applet code=A.class><param name=p value=1>no java</applet>"
    "<object data=m.swf><object data=n.swf></object>no flash</object>end</body></html>";

const std::string kWithoutScripts =
    "<html><head></head><body ><a href=\"page.html\" target=\"help\">help</a> "
    "<a href=\"javascript:history.back()\">back</a> <a >magic</a> "
    "<img src=p.gif onclick=\"window.open('photo.html','','');return false;\" >"
    "<div onclick=\"window.location='next.html';return false;\">next</div>"
    "<div onclick=\"window.location='x.html\\x27+evil()+\\x27.html';return false;\">trap</div>"
    "end</body></html>";

const std::string kWithoutApplets =
    "<html><head><script>var s = '</b>'; if (a < b) go()</script></head>"
    "<body onload=\"init()\"><a href=\"javascript:window.open('page.html','help')\">help</a> "
    "<a href=\"javascript:history.back()\">back</a> <a href=\"javascript:doMagic()\">magic</a> "
    "<img src=p.gif onclick=\"popUp('photo.html')\" onerror=\"evil()\">"
    "<div onclick=\"go('next.html')\">next</div>"
    "<div onclick=\"go('x.html&#39;+evil()+&#39;.html')\">trap</div>"
    "<object data=m.swf><object data=n.swf></object>no flash</object>end</body></html>";

std::string pathOf(const ReceivedRequest& request) {
    std::string line = request.line();
    std::size_t start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    std::string path = pathOf(request);
    std::string body = kPage;
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
    if (path.ends_with("/gzip")) {
        body = test::zlibCompress(body, 31);
        head += "Content-Encoding: gzip\r\n";
    }
    return connection.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                           body);
}

class ScriptFilterProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program_.directory().write("filters.cfg", kFilters);
        ASSERT_TRUE(program_.start("crunch_log = true\r\n"));
    }

    test::RecordingOrigin origin_{respond};
    test::ProxyProgram program_;
};

TEST_F(ScriptFilterProgram, ActiveContentGoesAndLinksStayUsable) {
    struct Row {
        const char* path;
        std::string body;
    };
    const Row rows[] = {
        {"/scripts/plain", kWithoutScripts},
        {"/scripts/gzip", kWithoutScripts},
        {"/applets/plain", kWithoutApplets},
        {"/other/plain", kPage},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        CurlRun run = fetchThroughProxy(program_.proxyUrl(), {origin_.url(row.path)});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ASSERT_EQ(run.responses.size(), 1u);
        EXPECT_EQ(run.responses[0].body, row.body);
    }

    program_.stop();
    std::string log = program_.directory().read("logs/crunch.log");
    auto count = [&](const std::string& text) {
        int n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    // Two pages without scripts, each with a script, an applet and an outer object; the
    // applet of the third page.
    EXPECT_EQ(count("deleted         = <script>\r\n"), 2) << log;
    EXPECT_EQ(count("deleted         = <applet code=A.class>\r\n"), 3) << log;
    EXPECT_EQ(count("deleted         = <object data=m.swf>\r\n"), 2) << log;
    EXPECT_EQ(count("deleted         = <object data=n.swf>\r\n"), 0) << log;
    EXPECT_EQ(count("filter          = No applets\r\n"), 1) << log;
    EXPECT_EQ(count("changed         = <body onload=\"init()\">\r\nto              = <body >\r\n"),
              2)
        << log;
}

}  // namespace
}  // namespace zelk
