#include "proxy/inspected_server_pool.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "support/net/loopback_pair.h"
#include "support/runtime/temp_directory.h"
#include "support/runtime/wait_for.h"
#include "tls/certificate_authority.h"

namespace zelk {
namespace {

// A TLS connection of the proxy's to an origin over a loopback pair: the origin's side
// is the pair's client socket, the proxy's the accepted one.
struct Link {
    test::LoopbackPair pair;
    std::unique_ptr<tls::TlsStream> origin;
    std::unique_ptr<InspectedServer> proxySide = std::make_unique<InspectedServer>();
};

class InspectedServerPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tls::tlsAvailable()) GTEST_SKIP() << "this build has no TLS library";
        std::string error;
        authority_ = tls::CertificateAuthority::createInMemory(error);
        ASSERT_NE(authority_, nullptr) << error;
        originContext_ = tls::ServerContext::create(authority_, error);
        ASSERT_NE(originContext_, nullptr) << error;
        directory_.write("trust.pem", authority_->certificatePem());
        proxyContext_ = tls::ClientContext::create(directory_.path("trust.pem"), error);
        ASSERT_NE(proxyContext_, nullptr) << error;
    }

    std::unique_ptr<Link> connect() {
        auto link = std::make_unique<Link>();
        std::string originError;
        // One exchange, as a kept connection has had: what the origin sends after its
        // handshake (session tickets) has been read with the answer.
        std::thread originSide([&] {
            link->origin = tls::TlsStream::accept(link->pair.client, *originContext_, "localhost",
                                                  originError);
            char request[4];
            if (link->origin && link->origin->read(request, sizeof request) == 4) {
                link->origin->writeString("pong");
            }
        });
        InspectedServer& server = *link->proxySide;
        server.socket = std::move(link->pair.server);
        server.transport = std::make_unique<CountingStream>(*server.socket);
        std::string error;
        server.tls = tls::TlsStream::connect(*server.transport, *proxyContext_, "localhost", error);
        char answer[4];
        EXPECT_TRUE(server.tls && server.tls->writeString("ping") &&
                    server.tls->read(answer, sizeof answer) == 4);
        originSide.join();
        EXPECT_NE(server.tls, nullptr) << error;
        EXPECT_NE(link->origin, nullptr) << originError;
        return link;
    }

    test::TempDirectory directory_;
    std::shared_ptr<tls::CertificateAuthority> authority_;
    std::shared_ptr<tls::ServerContext> originContext_;
    std::shared_ptr<tls::ClientContext> proxyContext_;
    InspectedServerPool pool_;
};

TEST_F(InspectedServerPoolTest, AKeptConnectionServesItsOwnHostAndPortAlone) {
    std::unique_ptr<Link> link = connect();
    InspectedServer* kept = link->proxySide.get();
    pool_.put(Endpoint("localhost", 8443), std::move(link->proxySide));
    EXPECT_EQ(pool_.idleCount(), 1u);
    // The same machine under another name, and another port of it, are other servers.
    EXPECT_EQ(pool_.take(Endpoint("127.0.0.1", 8443)), nullptr);
    EXPECT_EQ(pool_.take(Endpoint("localhost", 443)), nullptr);
    EXPECT_EQ(pool_.idleCount(), 1u);
    // Host names are compared without regard to case.
    std::unique_ptr<InspectedServer> taken = pool_.take(Endpoint("LocalHost", 8443));
    EXPECT_EQ(taken.get(), kept);
    EXPECT_EQ(pool_.take(Endpoint("localhost", 8443)), nullptr);
    // Still a working connection.
    ASSERT_NE(taken, nullptr);
    EXPECT_TRUE(taken->tls->writeString("ping"));
    char buffer[8];
    EXPECT_EQ(link->origin->read(buffer, sizeof buffer), 4);
}

TEST_F(InspectedServerPoolTest, AConnectionUnfitForAnotherRequestIsNeverHandedOut) {
    struct Case {
        const char* title;
        // What happens to the link, before (true) or after (false) it is put.
        void (*spoil)(Link&);
        bool beforePut;
    } cases[] = {
        {"its TLS failed",
         [](Link& link) { link.proxySide->tls->setError(tls::TlsStream::kFailed); }, true},
        {"its server closed meanwhile",
         [](Link& link) {
             link.origin->close();
             link.pair.client.close();
         },
         false},
        {"its server sent what nobody asked for",
         [](Link& link) { EXPECT_TRUE(link.origin->writeString("HTTP/1.1 408 Timeout\r\n\r\n")); },
         false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.title);
        std::unique_ptr<Link> link = connect();
        ConnectedSocket& proxySocket = *link->proxySide->socket;
        if (row.beforePut) row.spoil(*link);
        pool_.put(Endpoint("localhost", 8443), std::move(link->proxySide));
        if (!row.beforePut) {
            row.spoil(*link);
            EXPECT_TRUE(test::waitFor([&] { return proxySocket.isReadable(); }, 5000));
        }
        EXPECT_EQ(pool_.take(Endpoint("localhost", 8443)), nullptr);
        EXPECT_EQ(pool_.idleCount(), 0u);
    }
}

}  // namespace
}  // namespace zelk
