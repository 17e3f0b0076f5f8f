// HTTPS inspection end to end: curl through the built program to a TLS origin on the
// loopback interface whose certificate comes from a certificate authority of the test's
// own. Off (the default), the tunnel is relayed blind and curl sees the origin's
// certificate; on, curl sees one of the proxy's authority, a Blacklist acts on the https
// URL, a host on the never-list stays a blind tunnel, and an origin the proxy cannot
// trust gets the proxy's 502 page.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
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
    "include = */cut/\r\naction = disconnect\r\n\r\n"
    "type = Tag Filter\r\nname = Plain\r\nenabled = true\r\nlogging = true\r\n"
    "include = */plain/*\r\ntag = p: strip\r\n\r\n";

// A certificate for localhost that expired yesterday, issued by an authority that is
// itself valid, whose certificate authorityPem holds.
struct ExpiredIdentity {
    tls::ServerIdentity identity;
    std::string authorityPem;
};

ExpiredIdentity makeExpiredIdentity() {
    constexpr long kDay = 24L * 60 * 60;
    auto sign = [](X509* certificate, X509* issuer, EVP_PKEY* issuerKey, const char* name,
                   long notBefore, long notAfter, const char* constraints, const char* altName) {
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), notAfter > 0 ? 1 : 2);
        X509_gmtime_adj(X509_getm_notBefore(certificate), notBefore);
        X509_gmtime_adj(X509_getm_notAfter(certificate), notAfter);
        X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
        X509_set_issuer_name(certificate, X509_get_subject_name(issuer ? issuer : certificate));
        X509V3_CTX context;
        X509V3_set_ctx_nodb(&context);
        X509V3_set_ctx(&context, issuer ? issuer : certificate, certificate, nullptr, nullptr, 0);
        for (auto [nid, value] : {std::pair{NID_basic_constraints, constraints},
                                  std::pair{NID_subject_alt_name, altName}}) {
            if (value == nullptr) continue;
            X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
            X509_add_ext(certificate, extension, -1);
            X509_EXTENSION_free(extension);
        }
        return X509_sign(certificate, issuerKey, EVP_sha256()) != 0;
    };
    ExpiredIdentity made;
    tls::PkeyPointer authorityKey(EVP_EC_gen("P-256"));
    tls::X509Pointer authority(X509_new());
    EVP_PKEY* leafKey = EVP_EC_gen("P-256");
    std::shared_ptr<X509> leaf(X509_new(), X509_free);
    made.identity.key = std::shared_ptr<EVP_PKEY>(leafKey, EVP_PKEY_free);
    X509_set_pubkey(authority.get(), authorityKey.get());
    X509_set_pubkey(leaf.get(), leafKey);
    bool signedBoth = sign(authority.get(), nullptr, authorityKey.get(), "Expired test authority",
                           -10 * kDay, 10 * kDay, "critical,CA:TRUE", nullptr) &&
                      sign(leaf.get(), authority.get(), authorityKey.get(), "localhost", -10 * kDay,
                           -kDay, "critical,CA:FALSE", "DNS:localhost");
    EXPECT_TRUE(signedBoth);
    made.identity.certificate = leaf;
    made.authorityPem = tls::certificateToPem(authority.get());
    return made;
}

// The body of "/large": long enough that a plain connection would pass it from socket to
// socket, and not one byte repeating in step with any block size.
std::string largeBody() {
    std::string body(300000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131) % 251);
    return body;
}

// An HTTPS origin: certificates of its own authority for the names asked, one "secret"
// page per request (keep-alive; "/large" gets largeBody()), each request line recorded.
// Given a fixed identity, it presents that one certificate whatever the name asked.
class TlsOrigin {
public:
    explicit TlsOrigin(const tls::ServerIdentity* fixed = nullptr) {
        std::string error;
        authority_ = tls::CertificateAuthority::createInMemory(error);
        EXPECT_NE(authority_, nullptr) << error;
        context_ = tls::ServerContext::create(authority_, error);
        EXPECT_NE(context_, nullptr) << error;
        if (fixed != nullptr) {
            SSL_CTX_set_tlsext_servername_callback(context_->get(), nullptr);
            EXPECT_EQ(SSL_CTX_use_certificate(context_->get(), fixed->certificate.get()), 1);
            EXPECT_EQ(SSL_CTX_use_PrivateKey(context_->get(), fixed->key.get()), 1);
        }
        server_ = std::make_unique<LoopbackServer>(
            [this](LoopbackConnection& connection) { serve(connection); });
    }

    const std::string& authorityPem() const { return authority_->certificatePem(); }
    std::string url(const std::string& path) const {
        return "https://localhost:" + std::to_string(server_->endpoint().port) + path;
    }
    int port() const { return server_->endpoint().port; }
    int connections() const { return server_->acceptedCount(); }
    bool waitForFinished(int count) const { return server_->waitForFinished(count); }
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
            const std::string line = pending.substr(0, pending.find("\r\n"));
            {
                std::lock_guard<std::mutex> guard(lock_);
                lines_ += line + "\n";
            }
            const bool large = pending.compare(0, 11, "GET /large ") == 0;
            pending.erase(0, end + 4);
            const std::string body = large ? largeBody() : "<p>secret page</p>";
            const std::string type = large ? "application/octet-stream" : "text/html";
            std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                 "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                 body;
            if (!stream->writeAll(answer.data(), static_cast<int>(answer.size()))) return;
            // A page under /once/ is the connection's last, although its answer let the
            // connection stay: as a server's idle limit ends a kept connection.
            if (line.find(" /once/") != std::string::npos) return stream->close();
        }
    }

    std::shared_ptr<tls::CertificateAuthority> authority_;
    std::shared_ptr<tls::ServerContext> context_;
    std::mutex lock_;  // guards lines_
    std::string lines_;
    std::unique_ptr<LoopbackServer> server_;
};

// An HTTPS origin that switches every request asking for a WebSocket to an echo: its 101
// comes with a greeting right behind it, then each block it receives comes back behind
// "echo:"; a block "bye" is answered and the connection closed.
class UpgradeOrigin {
public:
    UpgradeOrigin() {
        std::string error;
        authority_ = tls::CertificateAuthority::createInMemory(error);
        EXPECT_NE(authority_, nullptr) << error;
        context_ = tls::ServerContext::create(authority_, error);
        EXPECT_NE(context_, nullptr) << error;
        server_ = std::make_unique<LoopbackServer>(
            [this](LoopbackConnection& connection) { serve(connection); });
    }
    const std::string& authorityPem() const { return authority_->certificatePem(); }
    int port() const { return server_->endpoint().port; }
    LoopbackServer& server() { return *server_; }
    std::string heads() {
        std::lock_guard<std::mutex> guard(lock_);
        return heads_;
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
            std::lock_guard<std::mutex> guard(lock_);
            heads_ += head;
        }
        const std::string answer =
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\nhello";
        if (!stream->writeAll(answer.data(), static_cast<int>(answer.size()))) return;
        for (;;) {
            char buffer[4096];
            int n = stream->read(buffer, sizeof buffer);
            if (n <= 0) return;
            std::string block(buffer, static_cast<std::size_t>(n));
            std::string echo = "echo:" + block;
            if (!stream->writeAll(echo.data(), static_cast<int>(echo.size()))) return;
            if (block == "bye") return stream->close();
        }
    }

    std::shared_ptr<tls::CertificateAuthority> authority_;
    std::shared_ptr<tls::ServerContext> context_;
    std::mutex lock_;  // guards heads_
    std::string heads_;
    std::unique_ptr<LoopbackServer> server_;
};

// A client's TLS connection through a CONNECT tunnel of the proxy to localhost:port,
// trusting the certificates of trustFile alone.
class TlsThroughProxy {
public:
    TlsThroughProxy(const Endpoint& proxy, int port, const std::string& trustFile) {
        socket_.setReceiveTimeout(15000);
        std::string error;
        context_ = tls::ClientContext::create(trustFile, error);
        EXPECT_NE(context_, nullptr) << error;
        if (!context_ || !socket_.connect(proxy)) return;
        const std::string target = "localhost:" + std::to_string(port);
        if (!socket_.writeString("CONNECT " + target + " HTTP/1.1\r\nHost: " + target +
                                 "\r\n\r\n")) {
            return;
        }
        // Byte by byte: what follows the answer is TLS, for the stream below.
        std::string answer;
        char byte;
        while (answer.find("\r\n\r\n") == std::string::npos && socket_.read(&byte, 1) == 1) {
            answer += byte;
        }
        EXPECT_EQ(answer.substr(0, 13), "HTTP/1.0 200 ") << answer;
        tls_ = tls::TlsStream::connect(socket_, *context_, "localhost", error);
        EXPECT_NE(tls_, nullptr) << error;
    }
    bool connected() const { return tls_ != nullptr; }
    bool send(const std::string& bytes) {
        return tls_->writeAll(bytes.data(), static_cast<int>(bytes.size()));
    }
    std::string receiveUntil(const std::string& marker) {
        while (pending_.find(marker) == std::string::npos && fill()) {
        }
        std::size_t end = pending_.find(marker);
        end = end == std::string::npos ? pending_.size() : end + marker.size();
        std::string text = pending_.substr(0, end);
        pending_.erase(0, end);
        return text;
    }
    std::string receiveBytes(std::size_t count) {
        while (pending_.size() < count && fill()) {
        }
        std::string text = pending_.substr(0, count);
        pending_.erase(0, text.size());
        return text;
    }
    // Whether the connection ends, with the TLS close, and nothing more comes.
    bool endsCleanly() { return !fill() && pending_.empty() && tls_->error() == 0; }
    void close() {
        tls_->close();
        socket_.finishSending();
    }

private:
    bool fill() {
        char buffer[4096];
        int n = tls_->read(buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    ConnectedSocket socket_;
    std::shared_ptr<tls::ClientContext> context_;
    std::unique_ptr<tls::TlsStream> tls_;
    std::string pending_;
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

    // The page's HTML goes through its stages as over plain HTTP.
    CurlRun plain = fetch("/plain/page", proxyCa());
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    EXPECT_EQ(plain.responses.back().body, "secret page");

    CurlRun cut = fetch("/cut/page", proxyCa());
    EXPECT_NE(cut.exitStatus, 0);
    EXPECT_EQ(origin_.requestLines(), "GET /open/page HTTP/1.1\nGET /plain/page HTTP/1.1\n");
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
    ExpiredIdentity expired = makeExpiredIdentity();
    TlsOrigin expiredOrigin(&expired.identity);
    struct Case {
        const char* title;
        TlsOrigin* origin;
        std::string trusted;  // the trust file's certificates; none when empty
        const char* host;
        const char* check;
    } cases[] = {
        // Without the trust file the origin's authority is unknown to the proxy.
        {"untrusted", &origin_, "", "localhost", "unable to get local issuer"},
        // Asked for by its address, the origin shows a certificate for its name alone.
        {"wrong name", &origin_, origin_.authorityPem(), "127.0.0.1", "IP address mismatch"},
        // Name and authority are right, but the certificate's time is over.
        {"expired", &expiredOrigin, expired.authorityPem, "localhost", "certificate has expired"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.title);
        ProxyProgram program;
        std::string config = "tunnel_ports = *\r\nhttps_inspection = true\r\n";
        if (!row.trusted.empty()) {
            program.directory().write("origin-ca.pem", row.trusted);
            config += "https_trust_file = origin-ca.pem\r\n";
        }
        ASSERT_TRUE(program.start(config));
        CurlOptions options;
        options.extraArguments = {"--cacert", program.directory().path(proxyCa())};
        std::string url = "https://" + std::string(row.host) + ":" +
                          std::to_string(row.origin->port()) + "/open/page";
        CurlRun run = fetchThroughProxy(program.proxyUrl(), {url}, options);
        ASSERT_FALSE(run.responses.empty()) << run.err;
        const std::string& page = run.responses.back().body;
        EXPECT_NE(page.find("<title>502 Secure connection failed</title>"), std::string::npos)
            << page;
        EXPECT_NE(page.find(std::string("certificate failed the check: ") + row.check),
                  std::string::npos)
            << page;
        EXPECT_TRUE(program.waitForLog(std::string("refused: The server's certificate failed the "
                                                   "check: ") +
                                       row.check));
        EXPECT_NE(program.logText().find("ERROR: TLS to "), std::string::npos);
    }
    EXPECT_EQ(origin_.requestLines(), "");
    EXPECT_EQ(expiredOrigin.requestLines(), "");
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

TEST_F(InspectionE2e, ARequestForAKeptConnectionTheServerHasEndedGoesOutOnANewOne) {
    ASSERT_TRUE(start("https_inspection = true\r\nhttps_trust_file = origin-ca.pem\r\n"));
    CurlOptions options;
    options.extraArguments = {"--cacert", program_.directory().path(proxyCa())};
    CurlRun run = fetchThroughProxy(program_.proxyUrl(),
                                    {origin_.url("/once/1"), origin_.url("/once/2")}, options);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ASSERT_EQ(run.responses.size(), 2u);
    EXPECT_EQ(run.responses[0].body, "<p>secret page</p>");
    EXPECT_EQ(run.responses[1].body, "<p>secret page</p>");
    EXPECT_EQ(origin_.requestLines(), "GET /once/1 HTTP/1.1\nGET /once/2 HTTP/1.1\n");
    EXPECT_EQ(origin_.connections(), 2);
}

TEST_F(InspectionE2e, KeptServerConnectionsServeLaterClientsOfTheSameHostOnly) {
    ASSERT_TRUE(start("https_inspection = true\r\nhttps_trust_file = origin-ca.pem\r\n"));
    const std::string origin = "localhost:" + std::to_string(origin_.port());
    CurlRun first = fetch("/one", proxyCa());
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    ASSERT_TRUE(program_.waitForLog("Keeping the TLS connection to " + origin));
    // Another client, on a connection of its own, is served over the same TLS connection.
    CurlRun second = fetch("/two", proxyCa());
    ASSERT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(second.responses.back().body, "<p>secret page</p>");
    EXPECT_EQ(origin_.requestLines(), "GET /one HTTP/1.1\nGET /two HTTP/1.1\n");
    EXPECT_EQ(origin_.connections(), 1);
    EXPECT_TRUE(program_.waitForLog("Tunnelling to " + origin + " over a kept TLS connection"));

    // The same server under another name gets a connection and a check of its own, which
    // fails (the origin's certificate names localhost alone); a failed one is never kept.
    CurlOptions options;
    options.extraArguments = {"--cacert", program_.directory().path(proxyCa())};
    const std::string byAddress = "https://127.0.0.1:" + std::to_string(origin_.port()) + "/three";
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        CurlRun refused = fetchThroughProxy(program_.proxyUrl(), {byAddress}, options);
        ASSERT_FALSE(refused.responses.empty()) << refused.err;
        EXPECT_NE(refused.responses.back().body.find("<title>502 Secure connection failed"),
                  std::string::npos);
        EXPECT_EQ(origin_.connections(), 2 + attempt);
    }
    EXPECT_EQ(origin_.requestLines(), "GET /one HTTP/1.1\nGET /two HTTP/1.1\n");
}

TEST_F(InspectionE2e, NewSettingsForCheckingServersStartWithoutKeptConnections) {
    ASSERT_TRUE(start("https_inspection = true\r\nhttps_trust_file = origin-ca.pem\r\n"));
    const std::string origin = "localhost:" + std::to_string(origin_.port());
    CurlRun first = fetch("/one", proxyCa());
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    ASSERT_TRUE(program_.waitForLog("Keeping the TLS connection to " + origin));

    // Another trust file: a connection checked the old way serves nobody any more.
    program_.directory().write("company-ca.pem", origin_.authorityPem());
    auto before = std::filesystem::last_write_time(program_.configPath());
    program_.writeConfig(
        "tunnel_ports = *\r\nhttps_inspection = true\r\n"
        "https_trust_file = company-ca.pem\r\n");
    // Modification times have one-second resolution: make the edit visible at once.
    std::filesystem::last_write_time(program_.configPath(), before + std::chrono::seconds(2));
    auto periods = [&] {
        std::string text = program_.logText();
        int count = 0;
        for (std::size_t at = text.find("Listening for requests on:"); at != std::string::npos;
             at = text.find("Listening for requests on:", at + 1)) {
            ++count;
        }
        return count;
    };
    ASSERT_TRUE(test::waitFor([&] { return periods() == 2; }, 15000)) << program_.logText();
    // The settings are logged before the new period binds its socket.
    ASSERT_TRUE(program_.waitUntilListening());
    EXPECT_TRUE(origin_.waitForFinished(1));

    CurlRun second = fetch("/two", proxyCa());
    ASSERT_EQ(second.exitStatus, 0) << second.err;
    EXPECT_EQ(origin_.requestLines(), "GET /one HTTP/1.1\nGET /two HTTP/1.1\n");
    EXPECT_EQ(origin_.connections(), 2);
}

TEST_F(InspectionE2e, AWebSocketIsRelayedBothWaysAfterTheSwitch) {
    UpgradeOrigin origin;
    program_.directory().write("upgrade-ca.pem", origin.authorityPem());
    ASSERT_TRUE(start("https_inspection = true\r\nhttps_trust_file = upgrade-ca.pem\r\n"));
    const std::string host = "localhost:" + std::to_string(origin.port());
    const std::string upgrade = "GET /chat HTTP/1.1\r\nHost: " + host +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    for (bool clientEnds : {true, false}) {
        SCOPED_TRACE(clientEnds ? "the client ends" : "the server ends");
        int finished = origin.server().finishedCount();
        TlsThroughProxy client(program_.endpoint(), origin.port(),
                               program_.directory().path(proxyCa()));
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(upgrade));
        std::string head = client.receiveUntil("\r\n\r\n");
        EXPECT_EQ(head.substr(0, 13), "HTTP/1.1 101 ") << head;
        EXPECT_NE(head.find("\r\nUpgrade: websocket\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nConnection: Upgrade\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("Sec-WebSocket-Accept: "), std::string::npos) << head;
        // What the server sent right behind its head, then an exchange each way.
        EXPECT_EQ(client.receiveBytes(5), "hello");
        for (std::string message : {"first", "a second, longer message"}) {
            ASSERT_TRUE(client.send(message));
            EXPECT_EQ(client.receiveBytes(5 + message.size()), "echo:" + message);
        }
        if (clientEnds) {
            client.close();
        } else {
            ASSERT_TRUE(client.send("bye"));
            EXPECT_EQ(client.receiveBytes(8), "echo:bye");
            EXPECT_TRUE(client.endsCleanly());
        }
        // Either side's end ends the other.
        EXPECT_TRUE(origin.server().waitForFinished(finished + 1));
    }
    // The offer reached the server.
    std::string heads = origin.heads();
    EXPECT_NE(heads.find("\r\nUpgrade: websocket\r\n"), std::string::npos) << heads;
    EXPECT_NE(heads.find("\r\nConnection: Upgrade\r\n"), std::string::npos) << heads;
    EXPECT_TRUE(program_.waitForLog("Relaying the upgraded connection to " + host));
}

TEST_F(InspectionE2e, AnUpgradedConnectionEndsAfterTheTunnelIdleLimit) {
    UpgradeOrigin origin;
    program_.directory().write("upgrade-ca.pem", origin.authorityPem());
    ASSERT_TRUE(
        start("https_inspection = true\r\nhttps_trust_file = upgrade-ca.pem\r\n"
              "tunnel_timeout = 5\r\n"));
    TlsThroughProxy client(program_.endpoint(), origin.port(),
                           program_.directory().path(proxyCa()));
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(origin.port()) +
                            "\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n\r\n"));
    EXPECT_EQ(client.receiveUntil("\r\n\r\n").substr(0, 13), "HTTP/1.1 101 ");
    EXPECT_EQ(client.receiveBytes(5), "hello");
    // Nothing moves: the proxy ends both sides once the limit has passed.
    EXPECT_TRUE(client.endsCleanly());
    EXPECT_TRUE(origin.server().waitForFinished(1));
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
