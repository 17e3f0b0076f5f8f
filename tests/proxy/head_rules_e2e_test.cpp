// The rules for message heads end to end: the built program between a raw client and the
// tests' own origin, which records every byte each of its connections receives. A head that
// the peer behind the proxy could read otherwise than the proxy does is refused, never
// passed on; hop-by-hop headers and a URL's user information stay with the proxy.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/net/proxy_program.h"
#include "support/net/raw_client.h"
#include "support/net/recording_origin.h"
#include "support/runtime/wait_for.h"

namespace zelk {
namespace {

using test::LoopbackConnection;
using test::ReceivedRequest;
using Origin = test::RecordingOrigin;
using namespace std::string_literals;

class HeadRulesE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(proxy_.start("http_log = true\r\n"))
            << "the proxy does not listen on port " << proxy_.port();
    }

    // Sends raw bytes to the proxy and returns everything it answers until it closes.
    std::string exchange(const std::string& bytes) {
        test::RawClient client(proxy_.endpoint(), 10000);
        if (!client.connected()) return "<no connection>";
        client.send(bytes);
        return client.receiveAll();
    }

    test::ProxyProgram proxy_;
};

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The lines of a head that begin with a blank or a tab: a folded line passed on as such.
bool hasFoldedLine(const std::string& head) {
    return head.find("\r\n ") != std::string::npos || head.find("\r\n\t") != std::string::npos;
}

TEST_F(HeadRulesE2e, RefusesRequestHeadsThatTheServerCouldReadDifferently) {
    Origin origin;
    const std::string host = origin.endpoint().toString();
    struct Row {
        const char* name;
        std::string head;  // after the request line and Host
        const char* status;
    };
    const Row rows[] = {
        {"two Transfer-Encoding headers",
         "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", "400"},
        {"an empty Transfer-Encoding", "Transfer-Encoding:\r\nContent-Length: 4\r\n", "400"},
        {"chunked not last", "Transfer-Encoding: chunked, identity\r\n", "400"},
        {"a blank before the colon", "Transfer-Encoding : chunked\r\n", "400"},
        {"a tab before the colon", "Content-Length\t: 4\r\n", "400"},
        {"two Host headers", "Host: other.example\r\n", "400"},
        {"a NUL in a value", "X-A: a\0b\r\n"s, "400"},
        {"a control byte in a name",
         "X\x01"
         "A: 1\r\n",
         "400"},
        {"a bare CR in a value", "X-A: a\rCookie: injected=1\r\n", "400"},
        {"a header section over the bounds",
         "X-A: " + std::string(40000, 'a') + "\r\nX-B: " + std::string(40000, 'b') + "\r\n", "431"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A second request follows: it must not be served either.
        std::string answer = exchange("POST http://" + host + "/up HTTP/1.1\r\nHost: " + host +
                                      "\r\n" + row.head + "\r\n4\r\nbody\r\n0\r\n\r\nGET http://" +
                                      host + "/next HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        EXPECT_TRUE(startsWith(answer, std::string("HTTP/1.1 ") + row.status + " ")) << answer;
        EXPECT_EQ(answer.find("HTTP/1.1", 1), std::string::npos) << answer;
    }
    const std::string lines[] = {"GE\x01T http://" + host + "/", "GET http://" + host + "/a\x7f",
                                 "GET http://" + host + "/a\tb", "GET http://" + host + "/a\rb"};
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        std::string answer = exchange(line + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        EXPECT_TRUE(startsWith(answer, "HTTP/1.1 400 ")) << answer;
    }
    std::string answer = exchange("GET http://" + host + "/" + std::string(70000, 'p') +
                                  " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
    EXPECT_TRUE(startsWith(answer, "HTTP/1.1 414 ")) << answer.substr(0, 200);
    EXPECT_EQ(origin.server().acceptedCount(), 0);
}

TEST_F(HeadRulesE2e, UnfoldsFoldedRequestLinesForTheServer) {
    Origin origin;
    const std::string host = origin.endpoint().toString();
    std::string answer =
        exchange("GET http://" + host + "/f HTTP/1.1\r\nHost: " + host +
                 "\r\nX-A: one\r\n two\r\n\tX-Hidden: 1\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(startsWith(answer, "HTTP/1.1 200 ")) << answer;
    std::vector<ReceivedRequest> requests = origin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("X-A"), "one two X-Hidden: 1") << requests[0].head;
    EXPECT_FALSE(requests[0].hasHeader("X-Hidden")) << requests[0].head;
    EXPECT_FALSE(hasFoldedLine(requests[0].head)) << requests[0].head;
}

TEST_F(HeadRulesE2e, AnswersResponseHeadsTheClientCouldReadDifferentlyWith502) {
    struct Row {
        const char* name;
        std::string head;
    };
    const Row rows[] = {
        {"a bare CR in a value", "HTTP/1.1 200 OK\r\nX-A: a\rSet-Cookie: injected=1\r\n"},
        {"a NUL in a value", "HTTP/1.1 200 OK\r\nX-A: injected\0\r\n"s},
        {"a blank before the colon", "HTTP/1.1 200 OK\r\nSet-Cookie : injected=1\r\n"},
        {"a status of eleven digits", "HTTP/1.1 99999999999 injected\r\n"},
        {"a negative status", "HTTP/1.1 -200 injected\r\n"},
        {"a status below 100", "HTTP/1.1 099 injected\r\n"},
        {"a header section over the bounds",
         "HTTP/1.1 200 OK\r\nX-A: " + std::string(70000, 'a') + "\r\nX-B: injected\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Origin origin([&](LoopbackConnection& c, const ReceivedRequest&, int) {
            c.send(row.head + "Content-Length: 2\r\n\r\nok");
            return true;
        });
        const std::string host = origin.endpoint().toString();
        test::RawClient client(proxy_.endpoint(), 10000);
        ASSERT_TRUE(client.connected());
        client.send("GET http://" + host + "/r HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        std::string head = client.receiveUntil("\r\n\r\n");
        EXPECT_TRUE(startsWith(head, "HTTP/1.1 502 ")) << head.substr(0, 300);
        EXPECT_NE(head.find("Content-Type: text/html"), std::string::npos) << head;
        std::string length = head.substr(head.find("Content-Length: ") + 16);
        std::string page = client.receiveBytes(std::stoul(length.substr(0, length.find('\r'))));
        EXPECT_NE(page.find("502"), std::string::npos) << page;
        EXPECT_EQ((head + page).find("injected"), std::string::npos) << head << page;
        // The server's connection is gone; the client's serves the next request.
        client.send("GET http://" + host + "/again HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        EXPECT_TRUE(startsWith(client.receiveUntil("\r\n\r\n"), "HTTP/1.1 502 "));
        EXPECT_EQ(origin.server().acceptedCount(), 2);
    }
}

TEST_F(HeadRulesE2e, UnfoldsFoldedResponseLinesForTheClient) {
    Origin origin([](LoopbackConnection& c, const ReceivedRequest&, int) {
        c.send("HTTP/1.1 200 OK\r\nX-A: one\r\n Set-Cookie: a=1\r\nContent-Length: 2\r\n\r\nok");
        return true;
    });
    const std::string host = origin.endpoint().toString();
    std::string answer = exchange("GET http://" + host + "/f HTTP/1.1\r\nHost: " + host +
                                  "\r\nConnection: close\r\n\r\n");
    std::string head = answer.substr(0, answer.find("\r\n\r\n") + 2);
    EXPECT_TRUE(startsWith(head, "HTTP/1.1 200 ")) << answer;
    EXPECT_NE(head.find("\r\nX-A: one Set-Cookie: a=1\r\n"), std::string::npos) << head;
    EXPECT_FALSE(hasFoldedLine(head)) << head;
}

TEST_F(HeadRulesE2e, HeadersNamedInConnectionGoNoFurtherInEitherDirection) {
    Origin origin([](LoopbackConnection& c, const ReceivedRequest&, int) {
        c.send(
            "HTTP/1.1 200 OK\r\nConnection: keep-alive, X-Private\r\nX-Private: server\r\n"
            "X-Public: yes\r\nContent-Length: 2\r\n\r\nok");
        return true;
    });
    const std::string host = origin.endpoint().toString();
    std::string answer = exchange("GET http://" + host + "/c HTTP/1.1\r\nHost: " + host +
                                  "\r\nConnection: close, X-Secret\r\nX-Secret: client\r\n"
                                  "X-Other: kept\r\n\r\n");
    EXPECT_TRUE(startsWith(answer, "HTTP/1.1 200 ")) << answer;
    EXPECT_EQ(answer.find("X-Private"), std::string::npos) << answer;
    EXPECT_NE(answer.find("X-Public: yes"), std::string::npos) << answer;
    std::vector<ReceivedRequest> requests = origin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].hasHeader("X-Secret")) << requests[0].head;
    EXPECT_EQ(requests[0].header("X-Other"), "kept") << requests[0].head;
    EXPECT_EQ(requests[0].header("Host"), host) << requests[0].head;
}

TEST_F(HeadRulesE2e, AUrlsUserInformationReachesNeitherTheServerNorAnyLog) {
    Origin origin;
    const std::string host = origin.endpoint().toString();
    std::string answer =
        exchange("GET http://alice:s3cr3t-pw@" + host + "/in?q=1 HTTP/1.1\r\nHost: " + host +
                 "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(startsWith(answer, "HTTP/1.1 200 ")) << answer;
    std::vector<ReceivedRequest> requests = origin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].line(), "GET /in?q=1 HTTP/1.1");
    for (const std::string& bytes : origin.bytesByConnection()) {
        EXPECT_EQ(bytes.find("s3cr3t"), std::string::npos) << bytes;
    }
    ASSERT_TRUE(proxy_.waitForLog("Request: GET http://" + host + "/in?q=1 HTTP/1.1"))
        << proxy_.logText();
    test::ProcessResult result = proxy_.stop();
    EXPECT_EQ(proxy_.logText().find("s3cr3t"), std::string::npos) << proxy_.logText();
    EXPECT_EQ(proxy_.directory().read("logs/http.log").find("s3cr3t"), std::string::npos);
    EXPECT_EQ(result.out.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(result.err.find("s3cr3t"), std::string::npos);
}

}  // namespace
}  // namespace zelk
