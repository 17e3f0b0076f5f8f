// The forwarding proxy end to end: the built program between curl (or a raw socket) and
// a scripted origin on the loopback interface.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "net/socket.h"
#include "support/net/curl_client.h"
#include "support/net/loopback_server.h"
#include "support/net/proxy_program.h"
#include "support/net/raw_client.h"
#include "support/net/recording_origin.h"
#include "support/runtime/compression.h"
#include "support/runtime/temp_directory.h"
#include "support/runtime/wait_for.h"

namespace zelk {
namespace {

using test::CurlOptions;
using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::LoopbackServer;
using test::ReceivedRequest;
using Origin = test::RecordingOrigin;

std::string fixedResponse(const std::string& body, const std::string& extra = {}) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

std::string chunkedResponse(const std::string& body) {
    std::ostringstream out;
    out << "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t i = 0; i < body.size(); i += 7) {
        std::string part = body.substr(i, 7);
        out << std::hex << part.size() << "\r\n" << part << "\r\n";
    }
    out << "0\r\n\r\n";
    return out.str();
}

std::string sampleBody() {
    std::string body;
    for (int i = 0; i < 300; ++i) body += "line " + std::to_string(i) + " of the page\n";
    return body;
}

// The peak resident memory of a process in kB (VmHWM), -1 when unknown.
long peakMemoryKb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

class RequestHandlerE2e : public ::testing::Test {
protected:
    void SetUp() override {
        const test::TempDirectory& dir = proxy_.directory();
        std::filesystem::create_directories(dir.path("httproot/doc"));
        dir.write("httproot/index.html", "<html>home</html>");
        dir.write("httproot/hello.txt", "hello from the root");
        dir.write("httproot/doc/index.html", "<html>manual</html>");
        dir.write("secret.txt", "outside the root");
        ASSERT_TRUE(proxy_.start()) << "the proxy does not listen on port " << proxy_.port();
    }

    Endpoint endpoint() const { return proxy_.endpoint(); }
    std::string proxyUrl() const { return proxy_.proxyUrl(); }
    std::string adminUrl(const std::string& path) const { return proxy_.url(path); }

    // Sends raw bytes to the proxy and returns everything it answers until it closes.
    std::string exchangeRaw(const std::string& bytes) {
        test::RawClient client(endpoint(), 10000);
        if (!client.connected()) return "<no connection>";
        client.send(bytes);
        return client.receiveAll();
    }

    std::string logText() { return proxy_.logText(); }

    test::ProxyProgram proxy_;
};

TEST_F(RequestHandlerE2e, ReframesEveryServerFramingForKeepAliveAndClosingClients) {
    // curl asks to stay open in both versions. A body that passes unchanged keeps the
    // server's length, which lets even an HTTP/1.0 client stay; any other goes in chunks
    // to HTTP/1.1 and until the close to HTTP/1.0.
    const std::string body = sampleBody();
    struct Row {
        const char* name;
        std::function<std::string()> response;
        bool untilClose;
        bool serverLength;
    };
    const Row rows[] = {
        {"fixed length", [&] { return fixedResponse(body); }, false, true},
        {"chunked", [&] { return chunkedResponse(body); }, false, false},
        {"until close",
         [&] { return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + body; }, true, false},
        {"HTTP/0.9", [&] { return body; }, true, false},
    };
    for (const Row& row : rows) {
        for (bool http10 : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (http10 ? ", HTTP/1.0 client" : ", HTTP/1.1"));
            Origin origin([&](LoopbackConnection& c, const ReceivedRequest&, int) {
                c.send(row.response());
                return !row.untilClose;
            });
            CurlOptions options;
            options.http10 = http10;
            CurlRun run = fetchThroughProxy(proxyUrl(), {origin.url("/page")}, options);
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            const test::CurlResponse& response = run.responses.at(0);
            EXPECT_EQ(response.body, body);
            if (row.serverLength) {
                EXPECT_EQ(response.statusLine().substr(0, 12), "HTTP/1.1 200");
                EXPECT_EQ(response.header("Content-Length"), std::to_string(body.size()));
                EXPECT_FALSE(response.hasHeader("Transfer-Encoding")) << response.head;
                EXPECT_EQ(response.header("Connection"), "Keep-Alive") << response.head;
                continue;
            }
            EXPECT_FALSE(response.hasHeader("Content-Length")) << response.head;
            if (http10) {
                EXPECT_EQ(response.header("Connection"), "Close") << response.head;
                EXPECT_FALSE(response.hasHeader("Transfer-Encoding")) << response.head;
            } else {
                EXPECT_EQ(response.statusLine().substr(0, 12), "HTTP/1.1 200");
                EXPECT_EQ(response.header("Connection"), "Keep-Alive") << response.head;
                EXPECT_EQ(response.header("Transfer-Encoding"), "Chunked") << response.head;
            }
        }
    }
}

TEST_F(RequestHandlerE2e, DeliversCompressedBodiesDecoded) {
    const std::string body = sampleBody();
    for (const auto& [coding, bits] : {std::pair{"gzip", 31}, std::pair{"deflate", -15}}) {
        SCOPED_TRACE(coding);
        Origin origin(
            [&, coding = coding, bits = bits](LoopbackConnection& c, const ReceivedRequest&, int) {
                c.send(fixedResponse(test::zlibCompress(body, bits),
                                     std::string("Content-Encoding: ") + coding + "\r\n"));
                return true;
            });
        CurlRun run = fetchThroughProxy(proxyUrl(), {origin.url("/z")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.responses.at(0).body, body);
        EXPECT_FALSE(run.responses.at(0).hasHeader("Content-Encoding"));
    }
}

TEST_F(RequestHandlerE2e, PassesBodilessAnswersAndKeepsTheConnectionUsable) {
    struct Row {
        const char* name;
        const char* response;
        bool head;
    };
    const Row rows[] = {
        {"HEAD", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n", true},
        {"204", "HTTP/1.1 204 No Content\r\n\r\n", false},
        {"304", "HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n", false},
        {"100 Continue first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Origin origin([&](LoopbackConnection& c, const ReceivedRequest& request, int) {
            c.send(request.line().rfind("GET /next", 0) == 0 ? fixedResponse("next")
                                                             : std::string(row.response));
            return true;
        });
        CurlOptions options;
        options.head = row.head;
        CurlRun run =
            fetchThroughProxy(proxyUrl(), {origin.url("/first"), origin.url("/next")}, options);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const test::CurlResponse& first = run.responses.at(0);
        EXPECT_EQ(first.statusLine().find("100"), std::string::npos) << first.head;
        EXPECT_EQ(first.head.find("HTTP/1.1 100"), std::string::npos) << first.head;
        if (std::string(row.name) == "100 Continue first") {
            EXPECT_EQ(first.body, "ok");
        }
        if (!row.head) {
            EXPECT_EQ(run.responses.at(1).body, "next");
        }
        EXPECT_EQ(origin.server().acceptedCount(), 1);
    }
}

TEST_F(RequestHandlerE2e, ReusesOneServerConnectionForOneClientConnection) {
    Origin origin([](LoopbackConnection& c, const ReceivedRequest& request, int) {
        c.send(fixedResponse(request.line()));
        return true;
    });
    CurlRun run = fetchThroughProxy(proxyUrl(), {origin.url("/one"), origin.url("/two")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body, "GET /one HTTP/1.1");
    EXPECT_EQ(run.responses.at(1).body, "GET /two HTTP/1.1");
    EXPECT_EQ(run.responses.at(1).newConnections, 0) << "curl opened a second proxy connection";
    EXPECT_EQ(origin.server().acceptedCount(), 1);
    EXPECT_EQ(origin.requests().size(), 2u);
}

TEST_F(RequestHandlerE2e, ConnectsAgainWhenTheServerClosedItsKeptConnection) {
    Origin origin([](LoopbackConnection& c, const ReceivedRequest& request, int) {
        c.send(fixedResponse(request.line()));
        return false;  // a keep-alive answer, and then the server closes anyway
    });
    CurlRun run = fetchThroughProxy(proxyUrl(), {origin.url("/one"), origin.url("/two")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body, "GET /one HTTP/1.1");
    EXPECT_EQ(run.responses.at(1).body, "GET /two HTTP/1.1");
    EXPECT_EQ(run.responses.at(1).newConnections, 0);
    EXPECT_EQ(origin.server().acceptedCount(), 2);
}

TEST_F(RequestHandlerE2e, RewritesTheRequestHeadForTheServer) {
    Origin origin([](LoopbackConnection& c, const ReceivedRequest&, int) {
        c.send(fixedResponse("ok"));
        return true;
    });
    CurlOptions options;
    options.extraArguments = {"-H", "Proxy-Connection: keep-alive",
                              "-H", "Keep-Alive: 300",
                              "-H", "Proxy-Authorization: Basic dTpw",
                              "-H", "Connection: keep-alive",
                              "-H", "Accept-Encoding: br",
                              "-H", "X-Forwarded-For: 10.1.2.3"};
    CurlRun run = fetchThroughProxy(proxyUrl(), {origin.url("/path/x?q=1")}, options);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    std::vector<ReceivedRequest> requests = origin.requests();
    ASSERT_EQ(requests.size(), 1u);
    const ReceivedRequest& seen = requests[0];
    EXPECT_EQ(seen.line(), "GET /path/x?q=1 HTTP/1.1");
    EXPECT_EQ(seen.header("Host"), origin.server().endpoint().toString());
    for (const char* removed : {"Proxy-Connection", "Keep-Alive", "Proxy-Authorization",
                                "Connection", "Accept-Encoding"}) {
        EXPECT_FALSE(seen.hasHeader(removed)) << removed << " in\n" << seen.head;
    }
    // The client is 127.0.0.1, which is never added.
    EXPECT_EQ(seen.headerValues("X-Forwarded-For"), std::vector<std::string>{"10.1.2.3"});

    // Without a Host header the server still gets one, the host alone.
    std::string answer =
        exchangeRaw("GET " + origin.url("/nohost") + " HTTP/1.0\r\nUser-Agent: raw\r\n\r\n");
    EXPECT_EQ(answer,
              "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\nConnection: "
              "Close\r\n\r\nok");
    requests = origin.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].line(), "GET /nohost HTTP/1.1");
    EXPECT_EQ(requests[1].header("Host"), "127.0.0.1");
}

TEST_F(RequestHandlerE2e, AnswersARequestWithoutAnyHostWith400) {
    std::string answer = exchangeRaw("GET /only/a/path HTTP/1.1\r\nUser-Agent: raw\r\n\r\n");
    EXPECT_EQ(answer, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(test::waitFor(
        [this] { return logText().find("Empty host name") != std::string::npos; }, 5000));
}

TEST_F(RequestHandlerE2e, RetriesWithCompressionAfterAServerError) {
    const std::string body = sampleBody();
    Origin origin([&](LoopbackConnection& c, const ReceivedRequest& request, int) {
        if (request.header("Accept-Encoding") != "gzip, deflate") {
            c.send("HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\nbusy");
            return true;
        }
        c.send(fixedResponse(test::zlibCompress(body, 31), "Content-Encoding: gzip\r\n"));
        return true;
    });
    CurlRun run = fetchThroughProxy(proxyUrl(), {origin.url("/a"), origin.url("/b")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body, body);
    EXPECT_EQ(run.responses.at(1).body, body);
    std::vector<ReceivedRequest> requests = origin.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_FALSE(requests[0].hasHeader("Accept-Encoding"));
    EXPECT_EQ(requests[1].line(), "GET /a HTTP/1.1");
    EXPECT_EQ(requests[1].header("Accept-Encoding"), "gzip, deflate");
    EXPECT_EQ(requests[2].header("Accept-Encoding"), "gzip, deflate");
}

TEST_F(RequestHandlerE2e, ForwardsChunkedBodiesWithoutAContentLengthBesideThem) {
    Origin origin([](LoopbackConnection& c, const ReceivedRequest& request, int) {
        c.send(fixedResponse("got " + request.body));
        return true;
    });
    std::string answer =
        exchangeRaw("POST " + origin.url("/form") +
                    " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n"
                    "Connection: close\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
    EXPECT_NE(answer.find("\r\n\r\ngot hello"), std::string::npos) << answer;
    std::vector<ReceivedRequest> requests = origin.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_FALSE(requests[0].hasHeader("Content-Length")) << requests[0].head;
    EXPECT_TRUE(requests[0].chunked);
}

TEST_F(RequestHandlerE2e, RefusesBodyLengthsItCannotTrustAndCloses) {
    Origin origin([](LoopbackConnection& c, const ReceivedRequest&, int) {
        c.send(fixedResponse("should not be reached"));
        return true;
    });
    const char* rows[] = {"Content-Length: 1x\r\n", "Content-Length: +4\r\n",
                          "Content-Length: 4\r\nContent-Length: 5\r\n",
                          "Transfer-Encoding: gzip\r\nContent-Length: 4\r\n"};
    for (const char* framing : rows) {
        SCOPED_TRACE(framing);
        // A second request follows the body; it must not be served.
        std::string answer =
            exchangeRaw("POST " + origin.url("/") + " HTTP/1.1\r\nHost: x\r\n" + framing +
                        "\r\nbodyGET " + origin.url("/") + " HTTP/1.1\r\nHost: x\r\n\r\n");
        EXPECT_EQ(answer, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    }
    EXPECT_EQ(origin.server().acceptedCount(), 0);
}

TEST_F(RequestHandlerE2e, CutsTheClientTransferShortWhenTheServerBodyEndsEarly) {
    struct Row {
        const char* name;
        std::string response;
        const char* delivered;
        bool serverLength;  // the client sees the server's length, not chunks
    };
    const Row rows[] = {
        {"short of its length",
         "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 1000\r\n\r\nonly ten..",
         "only ten..", true},
        {"chunks without the last one",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n", "hello", false},
        {"chunks broken inside one",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n20\r\npart", "part", false},
        {"gzip short of its length",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 5000\r\n\r\n" +
             test::zlibCompress(sampleBody(), 31).substr(0, 200),
         nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Origin origin([&](LoopbackConnection& c, const ReceivedRequest&, int) {
            c.send(row.response);
            return false;
        });
        CurlRun run = fetchThroughProxy(proxyUrl(), {origin.url("/cut"), origin.url("/next")});
        // curl sees the transfer end short of its length, or without its last chunk, and
        // stops there.
        EXPECT_NE(run.exitStatus, 0) << run.err;
        if (row.serverLength) {
            EXPECT_EQ(run.responses.at(0).header("Content-Length"), "1000");
        } else {
            EXPECT_EQ(run.responses.at(0).header("Transfer-Encoding"), "Chunked");
        }
        if (row.delivered != nullptr) {
            EXPECT_EQ(run.responses.at(0).body, row.delivered);
        } else {
            EXPECT_EQ(sampleBody().rfind(run.responses.at(0).body, 0), 0u);
        }
    }
}

TEST_F(RequestHandlerE2e, StreamsAHugeBodyWithoutHoldingIt) {
    constexpr std::int64_t kSize = 40 * 1024 * 1024;
    Origin origin([&](LoopbackConnection& c, const ReceivedRequest&, int) {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kSize) + "\r\n\r\n");
        std::string block(64 * 1024, 'x');
        for (std::int64_t sent = 0; sent < kSize; sent += static_cast<std::int64_t>(block.size())) {
            if (!c.send(block)) return false;
        }
        return true;
    });
    long before = peakMemoryKb(proxy_.pid());
    ASSERT_GT(before, 0);
    CurlOptions options;
    CurlRun run = fetchThroughProxy(proxyUrl(), {origin.url("/big")}, options);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(static_cast<std::int64_t>(run.responses.at(0).body.size()), kSize);
    long after = peakMemoryKb(proxy_.pid());
    EXPECT_LT(after - before, 20 * 1024)
        << "peak memory grew from " << before << " kB to " << after;
}

TEST_F(RequestHandlerE2e, ServesItsOwnObjectsAndFiles) {
    const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                 0xff, 0x00, 0xc0, 0xc0, 0xc0, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04,
                                 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01,
                                 0x00, 0x01, 0x00, 0x40, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};
    CurlRun run = fetchThroughProxy(
        proxyUrl(), {adminUrl("/null.gif"), adminUrl("/hello.txt"), adminUrl("/index.html"),
                     adminUrl("/doc/"), adminUrl("/../secret.txt"), adminUrl("/missing.html")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body,
              std::string(reinterpret_cast<const char*>(gif), sizeof gif));
    EXPECT_EQ(run.responses.at(0).header("Content-Type"), "image/gif");
    EXPECT_EQ(run.responses.at(1).body, "hello from the root");
    EXPECT_EQ(run.responses.at(1).header("Content-Type"), "text/plain");
    EXPECT_EQ(run.responses.at(2).body, "<html>home</html>");
    EXPECT_EQ(run.responses.at(3).body, "<html>manual</html>");
    EXPECT_EQ(run.responses.at(4).statusLine(), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(run.responses.at(5).statusLine(), "HTTP/1.1 404 Not Found");
    for (std::size_t i = 1; i < run.responses.size(); ++i) {
        EXPECT_EQ(run.responses[i].newConnections, 0) << "response " << i;
    }
}

TEST_F(RequestHandlerE2e, ServesOnlyRegularFilesOfItsRoot) {
    // Opening a named pipe for reading waits for a writer that never comes.
    ASSERT_EQ(::mkfifo(proxy_.directory().path("httproot/pipe.txt").c_str(), 0600), 0);
    std::string answer =
        exchangeRaw("GET " + adminUrl("/pipe.txt") + " HTTP/1.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 404 ", 0), 0u) << answer;
    CurlRun run = fetchThroughProxy(proxyUrl(), {adminUrl("/hello.txt")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.at(0).body, "hello from the root");
}

}  // namespace
}  // namespace zelk
