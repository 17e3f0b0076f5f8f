// The Form Filler through the built program: curl as the client and a recording origin on
// 127.0.0.1 that serves a page with two forms, one sent with GET and one with POST. What a
// user submits is filled in when the page is loaded again, escaped for its attribute, and
// is kept in the "formcache" file across a restart; the file is readable by its owner only.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/net/curl_client.h"
#include "support/net/proxy_program.h"
#include "support/net/recording_origin.h"

namespace zelk {
namespace {

using test::CurlOptions;
using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::ReceivedRequest;

const std::string kFilters =
    "type = Form Filler\r\nname = Forms\r\nenabled = true\r\nlogging = true\r\n"
    "include = *\r\nauto = true\r\nfield = Email:ann@example.test\r\nfield = pw:hunter2\r\n\r\n";

const std::string kPage =
    "<html><form action=/check method=get><input name=login><input type=password name=pw>"
    "<input name=email><select name=city><option value=bern selected>Bern"
    "<option value=basel>Basel</select></form>"
    "<form action=/post method=post><input name=note></form></html>";

bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    std::string body = "done";
    std::string type = "text/plain";
    if (request.line().starts_with("GET /login.html ")) {
        body = kPage;
        type = "text/html";
    }
    return connection.send("HTTP/1.1 200 OK\r\nContent-Type: " + type + "\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
}

class FormFillerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program_.directory().write("filters.cfg", kFilters);
        ASSERT_TRUE(program_.start("crunch_log = true\r\n"));
    }
    std::string loadPage() {
        CurlRun run = fetchThroughProxy(program_.proxyUrl(), {origin_.url("/login.html")});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return run.responses.empty() ? std::string() : run.responses[0].body;
    }
    // Sends a form from the page, as a browser does: with the page as the referrer.
    void submit(const std::string& path, const std::string& postData = {}) {
        CurlOptions options;
        options.extraArguments = {"--referer", origin_.url("/login.html")};
        if (!postData.empty()) {
            options.extraArguments.push_back("--data");
            options.extraArguments.push_back(postData);
        }
        CurlRun run = fetchThroughProxy(program_.proxyUrl(), {origin_.url(path)}, options);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ASSERT_EQ(run.responses.size(), 1u);
        EXPECT_EQ(run.responses[0].body, "done");
    }

    test::RecordingOrigin origin_{respond};
    test::ProxyProgram program_;
};

TEST_F(FormFillerProgram, SubmittedValuesAreFilledInAgainAndKeptInTheOwnersFile) {
    // The first visit: only the static entries are filled in.
    const std::string firstVisit =
        "<html><form action=/check method=get><input name=login><input type=password name=pw "
        "value=\"hunter2\">"
        "<input name=email value=\"ann@example.test\"><select name=city><option value=bern "
        "selected>Bern<option value=basel>Basel</select></form>"
        "<form action=/post method=post><input name=note></form></html>";
    EXPECT_EQ(loadPage(), firstVisit);

    // A form sent from a page the filter never showed teaches nothing.
    CurlOptions elsewhere;
    elsewhere.extraArguments = {"--referer", origin_.url("/other.html")};
    fetchThroughProxy(program_.proxyUrl(), {origin_.url("/check?login=mallory")}, elsewhere);

    submit("/check?login=ann+b&pw=secret&city=basel");
    const std::string postBody = "note=%22%3E%3Cscript%3Ealert(1)%3C%2Fscript%3E";
    submit("/post", postBody);
    // The body reaches the origin as the client sent it.
    bool posted = false;
    for (const ReceivedRequest& request : origin_.requests()) {
        if (request.line().starts_with("POST /post ")) {
            posted = true;
            EXPECT_EQ(request.body, postBody);
        }
    }
    EXPECT_TRUE(posted);

    const std::string filled =
        "<html><form action=/check method=get><input name=login value=\"ann b\"><input "
        "type=password name=pw value=\"hunter2\"><input name=email "
        "value=\"ann@example.test\"><select "
        "name=city><option value=bern >Bern<option value=basel selected=\"\">Basel</select>"
        "</form><form action=/post method=post><input name=note "
        "value=\"&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\"></form></html>";
    EXPECT_EQ(loadPage(), filled);

    // Saved when the program stops: what was learned, never the password, and for the
    // owner's eyes only.
    test::ProcessResult result = program_.stop();
    EXPECT_EQ(result.exitStatus, 0);
    const std::string path = program_.directory().path("data/formcache");
    ASSERT_TRUE(std::filesystem::exists(path));
    using std::filesystem::perms;
    EXPECT_EQ(std::filesystem::status(path).permissions() & (perms::group_all | perms::others_all),
              perms::none);
    std::string cache = program_.directory().read("data/formcache");
    EXPECT_EQ(cache.find("user = \r\npage = 127.0.0.1/login.html\r\ntime = "), 0u) << cache;
    EXPECT_NE(cache.find("\r\nwhat = city:basel\r\nwhat = login:ann b\r\n"
                         "what = note:\"><script>alert(1)</script>\r\n"),
              std::string::npos)
        << cache;
    EXPECT_EQ(cache.find("secret"), std::string::npos) << cache;
    EXPECT_EQ(cache.find("mallory"), std::string::npos) << cache;

    // Every change is in the action log, before and after.
    std::string log = program_.directory().read("logs/crunch.log");
    EXPECT_NE(log.find("changed         = <input name=login>\r\nto              = <input "
                       "name=login value=\"ann b\">\r\n"),
              std::string::npos)
        << log;
    // A password filled in is logged as such, never as it is.
    EXPECT_NE(log.find("to              = <input type=password name=pw value=\"********\">"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("hunter2"), std::string::npos) << log;

    // Started again, the program fills the form from the file.
    ASSERT_TRUE(program_.start("crunch_log = true\r\n"));
    EXPECT_EQ(loadPage(), filled);
}

}  // namespace
}  // namespace zelk
