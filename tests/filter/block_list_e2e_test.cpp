// A Blacklist that subscribes to a block list, through the built program: the list is
// served by a local origin on 127.0.0.1 that also serves the pages curl asks for. The
// refresh interval is a fraction of a day ("list_refresh" takes fractions), so that a
// changed list is picked up within seconds. An https subscription is served by a TLS
// origin whose certificates come from an authority of the test's own.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "support/net/curl_client.h"
#include "support/net/loopback_server.h"
#include "support/net/proxy_program.h"
#include "support/net/recording_origin.h"
#include "support/runtime/wait_for.h"
#include "tls/certificate_authority.h"
#include "tls/tls_stream.h"

namespace zelk {
namespace {

using test::CurlRun;
using test::LoopbackConnection;
using test::ReceivedRequest;

// curl's exit status when the connection ended without an answer.
constexpr int kEmptyReply = 52;
// About 2.6 seconds.
constexpr const char* kRefreshDays = "0.00003";
constexpr int kWaitMs = 20000;

// What the origin serves as the list; empty: it answers 503.
std::mutex listMutex;
std::string listText;

void serveList(const std::string& text) {
    std::lock_guard guard(listMutex);
    listText = text;
}

// Every answer closes its connection, so that no connection the proxy keeps in its pool
// holds the origin's attention while the subscription is fetched.
bool respond(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    if (request.line().find(" /list.txt ") != std::string::npos) {
        std::string text;
        {
            std::lock_guard guard(listMutex);
            text = listText;
        }
        if (text.empty()) {
            connection.send(
                "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: "
                "0\r\n\r\n");
            return false;
        }
        connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                        std::to_string(text.size()) + "\r\n\r\n" + text);
        return false;
    }
    connection.send("HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok");
    return false;
}

class BlockListProgram : public ::testing::Test {
protected:
    void SetUp() override {
        serveList("[Adblock Plus 2.0]\n||127.0.0.1/ads/\n@@||127.0.0.1/ads/free/\n##.hidden\n");
        program_.directory().write("filters.cfg",
                                   "type = Blacklist\r\nname = Subscribed\r\nenabled = true\r\n"
                                   "logging = true\r\naction = disconnect\r\nlist_url = " +
                                       origin_.url("/list.txt") +
                                       "\r\nlist_refresh = " + kRefreshDays + "\r\n\r\n");
    }
    void stop() {
        test::ProcessResult result = program_.stop();
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.exitStatus, 0);
    }
    bool blocked(const std::string& path) {
        CurlRun run = test::fetchThroughProxy(program_.proxyUrl(), {origin_.url(path)});
        return run.exitStatus == kEmptyReply;
    }
    bool passes(const std::string& path) {
        CurlRun run = test::fetchThroughProxy(program_.proxyUrl(), {origin_.url(path)});
        return run.exitStatus == 0 && run.responses.size() == 1 && run.responses[0].body == "ok";
    }
    std::string savedCopy() const {
        for (const auto& entry :
             std::filesystem::directory_iterator(program_.directory().path("data"))) {
            if (entry.path().filename().string().starts_with("blocklist_")) {
                return program_.directory().read("data/" + entry.path().filename().string());
            }
        }
        return {};
    }
    bool logHas(const std::string& part) const {
        return program_.logText().find(part) != std::string::npos;
    }

    test::RecordingOrigin origin_{respond};
    test::ProxyProgram program_;
};

TEST_F(BlockListProgram, ASubscriptionIsFetchedUsedRefreshedAndKeptWhenTheOriginFails) {
    ASSERT_TRUE(program_.start());
    // Fetched at start, saved, and used; its exception lets through. The waits watch the
    // saved copy rather than asking the proxy over and over.
    ASSERT_TRUE(test::waitFor([&] { return !savedCopy().empty(); }, kWaitMs));
    ASSERT_TRUE(test::waitFor([&] { return blocked("/ads/x"); }, kWaitMs));
    EXPECT_TRUE(passes("/ads/free/x"));
    EXPECT_TRUE(passes("/page"));
    EXPECT_NE(savedCopy().find("||127.0.0.1/ads/"), std::string::npos);
    EXPECT_TRUE(logHas("Block list of Subscribed read from " + origin_.url("/list.txt") +
                       ": 2 rules taken, 1 skipped"));

    // A changed list takes the old one's place at the next refresh.
    serveList("||127.0.0.1/track/\n");
    ASSERT_TRUE(test::waitFor([&] { return savedCopy() == "||127.0.0.1/track/\n"; }, kWaitMs));
    ASSERT_TRUE(test::waitFor([&] { return blocked("/track/pixel"); }, kWaitMs));
    EXPECT_TRUE(passes("/ads/x"));

    // The origin fails: the rules and the saved copy stay.
    serveList("");
    ASSERT_TRUE(test::waitFor([&] { return logHas("cannot be fetched from"); }, kWaitMs));
    EXPECT_TRUE(blocked("/track/pixel"));
    EXPECT_EQ(savedCopy(), "||127.0.0.1/track/\n");
    stop();

    // Started again with the origin still failing, the saved copy is used.
    ASSERT_TRUE(program_.start());
    ASSERT_TRUE(test::waitFor([&] { return blocked("/track/pixel"); }, kWaitMs));
    EXPECT_TRUE(passes("/ads/x"));
    stop();
    EXPECT_NE(program_.logText().find("saved copy"), std::string::npos);
}

// Serves the list over TLS with a certificate of its own authority for the name the
// client asks for ("localhost" when it names none), one request per connection.
class TlsListOrigin {
public:
    explicit TlsListOrigin(std::string list) : list_(std::move(list)) {
        std::string error;
        authority_ = tls::CertificateAuthority::createInMemory(error);
        EXPECT_NE(authority_, nullptr) << error;
        context_ = tls::ServerContext::create(authority_, error);
        EXPECT_NE(context_, nullptr) << error;
        server_ = std::make_unique<test::LoopbackServer>(
            [this](LoopbackConnection& connection) { serve(connection); });
    }

    const std::string& authorityPem() const { return authority_->certificatePem(); }
    std::string url(const std::string& host) const {
        return "https://" + host + ":" + std::to_string(server_->endpoint().port) + "/list.txt";
    }
    int port() const { return server_->endpoint().port; }
    // Requests read after a completed handshake.
    int served() const { return served_.load(); }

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
        ++served_;
        std::string answer = "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: " +
                             std::to_string(list_.size()) + "\r\n\r\n" + list_;
        if (stream->writeAll(answer.data(), static_cast<int>(answer.size()))) stream->close();
    }

    const std::string list_;
    std::shared_ptr<tls::CertificateAuthority> authority_;
    std::shared_ptr<tls::ServerContext> context_;
    std::atomic<int> served_{0};
    std::unique_ptr<test::LoopbackServer> server_;
};

TEST_F(BlockListProgram, AnHttpsSubscriptionIsFetchedOnlyFromAServerThatPassesTheChecks) {
    TlsListOrigin secure("||127.0.0.1/secure-ads/\n");
    program_.directory().write("origin-ca.pem", secure.authorityPem());
    auto subscribeTo = [&](const std::string& url) {
        program_.directory().write("filters.cfg",
                                   "type = Blacklist\r\nname = Subscribed\r\nenabled = true\r\n"
                                   "logging = true\r\naction = disconnect\r\nlist_url = " +
                                       url + "\r\n\r\n");
    };
    auto failedCheck = [&](const std::string& host) {
        return "the secure connection to " + host + ":" + std::to_string(secure.port()) +
               " failed: The server's certificate failed the check";
    };
    struct Row {
        const char* what;
        std::string url;
        std::string config;
        std::string reason;  // empty: the list is fetched and used
    };
    const Row rows[] = {
        // The system's store alone does not know the test's authority.
        {"untrusted", secure.url("localhost"), "", failedCheck("localhost")},
        // Trusted, but the certificate is not for the address's host.
        {"another name", secure.url("127.0.0.1"), "https_trust_file = origin-ca.pem\r\n",
         failedCheck("127.0.0.1")},
        {"trusted", secure.url("localhost"), "https_trust_file = origin-ca.pem\r\n", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        subscribeTo(row.url);
        int servedBefore = secure.served();
        ASSERT_TRUE(program_.start(row.config));
        if (row.reason.empty()) {
            ASSERT_TRUE(test::waitFor([&] { return !savedCopy().empty(); }, kWaitMs));
            EXPECT_EQ(savedCopy(), "||127.0.0.1/secure-ads/\n");
            ASSERT_TRUE(test::waitFor([&] { return blocked("/secure-ads/x"); }, kWaitMs));
            EXPECT_TRUE(passes("/page"));
            EXPECT_EQ(secure.served(), servedBefore + 1);
        } else {
            const std::string line = "cannot be fetched from " + row.url + ": " + row.reason;
            ASSERT_TRUE(test::waitFor([&] { return logHas(line); }, kWaitMs)) << program_.logText();
            // Nothing was asked of a server that failed the check, nor taken from it.
            EXPECT_EQ(secure.served(), servedBefore);
            EXPECT_TRUE(savedCopy().empty());
            EXPECT_TRUE(passes("/secure-ads/x"));
        }
        stop();
    }
}

}  // namespace
}  // namespace zelk
