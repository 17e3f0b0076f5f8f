// HTML pages through the built program with a Tag Filter that strips "b" tags under
// /tagged/: curl as the client, a recording origin on 127.0.0.1 that answers compressed,
// chunked and plain. A rewritten page reaches the client decoded and re-framed; what no
// stage wants passes byte for byte. Then every kind of tag action on one page, with the
// records they leave.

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
    "type = Tag Filter\r\nname = Unbold\r\nenabled = true\r\nlogging = true\r\n"
    "include = */tagged/*\r\ntag = b: strip\r\n\r\n";

// Markup that the tokenizer would write back normalised (the blanks around "=", the junk
// in the tag), so that a page passed byte for byte shows it was not tokenized.
const std::string kPage =
    "<html><body><p>one <b>two</b> three</p><A HREF = x.html junk\" >link</A>"
    "<b\n>four</b>" +
    std::string("\x00\x80\xff", 3) + "</body></html>";
const std::string kRewritten = "<html><body><p>one two three</p><A HREF=x.html junk>link</A>four" +
                               std::string("\x00\x80\xff", 3) + "</body></html>";

std::string chunked(const std::string& body) {
    std::string framed;
    for (std::size_t at = 0; at < body.size(); at += 7) {
        std::string piece = body.substr(at, 7);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        framed += std::string(size) + "\r\n" + piece + "\r\n";
    }
    return framed + "0\r\n\r\n";
}

// The path's last part picks the answer: its coding, framing and type.
bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    std::string line = request.line();
    std::size_t start = line.find(' ') + 1;
    std::string path = line.substr(start, line.find(' ', start) - start);
    std::string kind = path.substr(path.rfind('/') + 1);
    std::string type = "Content-Type: text/html; charset=iso-8859-1\r\n";
    std::string head = "HTTP/1.1 200 OK\r\n";
    std::string body = kPage;
    if (kind == "gzip") {
        body = test::zlibCompress(kPage, 31);
        head += "Content-Encoding: gzip\r\n";
    } else if (kind == "deflate") {
        body = test::zlibCompress(kPage, -15);
        head += "Content-Encoding: deflate\r\n";
    } else if (kind == "text") {
        type = "Content-Type: text/plain\r\n";
    }
    if (kind == "chunked") {
        return connection.send(head + type + "Transfer-Encoding: chunked\r\n\r\n" + chunked(body));
    }
    return connection.send(head + type + "Content-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body);
}

class TagFilterProgram : public ::testing::Test {
protected:
    void SetUp() override {
        program_.directory().write("filters.cfg", kFilters);
        ASSERT_TRUE(program_.start("crunch_log = true\r\n"));
    }

    test::RecordingOrigin origin_{respond};
    test::ProxyProgram program_;
};

TEST_F(TagFilterProgram, RewrittenPagesGoOutDecodedAndReframedAndTheRestPassesByteForByte) {
    struct Row {
        const char* path;
        std::string body;
        // The body goes on as the server sent it, with the server's Content-Length.
        bool asSent;
    };
    const Row rows[] = {
        {"/tagged/gzip", kRewritten, false},
        {"/tagged/deflate", kRewritten, false},
        {"/tagged/chunked", kRewritten, false},
        {"/tagged/plain", kRewritten, false},
        // Not HTML: no stage, whatever the URL.
        {"/tagged/text", kPage, true},
        // HTML that no stage wants, compressed or not: decoded, but never tokenized.
        {"/other/plain", kPage, true},
        {"/other/gzip", kPage, false},
    };
    for (bool http10 : {false, true}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.path) + (http10 ? " HTTP/1.0" : " HTTP/1.1"));
            CurlOptions options;
            options.http10 = http10;
            CurlRun run = fetchThroughProxy(program_.proxyUrl(), {origin_.url(row.path)}, options);
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            ASSERT_EQ(run.responses.size(), 1u);
            const test::CurlResponse& response = run.responses[0];
            EXPECT_EQ(response.body, row.body);
            EXPECT_FALSE(response.hasHeader("Content-Encoding")) << response.head;
            if (row.asSent) {
                // The server's own framing holds, and the client (which asked to) stays.
                EXPECT_EQ(response.header("Content-Length"), std::to_string(row.body.size()))
                    << response.head;
                EXPECT_FALSE(response.hasHeader("Transfer-Encoding")) << response.head;
                EXPECT_EQ(response.header("Connection"), "Keep-Alive") << response.head;
                continue;
            }
            EXPECT_FALSE(response.hasHeader("Content-Length")) << response.head;
            if (http10) {
                // Delimited by the end of the connection.
                EXPECT_EQ(response.header("Connection"), "Close") << response.head;
                EXPECT_FALSE(response.hasHeader("Transfer-Encoding")) << response.head;
            } else {
                EXPECT_EQ(response.header("Transfer-Encoding"), "Chunked") << response.head;
                EXPECT_EQ(response.header("Connection"), "Keep-Alive") << response.head;
            }
        }
    }
    // Several pages on one kept connection: each rewritten page ends where it should.
    std::vector<std::string> urls;
    for (const char* path : {"/tagged/gzip", "/tagged/chunked", "/other/plain", "/tagged/plain"})
        urls.push_back(origin_.url(path));
    CurlRun run = fetchThroughProxy(program_.proxyUrl(), urls);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_EQ(run.responses.size(), 4u);
    EXPECT_EQ(run.responses[0].body, kRewritten);
    EXPECT_EQ(run.responses[1].body, kRewritten);
    EXPECT_EQ(run.responses[2].body, kPage);
    EXPECT_EQ(run.responses[3].body, kRewritten);
    EXPECT_EQ(run.responses[1].newConnections + run.responses[2].newConnections +
                  run.responses[3].newConnections,
              0);

    // Every stripped tag is logged with its text.
    program_.stop();
    std::string log = program_.directory().read("logs/crunch.log");
    EXPECT_NE(log.find("filter          = Unbold"), std::string::npos) << log;
    EXPECT_NE(log.find("deleted         = <b>"), std::string::npos) << log;
    EXPECT_NE(log.find("deleted         = </b>"), std::string::npos) << log;
}

// Every kind of action, and two of one name, applied to one page.
const std::string kActionFilters =
    "type = Tag Filter\r\nname = Tidy\r\nenabled = true\r\nlogging = true\r\n"
    "include = */actions/*\r\ntag = table: delete\r\ntag = a: setattr target _blank\r\n"
    "tag = font: delattr color\r\ntag = iframe: delete\r\n"
    "tag_list = span: strip\r\ntag = span: setattr title 'Say \"hi\"'\r\n\r\n";
const std::string kActionPage =
    "<p><a href=\"/x\">x</a><A TARGET=_top>y</A></p>"
    "<table><tr><td><table><tr><td>in</td></tr></table>rest</td></tr></table>"
    "<font color=red size=2>red</font><iframe src=\"ad.html\"/>"
    "<span id=s>kept</span><b title='x\">y'>b</b>";
const std::string kActionRewritten =
    "<p><a href=\"/x\" target=\"_blank\">x</a><A TARGET=\"_blank\">y</A></p>"
    "rest</td></tr></table>"
    "<font size=2>red</font>"
    "kept<b title='x\">y'>b</b>";

bool respondWithActionPage(LoopbackConnection& connection, const ReceivedRequest&, int) {
    return connection.send("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(kActionPage.size()) + "\r\n\r\n" + kActionPage);
}

TEST(TagActionsProgram, EveryActionChangesThePageAndIsRecorded) {
    test::RecordingOrigin origin(respondWithActionPage);
    test::ProxyProgram program;
    program.directory().write("filters.cfg", kActionFilters);
    ASSERT_TRUE(program.start("crunch_log = true\r\n"));
    for (const char* path : {"/actions/page", "/elsewhere/page"}) {
        SCOPED_TRACE(path);
        CurlRun run = fetchThroughProxy(program.proxyUrl(), {origin.url(path)});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ASSERT_EQ(run.responses.size(), 1u);
        EXPECT_EQ(run.responses[0].body,
                  std::string(path).starts_with("/actions/") ? kActionRewritten : kActionPage);
    }
    program.stop();
    std::string log = program.directory().read("logs/crunch.log");
    for (const char* text : {
             "filter          = Tidy\r\n",
             "changed         = <a href=\"/x\">\r\nto              = <a href=\"/x\" "
             "target=\"_blank\">\r\n",
             "deleting        = <table>\r\n",
             "delete end      = </table>\r\n",
             "changed         = <font color=red size=2>\r\nto              = <font size=2>\r\n",
             "deleted         = <iframe src=\"ad.html\"/>\r\n",
             "deleted         = <span id=s>\r\n",
             "changed         = <span id=s>\r\nto              = <span id=s title='say "
             "\"hi\"'>\r\n",
         }) {
        EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    }
}

}  // namespace
}  // namespace zelk
