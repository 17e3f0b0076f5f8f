// HTTPS inspection end to end: curl through the built program to a TLS origin on the
// loopback interface whose certificate comes from a certificate authority of the test's
// own. Off (the default), the tunnel is relayed blind and curl sees the origin's
// certificate; on, curl sees one of the proxy's authority, a Blacklist acts on the https
// URL, a host on the never-list stays a blind tunnel, and an origin the proxy cannot
// trust gets the proxy's 502 page.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "support/net/curl_client.h"
#include "support/net/loopback_server.h"
#include "support/net/proxy_program.h"
#include "support/net/raw_client.h"
#include "support/runtime/wait_for.h"
#include "tls/certificate_authority.h"
#include "tls/tls_stream.h"

namespace zelk {
namespace {

using test::CurlOptions;
using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::LoopbackServer;
using test::ProxyProgram;

const std::string kFilters =
    "type = Blacklist\r\nname = Cut\r\nenabled = true\r\nlogging = true\r\n"
    "include = */cut/\r\naction = disconnect\r\n\r\n";

// The body of "/large": long enough that a plain connection would pass it from socket to
// socket, and not one byte repeating in step with any block size.
std::string largeBody() {
    std::string body(300000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) % 251);
    return body;
}

// An HTTPS origin: certificates of its own authority for the names asked, one "secret"
// page per request (keep-alive; "/large" gets largeBody()), each request line recorded.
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
    std::string url(const std::string& path) const {
        return "https://localhost:" + std::to_string(server_->endpoint().port) + path;
    }
    int port() const { return server_->endpoint().port; }
    int connections() const { return server_->acceptedCount(); }
    std::string requestLines() {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }

private:
    void serve(LoopbackConnection& connection) {
        std::string error;
        auto stream = tls::TlsStream::accept(connection.socket(), *context_, "localhost", error);
        if (!stream) return;
        std::string pending;
        for (;;) {
            std::size_t end;
            while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
                char buffer[4096];
                int n = stream->read(buffer, sizeof buffer);
                if (n <= 0) return;
                pending.append(buffer, static_cast<std::size_t>(n));
            }
            {
                std::lock_guard<std::mutex> guard(lock_);
                lines_ += pending.substr(0, pending.find("\r\n")) + "\n";
            }
            const bool large = pending.compare(0, 11, "GET /large ") == 0;
            pending.erase(0, end + 4);
            const std::string body = large ? largeBody() : "<p>secret page</p>";
            const std::string type = large ? "application/octet-stream" : "text/html";
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                 body;
            if (!stream->writeAll(answer.data(), static_cast<int>(answer.size()))) return;
        }
    }

    std::shared_ptr<tls::CertificateAuthority> authority_;
    std::shared_ptr<tls::ServerContext> context_;
    std::mutex lock_;  // guards lines_
    std::string lines_;
    std::unique_ptr<LoopbackServer> server_;
};

class InspectionE2e : public ::testing::Test {
protected:
    void SetUp() override {
        program_.directory().write("filters.cfg", kFilters);
        program_.directory().write("origin-ca.pem", origin_.authorityPem());
    }
    bool start(const std::string& config) {
        return program_.start("tunnel_ports = *\r\ncrunch_log = true\r\n" + config);
    }
    // curl trusting the certificates of file (in the program's directory) alone.
    CurlRun fetch(const std::string& path, const std::string& trusted) {
        CurlOptions options;
        options.extraArguments = {"--cacert", program_.directory().path(trusted)};
        return fetchThroughProxy(program_.proxyUrl(), {origin_.url(path)}, options);
    }
    std::string proxyCa() const { return "data/zelk-ca.pem"; }

    TlsOrigin origin_;
    ProxyProgram program_;
};

TEST_F(InspectionE2e, OffByDefaultTheTunnelIsBlindAndNoAuthorityIsMade) {
    ASSERT_TRUE(start(""));
    CurlRun run = fetch("/cut/page", "origin-ca.pem");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_FALSE(run.responses.empty());
    EXPECT_EQ(run.responses.back().body, "<p>secret page</p>");
    EXPECT_EQ(origin_.requestLines(), "GET /cut/page HTTP/1.1\n");
    EXPECT_FALSE(std::filesystem::exists(program_.directory().path(proxyCa())));
    EXPECT_EQ(program_.logText().find("Inspecting"), std::string::npos);
    CurlRun certificate = fetchThroughProxy("", {program_.url("/ca.crt")});
    ASSERT_EQ(certificate.responses.size(), 1u) << certificate.err;
    EXPECT_EQ(certificate.responses[0].statusLine().substr(9, 3), "404");
}

TEST_F(InspectionE2e, OnTheFiltersSeeTheHttpsUrlAndTheClientTheProxysCertificate) {
    ASSERT_TRUE(start("https_inspection = true\r\nhttps_trust_file = origin-ca.pem\r\n"));
    EXPECT_TRUE(program_.waitForLog("Created the certificate authority"));
    using std::filesystem::perms;
    auto keyPermissions =
        std::filesystem::status(program_.directory().path("data/zelk-ca.key")).permissions();
    EXPECT_EQ(keyPermissions & (perms::group_all | perms::others_all), perms::none);
    EXPECT_EQ(program_.logText().find("PRIVATE KEY"), std::string::npos);
    // The admin site hands out the certificate, and nothing of the key.
    CurlRun certificate = fetchThroughProxy("", {program_.url("/ca.crt")});
    ASSERT_EQ(certificate.responses.size(), 1u) << certificate.err;
    EXPECT_EQ(certificate.responses[0].body, program_.directory().read(proxyCa()));
    EXPECT_EQ(certificate.responses[0].header("Content-Type"), "application/x-x509-ca-cert");

    CurlRun page = fetch("/open/page", proxyCa());
    ASSERT_EQ(page.exitStatus, 0) << page.err;
    EXPECT_EQ(page.responses.back().body, "<p>secret page</p>");
    // The origin's own certificate is not what the client sees any more.
    CurlRun direct = fetch("/open/other", "origin-ca.pem");
    EXPECT_NE(direct.exitStatus, 0);

    CurlRun cut = fetch("/cut/page", proxyCa());
    EXPECT_NE(cut.exitStatus, 0);
    EXPECT_EQ(origin_.requestLines(), "GET /open/page HTTP/1.1\n");
    const std::string url = "https://localhost:" + std::to_string(origin_.port()) + "/cut/page";
    EXPECT_TRUE(test::waitFor(
        [&] { return program_.directory().read("logs/crunch.log").find(url) != std::string::npos; },
        5000))
        << program_.directory().read("logs/crunch.log");
    // The handlers of inspected tunnels end cleanly, and so does the program.
    test::ProcessResult result = program_.stop();
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
}

TEST_F(InspectionE2e, AHostOnTheNeverListStaysABlindTunnel) {
    ASSERT_TRUE(
        start("https_inspection = true\r\nhttps_trust_file = origin-ca.pem\r\n"
              "https_bypass = other.test, localhost\r\n"));
    CurlRun run = fetch("/cut/page", "origin-ca.pem");
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.back().body, "<p>secret page</p>");
    EXPECT_EQ(origin_.requestLines(), "GET /cut/page HTTP/1.1\n");
}

TEST_F(InspectionE2e, AnOriginThatFailsTheCheckGetsTheProxysPage) {
    struct Case {
        const char* title;
        const char* config;
        const char* host;
        const char* check;
    } cases[] = {
        // Without the trust file the origin's authority is unknown to the proxy.
        {"untrusted", "", "localhost", "unable to get local issuer"},
        // Asked for by its address, the origin shows a certificate for its name alone.
        {"wrong name", "https_trust_file = origin-ca.pem\r\n", "127.0.0.1", "IP address mismatch"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.title);
        ProxyProgram program;
        program.directory().write("origin-ca.pem", origin_.authorityPem());
        ASSERT_TRUE(program.start(std::string("tunnel_ports = *\r\nhttps_inspection = true\r\n") +
                                  row.config));
        CurlOptions options;
        options.extraArguments = {"--cacert", program.directory().path(proxyCa())};
        std::string url = "https://" + std::string(row.host) + ":" +
                          std::to_string(origin_.port()) + "/open/page";
        CurlRun run = fetchThroughProxy(program.proxyUrl(), {url}, options);
        ASSERT_FALSE(run.responses.empty()) << run.err;
        const std::string& page = run.responses.back().body;
        EXPECT_NE(page.find("<title>502 Secure connection failed</title>"), std::string::npos)
            << page;
        EXPECT_NE(page.find(std::string("certificate failed the check: ") + row.check),
                  std::string::npos)
            << page;
        EXPECT_TRUE(program.waitForLog("refused: The server's certificate failed the check"));
    }
    EXPECT_EQ(origin_.requestLines(), "");
}

TEST_F(InspectionE2e, RequestsOfOneClientConnectionShareTheServersConnection) {
    ASSERT_TRUE(start("https_inspection = true\r\nhttps_trust_file = origin-ca.pem\r\n"));
    CurlOptions options;
    options.extraArguments = {"--cacert", program_.directory().path(proxyCa())};
    CurlRun run =
        fetchThroughProxy(program_.proxyUrl(), {origin_.url("/one"), origin_.url("/two")}, options);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(run.responses.back().body, "<p>secret page</p>");
    EXPECT_EQ(origin_.requestLines(), "GET /one HTTP/1.1\nGET /two HTTP/1.1\n");
    EXPECT_EQ(origin_.connections(), 1);
}

TEST_F(InspectionE2e, ALongUnchangedBodyComesWholeThroughTheTlsStreams) {
    // The body passes unchanged, but its bytes on the sockets are TLS records: only the
    // streams can carry it, never a move between the sockets.
    ASSERT_TRUE(start("https_inspection = true\r\nhttps_trust_file = origin-ca.pem\r\n"));
    CurlOptions options;
    options.extraArguments = {"--cacert", program_.directory().path(proxyCa())};
    CurlRun run = fetchThroughProxy(program_.proxyUrl(),
                                    {origin_.url("/large"), origin_.url("/one")}, options);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_EQ(run.responses.size(), 2u);
    EXPECT_TRUE(run.responses[0].body == largeBody()) << run.responses[0].body.size() << " bytes";
    // The next request on the same connections finds the first body ended where it should.
    EXPECT_EQ(run.responses[1].body, "<p>secret page</p>");
    EXPECT_EQ(origin_.connections(), 1);
}

TEST_F(InspectionE2e, AClientThatDoesNotStartTlsIsRelayedAsATunnel) {
    LoopbackServer echo([](LoopbackConnection& connection) {
        std::string bytes = connection.receive();
        connection.send("echo:" + bytes);
    });
    ASSERT_TRUE(start("https_inspection = true\r\n"));
    test::RawClient client(program_.endpoint());
    ASSERT_TRUE(client.connected());
    const std::string target = echo.endpoint().toString();
    ASSERT_TRUE(client.send("CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n"));
    EXPECT_EQ(client.receiveUntil("\r\n\r\n").substr(0, 13), "HTTP/1.0 200 ");
    ASSERT_TRUE(client.send("plain words"));
    EXPECT_EQ(client.receiveBytes(16), "echo:plain words");
}

}  // namespace
}  // namespace zelk
