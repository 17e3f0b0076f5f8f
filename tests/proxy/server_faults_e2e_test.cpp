// Faults on either side of an exchange, end to end: the built program between raw clients
// and the tests' own origin, which records every byte each of its connections receives.
// A cut-off upload stays cut off and takes its server connection with it; a server that
// does not answer, or closes without a byte, is reported to the client.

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
using test::RawClient;
using test::ReceivedRequest;
using Origin = test::RecordingOrigin;

std::string okResponse(const std::string& body = "ok") {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// An answer of okResponse() from the proxy, read from client up to the end of its body (the
// body goes on with the server's Content-Length).
std::string okAnswer(RawClient& client) { return client.receiveUntil("\r\n\r\nok"); }

class ServerFaultsE2e : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(proxy_.start("server_timeout = 5\r\n"))
            << "the proxy does not listen on port " << proxy_.port();
    }

    std::string request(const std::string& method, const Origin& origin, const std::string& path,
                        const std::string& extra = {}) {
        const std::string host = origin.endpoint().toString();
        return method + " http://" + host + path + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra +
               "\r\n";
    }

    test::ProxyProgram proxy_;
};

TEST_F(ServerFaultsE2e, AnUploadTheClientCutsOffIsNeverCompletedAndItsConnectionNeverReused) {
    struct Row {
        const char* name;
        std::string framing;
        std::string partBody;
    };
    const Row rows[] = {
        {"by length", "Content-Length: 100\r\n", "0123456789"},
        {"in chunks", "Transfer-Encoding: chunked\r\n", "a\r\n0123456789\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Origin origin([](LoopbackConnection& c, const ReceivedRequest&, int) {
            c.send(okResponse());
            return true;
        });
        {
            RawClient uploader(proxy_.endpoint());
            ASSERT_TRUE(uploader.connected());
            // A first exchange leaves the server connection kept.
            uploader.send(request("GET", origin, "/first"));
            ASSERT_NE(okAnswer(uploader).find("Content-Length: 2\r\n"), std::string::npos);
            uploader.send(request("POST", origin, "/upload", row.framing) + row.partBody);
            ASSERT_TRUE(test::waitFor(
                [&] {
                    std::vector<std::string> bytes = origin.bytesByConnection();
                    return !bytes.empty() && bytes[0].find("POST /upload") != std::string::npos;
                },
                5000));
        }
        // The server connection of the upload goes once the proxy sees the cut (an
        // origin whose connection is pooled instead waits in vain).
        origin.server().waitForFinished(1, 2000);

        RawClient next(proxy_.endpoint());
        ASSERT_TRUE(next.connected());
        next.send(request("GET", origin, "/next",
                          "Cookie: secret=1\r\nUser-Agent: " + std::string(120, 'u') +
                              "\r\nConnection: close\r\n"));
        EXPECT_TRUE(startsWith(next.receiveAll(), "HTTP/1.1 200 ")) << row.name;

        std::vector<ReceivedRequest> requests = origin.requests();
        for (const ReceivedRequest& received : requests) {
            EXPECT_NE(received.line().rfind("POST /upload", 0), 0u)
                << "the upload was completed:\n"
                << received.head << received.body;
        }
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().line(), "GET /next HTTP/1.1");
        EXPECT_EQ(requests.back().header("Cookie"), "secret=1");
        std::vector<std::string> bytes = origin.bytesByConnection();
        ASSERT_GE(bytes.size(), 2u);
        const std::string& upload = bytes[0];
        std::string tail = upload.substr(upload.find("\r\n\r\n", upload.find("POST /upload")) + 4);
        EXPECT_EQ(tail.find("secret"), std::string::npos) << upload;
        EXPECT_EQ(tail.find("0\r\n\r\n"), std::string::npos) << upload;
        EXPECT_EQ(row.partBody.find(tail), 0u) << "more than the client sent:\n" << tail;
    }
}

TEST_F(ServerFaultsE2e, AServerThatDoesNotAnswerInTimeGets504) {
    Origin origin([](LoopbackConnection& c, const ReceivedRequest&, int) {
        c.waitUntil([] { return false; });
        return false;
    });
    RawClient client(proxy_.endpoint(), 20000);
    ASSERT_TRUE(client.connected());
    client.send(request("GET", origin, "/slow"));
    std::string head = client.receiveUntil("\r\n\r\n");
    EXPECT_TRUE(startsWith(head, "HTTP/1.1 504 ")) << head;
    EXPECT_NE(head.find("Content-Type: text/html"), std::string::npos) << head;
    std::string length = head.substr(head.find("Content-Length: ") + 16);
    std::string page = client.receiveBytes(std::stoul(length.substr(0, length.find('\r'))));
    EXPECT_NE(page.find("504"), std::string::npos) << page;
}

TEST_F(ServerFaultsE2e, AConnectionClosedBeforeAnyAnswerIsRetriedOnceForIdempotentRequestsOnly) {
    struct Row {
        const char* name;
        const char* method;
        std::string body;
        bool newConnectionsFail;  // the retry meets the same fault
        const char* status;
        int secondRequests;  // how often the server saw the second request
    };
    const Row rows[] = {
        {"GET on a kept connection", "GET", "", false, "200", 2},
        {"HEAD on a kept connection", "HEAD", "", false, "200", 2},
        {"POST on a kept connection", "POST", "Content-Length: 4\r\n\r\nbody", false, "502", 1},
        {"GET whose retry fails too", "GET", "", true, "502", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The first connection answers its first request and closes after reading the
        // next; later ones answer, or close without answering when the row says so.
        Origin origin([&](LoopbackConnection& c, const ReceivedRequest& request, int) {
            if (request.line().find("/second") != std::string::npos &&
                (c.index() == 0 || row.newConnectionsFail))
                return false;
            c.send(okResponse());
            return true;
        });
        RawClient client(proxy_.endpoint());
        ASSERT_TRUE(client.connected());
        client.send(request("GET", origin, "/first"));
        ASSERT_NE(okAnswer(client).find("Content-Length: 2\r\n"), std::string::npos);
        std::string second = request(row.method, origin, "/second");
        if (!row.body.empty()) second = second.substr(0, second.size() - 2) + row.body;
        client.send(second);
        std::string head = client.receiveUntil("\r\n\r\n");
        EXPECT_TRUE(startsWith(head, std::string("HTTP/1.1 ") + row.status + " ")) << head;
        int seen = 0;
        for (const ReceivedRequest& received : origin.requests())
            if (received.line().find("/second") != std::string::npos) ++seen;
        EXPECT_EQ(seen, row.secondRequests);
    }
}

TEST_F(ServerFaultsE2e, AFreshConnectionClosedBeforeAnyAnswerGets502) {
    Origin origin([](LoopbackConnection& c, const ReceivedRequest& request, int) {
        if (request.line().find("/gone") != std::string::npos) return false;
        c.send(okResponse("next"));
        return true;
    });
    RawClient client(proxy_.endpoint());
    ASSERT_TRUE(client.connected());
    client.send(request("GET", origin, "/gone"));
    std::string head = client.receiveUntil("\r\n\r\n");
    EXPECT_TRUE(startsWith(head, "HTTP/1.1 502 ")) << head;
    client.receiveUntil("</html>\r\n");
    // The answer to a HEAD is its head alone: the next answer follows right behind it.
    client.send(request("HEAD", origin, "/gone") + request("GET", origin, "/next"));
    head = client.receiveUntil("\r\n\r\n");
    EXPECT_TRUE(startsWith(head, "HTTP/1.1 502 ")) << head;
    head = client.receiveUntil("\r\n\r\n");
    EXPECT_TRUE(startsWith(head, "HTTP/1.1 200 ")) << head;
    EXPECT_EQ(origin.requests().size(), 3u);
}

}  // namespace
}  // namespace zelk
