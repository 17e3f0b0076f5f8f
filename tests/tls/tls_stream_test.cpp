#include "tls/tls_stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "support/net/loopback_pair.h"
#include "support/runtime/temp_directory.h"

namespace zelk::tls {
namespace {

class TlsStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        authority_ = CertificateAuthority::createInMemory(error);
        ASSERT_NE(authority_, nullptr) << error;
        server_ = ServerContext::create(authority_, error);
        ASSERT_NE(server_, nullptr) << error;
        directory_.write("trust.pem", authority_->certificatePem());
    }

    std::shared_ptr<ClientContext> trusting(bool trustTheAuthority) {
        std::string error;
        auto context =
            ClientContext::create(trustTheAuthority ? directory_.path("trust.pem") : "", error);
        EXPECT_NE(context, nullptr) << error;
        return context;
    }

    // Connects through a loopback pair to a proxy side that presents certificates for
    // defaultHost or the name asked; the proxy side echoes one line back.
    struct Outcome {
        std::string clientError;
        std::string serverError;
        std::string serverName;
        std::string echoed;
    };
    Outcome exchange(const ClientContext& client, const std::string& host,
                     const std::string& defaultHost) {
        Outcome outcome;
        test::LoopbackPair pair;
        std::thread proxySide([&] {
            auto accepted =
                TlsStream::accept(*pair.server, *server_, defaultHost, outcome.serverError);
            if (!accepted) return pair.server->close();
            outcome.serverName = accepted->serverName();
            char buffer[64];
            int got = accepted->read(buffer, sizeof buffer);
            if (got > 0) accepted->writeAll(buffer, got);
            accepted->close();
        });
        auto connected = TlsStream::connect(pair.client, client, host, outcome.clientError);
        if (connected) {
            EXPECT_TRUE(connected->writeString("hello\n"));
            char buffer[64];
            int got = connected->read(buffer, sizeof buffer);
            if (got > 0) outcome.echoed.assign(buffer, got);
            // The close notification ends the data cleanly.
            EXPECT_EQ(connected->read(buffer, sizeof buffer), 0);
            EXPECT_EQ(connected->error(), 0) << connected->lastErrorText();
        }
        pair.client.close();
        proxySide.join();
        return outcome;
    }

    test::TempDirectory directory_;
    std::shared_ptr<CertificateAuthority> authority_;
    std::shared_ptr<ServerContext> server_;
};

TEST_F(TlsStreamTest, CarriesDataUnderACertificateForTheNameAsked) {
    auto client = trusting(true);
    Outcome outcome = exchange(*client, "localhost", "connect.example.test");
    EXPECT_EQ(outcome.clientError, "");
    EXPECT_EQ(outcome.serverError, "");
    EXPECT_EQ(outcome.serverName, "localhost");
    EXPECT_EQ(outcome.echoed, "hello\n");
}

TEST_F(TlsStreamTest, AnAddressWithoutANameGetsTheDefaultHostsCertificate) {
    auto client = trusting(true);
    Outcome matching = exchange(*client, "127.0.0.1", "127.0.0.1");
    EXPECT_EQ(matching.clientError, "");
    EXPECT_EQ(matching.serverName, "");
    EXPECT_EQ(matching.echoed, "hello\n");
}

TEST_F(TlsStreamTest, RefusesAServerItCannotTrustOrThatHasAnotherName) {
    struct Case {
        const char* title;
        bool trusted;
        const char* host;
        const char* defaultHost;
        const char* expected;
    } cases[] = {
        {"untrusted issuer", false, "localhost", "localhost", "local issuer"},
        {"wrong name", true, "127.0.0.1", "other.example.test", "IP address mismatch"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.title);
        auto client = trusting(row.trusted);
        Outcome outcome = exchange(*client, row.host, row.defaultHost);
        EXPECT_NE(outcome.clientError.find("certificate failed the check"), std::string::npos)
            << outcome.clientError;
        EXPECT_NE(outcome.clientError.find(row.expected), std::string::npos) << outcome.clientError;
        EXPECT_EQ(outcome.echoed, "");
    }
}

TEST(TlsDetectionTest, RecognisesAHandshakeRecord) {
    struct Case {
        std::string bytes;
        bool tls;
    } cases[] = {
        {std::string("\x16\x03\x01\x02\x00", 5), true},
        {std::string("\x16\x03", 2), true},
        {"GET / HTTP/1.1\r\n", false},
        {std::string("\x16", 1), false},
        {"", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.bytes.size());
        EXPECT_EQ(startsTlsHandshake(row.bytes.data(), static_cast<int>(row.bytes.size())),
                  row.tls);
    }
}

}  // namespace
}  // namespace zelk::tls
