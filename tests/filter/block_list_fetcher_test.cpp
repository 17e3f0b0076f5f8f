// The fetcher of block list subscriptions over real loopback connections: an https origin
// with certificates of the test's own authority, reached directly or through an upstream
// proxy's CONNECT tunnel, and checked as inspected tunnels check their servers.

#include "filter/block_list_fetcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/socket.h"
#include "net/tunnel.h"
#include "support/net/loopback_server.h"
#include "support/runtime/temp_directory.h"
#include "tls/certificate_authority.h"
#include "tls/tls_stream.h"
#include "upstream/connection_pool.h"

namespace zelk {
namespace {

using test::LoopbackConnection;
using test::LoopbackServer;

const std::string kList = "||ads.test^\n";

// Answers each request by its path: "/list" with the list, "/missing" with 404, "/cut"
// with a body that the connection's end delimits, ended without TLS's close notification.
class TlsOrigin {
public:
    TlsOrigin() {
        std::string error;
        authority_ = tls::CertificateAuthority::createInMemory(error);
        EXPECT_NE(authority_, nullptr) << error;
        context_ = tls::ServerContext::create(authority_, error);
        EXPECT_NE(context_, nullptr) << error;
        server_ = std::make_unique<LoopbackServer>(
            [this](LoopbackConnection& connection) { serve(connection); });
    }

    const std::string& authorityPem() const { return authority_->certificatePem(); }
    std::string url(const std::string& host, const std::string& path) const {
        return "https://" + host + ":" + std::to_string(port()) + path;
    }
    int port() const { return server_->endpoint().port; }
    std::vector<std::string> requests() const {
        std::lock_guard guard(mutex_);
        return requests_;
    }

private:
    void serve(LoopbackConnection& connection) {
        std::string error;
        auto stream = tls::TlsStream::accept(connection.socket(), *context_, "localhost", error);
        if (!stream) return;
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            char buffer[4096];
            int n = stream->read(buffer, sizeof buffer);
            if (n <= 0) return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard guard(mutex_);
            requests_.push_back(head.substr(0, head.find("\r\n\r\n")));
        }
        std::string answer;
        bool notify = true;
        if (head.starts_with("GET /list ")) {
            answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kList.size()) +
                     "\r\n\r\n" + kList;
        } else if (head.starts_with("GET /cut ")) {
            answer = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kList;
            notify = false;
        } else {
            answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        }
        if (stream->writeAll(answer.data(), static_cast<int>(answer.size())) && notify) {
            stream->close();
        }
    }

    std::shared_ptr<tls::CertificateAuthority> authority_;
    std::shared_ptr<tls::ServerContext> context_;
    mutable std::mutex mutex_;  // guards requests_
    std::vector<std::string> requests_;
    std::unique_ptr<LoopbackServer> server_;
};

// An upstream proxy that opens every CONNECT tunnel it is asked for and relays it.
class TunnellingProxy {
public:
    TunnellingProxy()
        : server_([this](LoopbackConnection& connection) {
              std::string head;
              if (!connection.receiveUntil("\r\n\r\n", head)) return;
              {
                  std::lock_guard guard(mutex_);
                  heads_.push_back(head.substr(0, head.find("\r\n\r\n")));
              }
              std::size_t start = head.find(' ') + 1;
              std::string authority = head.substr(start, head.find(' ', start) - start);
              std::size_t colon = authority.rfind(':');
              ConnectedSocket target;
              if (!target.connect(Endpoint("127.0.0.1", std::stoi(authority.substr(colon + 1))),
                                  5000) ||
                  !connection.send("HTTP/1.1 200 Connection established\r\n\r\n")) {
                  return;
              }
              relayTunnel(connection.socket(), target, {}, 5000, stop_);
          }) {}
    ~TunnellingProxy() {
        stop_ = true;
        server_.stop();
    }

    const Endpoint& endpoint() const { return server_.endpoint(); }
    std::vector<std::string> heads() const {
        std::lock_guard guard(mutex_);
        return heads_;
    }

private:
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;  // guards heads_
    std::vector<std::string> heads_;
    LoopbackServer server_;
};

class ThroughProxy : public ProxyChooser {
public:
    explicit ThroughProxy(Endpoint proxy) : proxy_(std::move(proxy)) {}
    bool chooseProxies(const Endpoint&, std::vector<Endpoint>& proxies, bool& direct) override {
        proxies = {proxy_};
        direct = false;
        return true;
    }
    void adjustRank(const Endpoint&, int) override {}

private:
    Endpoint proxy_;
};

class CountingSink : public TrafficSink {
public:
    void recordTransfer(const std::string& host, const std::string&, double bytesRead,
                        double bytesWritten) override {
        std::lock_guard guard(mutex_);
        hosts.push_back(host);
        read += bytesRead;
        written += bytesWritten;
    }
    std::mutex mutex_;
    std::vector<std::string> hosts;
    double read = 0;
    double written = 0;
};

class BlockListFetcherTest : public ::testing::Test {
protected:
    BlockListFetcherTest() {
        directory_.write("origin-ca.pem", origin_.authorityPem());
        settings_.serverTimeout = 5;
    }
    std::string trustFile() const { return directory_.path("origin-ca.pem"); }

    TlsOrigin origin_;
    test::TempDirectory directory_;
    ConnectionPool pool_;
    DirectOnlyChooser direct_;
    CountingSink traffic_;
    UpstreamSettings settings_;
};

TEST_F(BlockListFetcherTest, HttpsListsComeOnlyFromServersThatPassTheChecks) {
    const std::string failedCheck = "failed: The server's certificate failed the check";
    struct Row {
        std::string what;
        std::string url;
        std::string trust;
        std::string reason;  // empty: the list is fetched
        bool asked;          // whether the origin got the request
    };
    const Row rows[] = {
        {"trusted", origin_.url("localhost", "/list"), trustFile(), "", true},
        {"the system's store alone", origin_.url("localhost", "/list"), "", failedCheck, false},
        {"another name", origin_.url("127.0.0.1", "/list"), trustFile(), failedCheck, false},
        {"no trust file", origin_.url("localhost", "/list"), directory_.path("absent.pem"),
         "no TLS client: Cannot read the trust file", false},
        {"not found", origin_.url("localhost", "/missing"), trustFile(), "the server answered 404",
         true},
        {"cut short", origin_.url("localhost", "/cut"), trustFile(), "the answer was cut short",
         true},
        {"other scheme", "ftp://localhost/list", trustFile(), "not an http or https address",
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::size_t before = origin_.requests().size();
        ServerBlockListFetcher fetcher(pool_, direct_, traffic_, settings_, row.trust);
        std::string body;
        std::string reason;
        bool fetched = fetcher.fetch(row.url, body, reason);
        EXPECT_EQ(fetched, row.reason.empty()) << reason;
        if (row.reason.empty()) {
            EXPECT_EQ(body, kList);
        } else {
            EXPECT_NE(reason.find(row.reason), std::string::npos) << reason;
            EXPECT_TRUE(body.empty());
        }
        EXPECT_EQ(origin_.requests().size(), before + (row.asked ? 1 : 0));
    }
    const std::string host = "Host: localhost:" + std::to_string(origin_.port());
    EXPECT_EQ(origin_.requests().at(0), "GET /list HTTP/1.1\r\n" + host + "\r\nConnection: close");
    // The encrypted bytes count for the server's host.
    std::lock_guard guard(traffic_.mutex_);
    ASSERT_FALSE(traffic_.hosts.empty());
    EXPECT_EQ(traffic_.hosts.at(0), "localhost");
    EXPECT_GT(traffic_.read, static_cast<double>(kList.size()));
    EXPECT_GT(traffic_.written, 0.0);
}

TEST_F(BlockListFetcherTest, AnUpstreamProxyIsAskedForATunnelAndTheServerStillChecked) {
    TunnellingProxy proxy;
    ThroughProxy chooser(proxy.endpoint());
    const std::string authority = "localhost:" + std::to_string(origin_.port());
    for (bool trusted : {true, false}) {
        SCOPED_TRACE(trusted ? "trusted" : "untrusted");
        ServerBlockListFetcher fetcher(pool_, chooser, traffic_, settings_,
                                       trusted ? trustFile() : std::string());
        std::string body;
        std::string reason;
        EXPECT_EQ(fetcher.fetch(origin_.url("localhost", "/list"), body, reason), trusted)
            << reason;
        EXPECT_EQ(body, trusted ? kList : "");
    }
    std::vector<std::string> heads = proxy.heads();
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_TRUE(heads[0].starts_with("CONNECT " + authority + " HTTP/1.1\r\n")) << heads[0];
    // Only the trusted round reached the origin with a request.
    EXPECT_EQ(origin_.requests().size(), 1u);
}

}  // namespace
}  // namespace zelk
