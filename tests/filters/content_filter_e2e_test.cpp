// The Content Filter through the built program: curl as the client, a recording origin on
// 127.0.0.1 serving a page with dictionary words and one without, the dictionary and the
// action log in the program's own directory. Block mode ends the exchange (or redirects)
// and its block cache entry answers the rest of the directory; censor and highlight mode
// rewrite the page; a page without the words passes byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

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

// curl's exit status when the connection ended without an answer.
constexpr int kEmptyReply = 52;

const std::string kDictionary = "casino*, poker!\r\ncards~\r\n";

// Scored: cards (context) in the title, poker (2), casino and casinos (the prefix casino,
// 1, and a repeat), cards again: (1 + 24 + 4 + 4) / 8 = 4.
const std::string kWordsPage =
    "<html><head><title>Cards</title></head><body><p>Poker night at the casino: casinos and "
    "cards.</p></body></html>";
const std::string kCleanPage =
    "<html><head><title>Weather</title></head><body><p>Rain at noon, sun after.</p>"
    "</body></html>";

const char kSpan[] = "<span style=\"{color:red;background-color:yellow;}\">";

std::string filters(const std::string& dictionary) {
    std::string common = "enabled = true\r\nlogging = true\r\ndictionary = " + dictionary + "\r\n";
    return "type = Content Filter\r\nname = Block\r\n" + common +
           "include = */blocky/*\r\nmin_score = 3\r\nmode = block\r\naction = disconnect\r\n\r\n"
           "type = Content Filter\r\nname = Send away\r\n" +
           common +
           "include = */redirecty/*\r\nmin_score = 3\r\nmode = block\r\naction = redirect\r\n\r\n"
           "type = Content Filter\r\nname = Censor\r\n" +
           common +
           "include = */censor/*\r\nmode = censor\r\n\r\n"
           "type = Content Filter\r\nname = Highlight\r\n" +
           common + "include = */highlight/*\r\nmode = highlight\r\n\r\n";
}

std::string pathOf(const ReceivedRequest& request) {
    std::string line = request.line();
    std::size_t start = line.find(' ') + 1;
    return line.substr(start, line.find(' ', start) - start);
}

// The last part of the path picks the page: "words..." or "clean...", ".gz" compressed,
// ".txt" as plain text, ".json" as JSON.
bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    std::string path = pathOf(request);
    std::string name = path.substr(path.rfind('/') + 1);
    std::string body = name.starts_with("words") ? kWordsPage : kCleanPage;
    std::string head = "HTTP/1.1 200 OK\r\n";
    std::string type = "text/html; charset=utf-8";
    if (name.ends_with(".txt")) type = "text/plain";
    if (name.ends_with(".json")) type = "application/json";
    if (name.ends_with(".gz")) {
        body = test::zlibCompress(body, 31);
        head += "Content-Encoding: gzip\r\n";
    }
    return connection.send(head + "Content-Type: " + type + "\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class ContentFilterProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program_.directory().write("words.dic", kDictionary);
        program_.directory().write("filters.cfg", filters(program_.directory().path("words.dic")));
        ASSERT_NO_FATAL_FAILURE(program_.writeConfig());
        program_.directory().write("httproot/blocked.html", "<p>blocked</p>");
        ASSERT_TRUE(program_.start("crunch_log = true\r\n"));
    }

    // One curl run per URL: curl would repeat a request whose kept connection ended
    // without an answer.
    CurlRun fetch(const std::string& path) {
        return fetchThroughProxy(program_.proxyUrl(), {origin_.url(path)});
    }
    std::string body(const std::string& path) {
        CurlRun run = fetch(path);
        EXPECT_EQ(run.exitStatus, 0) << path << ": " << run.err;
        return run.responses.empty() ? std::string("no response") : run.responses[0].body;
    }
    std::string crunchLog() {
        program_.stop();
        return program_.directory().read("logs/crunch.log");
    }

    test::RecordingOrigin origin_{respond};
    test::ProxyProgram program_;
};

TEST_F(ContentFilterProgram, APageWithTheWordsIsCutOffAndSoIsTheRestOfItsDirectory) {
    EXPECT_EQ(fetch("/blocky/dir/words.html").exitStatus, kEmptyReply);
    EXPECT_EQ(origin_.requests().size(), 1u);
    // The rest of the directory, and what lies below it, from the block cache: the server
    // is not asked.
    EXPECT_EQ(fetch("/blocky/dir/clean.html").exitStatus, kEmptyReply);
    EXPECT_EQ(fetch("/blocky/dir/sub/clean.txt").exitStatus, kEmptyReply);
    EXPECT_EQ(origin_.requests().size(), 1u);

    // Elsewhere: a page without the words passes byte for byte, words in a type that is
    // not text are not judged, and compressed text is judged decoded.
    EXPECT_EQ(body("/blocky/other/clean.html"), kCleanPage);
    EXPECT_EQ(body("/blocky/other/clean.gz"), kCleanPage);
    EXPECT_EQ(body("/blocky/json/words.json"), kWordsPage);
    EXPECT_EQ(fetch("/blocky/text/words.gz").exitStatus, kEmptyReply);
    EXPECT_EQ(body("/elsewhere/words.html"), kWordsPage);

    // Redirected to the block page, and the directory with it.
    for (const char* path : {"/redirecty/dir/words.txt", "/redirecty/dir/clean.txt"}) {
        SCOPED_TRACE(path);
        CurlRun run = fetch(path);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ASSERT_EQ(run.responses.size(), 1u);
        EXPECT_EQ(run.responses[0].statusLine().substr(0, 12), "HTTP/1.1 302");
        EXPECT_EQ(run.responses[0].header("Location"), program_.url("/blocked.html"));
    }
    EXPECT_EQ(origin_.requests().size(), 7u);

    std::string log = crunchLog();
    EXPECT_EQ(count(log, "filter          = Block\r\n"), 4) << log;
    EXPECT_EQ(count(log, "filter          = Send away\r\n"), 2) << log;
    EXPECT_NE(log.find("resource        = " + origin_.url("/blocky/dir/words.html") +
                       "\r\nblocked\r\n\r\n"),
              std::string::npos)
        << log;
    for (const char* path : {"/blocky/dir/clean.html", "/blocky/dir/sub/clean.txt"}) {
        EXPECT_NE(log.find("resource        = " + origin_.url(path) +
                           "\r\nblocked\r\ncomment         = Cached block\r\n\r\n"),
                  std::string::npos)
            << path << "\n"
            << log;
    }
    EXPECT_NE(log.find("resource        = " + origin_.url("/redirecty/dir/clean.txt") +
                       "\r\nredirected      = blocked.html\r\ncomment         = Cached "
                       "redirect\r\n\r\n"),
              std::string::npos)
        << log;
}

TEST_F(ContentFilterProgram, CensorAndHighlightRewriteTheWordsOfThePageBody) {
    const std::string censored =
        "<html><head><title>Cards</title></head><body><p>***** night at the ******: ******* "
        "and cards.</p></body></html>";
    EXPECT_EQ(body("/censor/words.html"), censored);
    EXPECT_EQ(body("/censor/words.gz"), censored);
    EXPECT_EQ(body("/censor/clean.html"), kCleanPage);
    // Not HTML: untouched.
    EXPECT_EQ(body("/censor/words.txt"), kWordsPage);

    const std::string table =
        "<br><hr>\r\n<center><b>Highlight</b><br>\r\n<table border=1 bgcolor=#EEEEEE>\r\n"
        "<tr><td align=\"left\"><font color=\"black\">casino</font></td>"
        "<td align=\"right\"><font color=\"black\">2</font></td></tr>\r\n"
        "<tr><td align=\"left\"><font color=\"black\">cards</font></td>"
        "<td align=\"right\"><font color=\"black\">2</font></td></tr>\r\n"
        "<tr><td align=\"left\"><font color=\"black\">poker</font></td>"
        "<td align=\"right\"><font color=\"black\">1</font></td></tr>\r\n"
        "</table>\r\n</center><br><br>\r\n\r\n";
    EXPECT_EQ(body("/highlight/words.html"),
              std::string("<html><head><title>Cards</title></head><body><p>") + kSpan +
                  "Poker</span> night at the " + kSpan + "casino</span>: " + kSpan +
                  "casinos</span> and cards.</p>" + table + "</body></html>");
    EXPECT_EQ(body("/highlight/clean.html"), kCleanPage);

    // Rewriting pages is no decision of the kind the action log records.
    EXPECT_EQ(count(crunchLog(), "filter "), 0);
}

}  // namespace
}  // namespace zelk
