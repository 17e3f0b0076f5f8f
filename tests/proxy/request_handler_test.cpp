#include "proxy/request_handler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "net/socket.h"
#include "proxy/proxy_settings.h"
#include "runtime/thread.h"
#include "support/net/in_process_proxy.h"
#include "support/net/loopback_server.h"
#include "support/net/raw_client.h"
#include "support/runtime/log_capture.h"
#include "support/runtime/temp_directory.h"
#include "support/runtime/wait_for.h"

namespace zelk {
namespace {

using test::InProcessProxy;
using test::LoopbackServer;
using test::RawClient;
using test::TempDirectory;

TEST(LocalFilePath, ServesOnlyRegularFilesInsideTheRoot) {
    TempDirectory dir;
    std::filesystem::create_directories(dir.path("root/doc"));
    dir.write("root/index.html", "home");
    dir.write("root/doc/index.html", "manual");
    dir.write("root/a.txt", "a");
    dir.write("outside.txt", "secret");
    std::filesystem::create_symlink(dir.path("outside.txt"), dir.path("root/leak.txt"));
    std::filesystem::create_symlink(dir.path("root/a.txt"), dir.path("root/alias.txt"));
    std::filesystem::create_directory_symlink(dir.root(), dir.path("root/up"));
    const std::string root = std::filesystem::canonical(dir.path("root")).string();

    struct Row {
        const char* path;
        std::string expected;
    };
    const Row rows[] = {
        {"/", root + "/index.html"},
        {"", root + "/index.html"},
        {"/a.txt", root + "/a.txt"},
        {"/doc/", root + "/doc/index.html"},
        {"/alias.txt", root + "/a.txt"},
        {"/doc", ""},
        {"/missing.txt", ""},
        {"/../outside.txt", ""},
        {"/doc/../a.txt", ""},
        {"/leak.txt", ""},
        {"/up/outside.txt", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        Url url;
        url.setPath(row.path);
        EXPECT_EQ(localFilePath(url, dir.path("root")), row.expected);
    }
    EXPECT_EQ(localFilePath(Url("http://x/a.txt"), dir.path("no-such-root")), "");
}

TEST(IsAdminRequest, RecognisesTheProxysOwnNamesOnItsPort) {
    AddressSettings addresses;
    addresses.listen = Endpoint("127.0.0.1", 8123);
    addresses.pseudoDomain = "zelk.admin";
    struct Row {
        const char* url;
        bool admin;
    };
    const Row rows[] = {
        {"/relative/only", true},          {"http://zelk.admin/", true},
        {"http://zelk.admin:9999/", true}, {"http://127.0.0.1:8123/", true},
        {"http://localhost:8123/x", true}, {"http://127.0.0.1:8124/", false},
        {"http://127.0.0.1/", false},      {"http://192.0.2.7:8123/", false},
        {"http://0.0.0.0:8123/", true},    {"http://127.9.9.9:8123/", true},
        {"http://0.0.0.0:8124/", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(isAdminRequest(Url(row.url), addresses), row.admin);
    }
    addresses.listen = Endpoint("127.0.0.1", 80);
    EXPECT_TRUE(isAdminRequest(Url("http://localhost/"), addresses));

    // Over IPv6: its loopback address, the address listened on, or one of the machine's.
    addresses.listen = Endpoint("[::]", 8123);
    addresses.localAddresses = {IpAddress::fromIpv6(
        IpAddress::Ipv6Bytes{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2})};
    for (const Row& row :
         {Row{"http://[::1]:8123/", true}, Row{"http://[::]:8123/", true},
          Row{"http://[fd00::2]:8123/", true}, Row{"http://[::1]:8124/", false},
          Row{"http://[fd00::3]:8123/", false}, Row{"http://[::ffff:127.0.0.1]:8123/", true}}) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(isAdminRequest(Url(row.url), addresses), row.admin);
    }
}

TEST(LeadsToProxy, AnyLoopbackOrWildcardFormOnTheProxysPortLoopsBack) {
    AddressSettings addresses;
    addresses.listen = Endpoint("[::]", 8123);
    struct Row {
        const char* target;
        bool loops;
    };
    const Row rows[] = {
        {"127.0.0.1:8123", true}, {"127.3.2.1:8123", true},  {"0.0.0.0:8123", true},
        {"[::1]:8123", true},     {"[::]:8123", true},       {"[::ffff:127.0.0.1]:8123", true},
        {"[::1]:8124", false},    {"192.0.2.7:8123", false}, {"[2001:db8::7]:8123", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.target);
        EXPECT_EQ(leadsToProxy(Endpoint::parse(row.target), addresses), row.loops);
    }
}

TEST(IsAdminRequest, LooksANameUpOnceForAsLongAsTheMemoHoldsIt) {
    AddressSettings addresses;
    addresses.listen = Endpoint("*", 8123);
    // Names under "invalid" never resolve: an answer of true can only come from the memo.
    LocalHostMemo memo{"me.invalid", true};
    EXPECT_TRUE(isAdminRequest(Url("http://me.invalid:8123/"), addresses, &memo));
    EXPECT_FALSE(isAdminRequest(Url("http://me.invalid:8124/"), addresses, &memo))
        << "another port is never the proxy's";
    // Another name is looked up, and its answer replaces the memo's.
    EXPECT_FALSE(isAdminRequest(Url("http://other.invalid:8123/"), addresses, &memo));
    EXPECT_EQ(memo.host, "other.invalid");
    EXPECT_FALSE(memo.local);
    EXPECT_FALSE(isAdminRequest(Url("http://me.invalid:8123/"), addresses, nullptr));
}

TEST(ProxySettings, RefreshTakesTheSnapshotsAgainOnlyAfterAPublication) {
    ProxySettings& settings = proxySettings();
    ProxySettings::Snapshots held;
    EXPECT_TRUE(settings.refresh(held));
    ASSERT_NE(held.addresses, nullptr);
    ASSERT_NE(held.users, nullptr);
    auto before = held.addresses;
    EXPECT_FALSE(settings.refresh(held));
    EXPECT_EQ(held.addresses, before);

    AddressSettings changed = *before;
    changed.selfAddress = "changed.example:1";
    settings.publishAddresses(changed);
    EXPECT_TRUE(settings.refresh(held));
    EXPECT_EQ(held.addresses->selfAddress, "changed.example:1");
    settings.publishAddresses(*before);
}

TEST(RequestHandler, KeepsTheReasonPhraseWhileTheStatusStaysTheSame) {
    TempDirectory dir;
    InProcessProxy proxy(dir.root());
    RawClient client(proxy.endpoint(), 5000);
    ASSERT_TRUE(client.connected());
    const std::string self = "http://" + proxy.endpoint().toString();
    auto get = [&](const std::string& path) {
        client.send("GET " + self + path + " HTTP/1.1\r\n\r\n");
        return client.receiveUntil("\r\n\r\n");
    };
    // A fresh response object holds 200 without a phrase; a change of code brings one.
    EXPECT_EQ(get("/null.swf").substr(0, 15), "HTTP/1.1 200 \r\n");
    EXPECT_EQ(client.receiveBytes(30).substr(0, 3), "FWS");
    EXPECT_EQ(get("/absent"),
              "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n"
              "Connection: Keep-Alive\r\n\r\n");
    EXPECT_EQ(get("/null.gif").substr(0, 17), "HTTP/1.1 200 OK\r\n");
}

TEST(RequestHandler, RefusesTunnelsToPortsNotListedAndReadsTheNextRequest) {
    InProcessProxy proxy;
    RawClient client(proxy.endpoint(), 5000);
    ASSERT_TRUE(client.connected());
    client.send("CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n\r\n");
    EXPECT_EQ(client.receiveUntil("\r\n\r\n"),
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: Keep-Alive\r\n\r\n");
    client.send("GET /no/host HTTP/1.0\r\n\r\n");
    EXPECT_EQ(client.receiveUntil("\r\n\r\n"),
              "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(client.endedWithoutMore());
}

TEST(RequestHandler, StopEndsAHandlerWaitingForItsClient) {
    InProcessProxy proxy;
    RawClient client(proxy.endpoint(), 5000);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(test::waitFor([] { return activeHandlerCount() == 1; }, 5000));
    stopAllHandlers();
    EXPECT_TRUE(waitForHandlers(2000));
    EXPECT_TRUE(client.endedWithoutMore());
}

TEST(RequestHandler, StopEndsAnOpenTunnel) {
    LoopbackServer quiet;  // holds the tunnel open without a word
    proxySettings().publishTunnelPorts(TunnelPorts{true, {}});
    {
        InProcessProxy proxy;
        RawClient client(proxy.endpoint(), 5000);
        ASSERT_TRUE(client.connected());
        client.send("CONNECT " + quiet.endpoint().toString() + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(client.receiveUntil("\r\n\r\n"),
                  "HTTP/1.0 200 \r\nProxy-Agent: zelk/1.3.0\r\n\r\n");
        ASSERT_TRUE(quiet.waitForAccepted(1));
        stopAllHandlers();
        EXPECT_TRUE(waitForHandlers(2000));
        EXPECT_TRUE(client.endedWithoutMore());
        EXPECT_TRUE(quiet.waitForFinished(1)) << "the tunnel's server side stays open";
    }
    proxySettings().publishTunnelPorts(TunnelPorts{});
}

TEST(RequestHandler, AnHttp10ClientStaysOpenOnlyForBodiesOfAKnownLength) {
    // Such a client may ask to stay open, but it cannot read chunks: a body whose length
    // the server gave (and which passes unchanged) keeps it open, whatever the status; a
    // body without one has to end with the connection.
    struct Row {
        const char* name;
        const char* method;
        const char* response;
        const char* body;
        bool staysOpen;
    };
    const Row rows[] = {
        {"501 to a PUT", "PUT", "HTTP/1.1 501 Not Implemented\r\nContent-Length: 7\r\n\r\nno puts",
         "no puts", true},
        {"404", "GET", "HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n\r\nmissing", "missing",
         true},
        {"200", "GET", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok", true},
        {"200 in chunks", "GET",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", "ok", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        LoopbackServer origin([&](test::LoopbackConnection& connection) {
            test::ReceivedRequest request;
            while (connection.receiveRequest(request)) connection.send(row.response);
        });
        InProcessProxy proxy;
        RawClient client(proxy.endpoint(), 5000);
        ASSERT_TRUE(client.connected());
        const std::string request = std::string(row.method) + " http://" +
                                    origin.endpoint().toString() +
                                    "/x HTTP/1.0\r\nProxy-Connection: Keep-Alive\r\n"
                                    "Content-Length: 0\r\n\r\n";
        client.send(request);
        std::string head = client.receiveUntil("\r\n\r\n");
        EXPECT_EQ(head.find("Transfer-Encoding"), std::string::npos) << head;
        if (!row.staysOpen) {
            EXPECT_NE(head.find("\r\nConnection: Close\r\n"), std::string::npos) << head;
            EXPECT_TRUE(client.closedByProxy());
            EXPECT_EQ(client.receiveBytes(100), row.body);
            continue;
        }
        EXPECT_NE(head.find("\r\nConnection: Keep-Alive\r\n"), std::string::npos) << head;
        EXPECT_NE(head.find("\r\nContent-Length: "), std::string::npos) << head;
        EXPECT_EQ(client.receiveBytes(std::string(row.body).size()), row.body);
        // The same connection carries the next exchange.
        client.send(request);
        EXPECT_NE(client.receiveUntil("\r\n\r\n").find("Content-Length"), std::string::npos);
        EXPECT_EQ(client.receiveBytes(std::string(row.body).size()), row.body);
    }
}

TEST(RequestHandler, AnHttp11ClientThatAsksToCloseGetsARewrittenBodyInChunks) {
    // Chunks let the client tell a whole body from one that the server cut off, which a
    // body delimited by the close cannot.
    LoopbackServer origin([&](test::LoopbackConnection& connection) {
        test::ReceivedRequest request;
        if (connection.receiveRequest(request)) {
            connection.send(
                "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                "4\r\nbody\r\n0\r\n\r\n");
        }
    });
    InProcessProxy proxy;
    RawClient client(proxy.endpoint(), 5000);
    ASSERT_TRUE(client.connected());
    client.send("GET http://" + origin.endpoint().toString() +
                "/x HTTP/1.1\r\nConnection: close\r\n\r\n");
    std::string head = client.receiveUntil("\r\n\r\n");
    EXPECT_NE(head.find("\r\nConnection: Close\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nTransfer-Encoding: Chunked\r\n"), std::string::npos) << head;
    EXPECT_EQ(client.receiveAll(), "4\r\nbody\r\n0\r\n\r\n");
    EXPECT_TRUE(client.closedByProxy());
}

TEST(RequestHandler, SendsTheResponseHeadWithoutWaitingForABodyStillToCome) {
    // A head and a body that arrive together go out together; a body that the server
    // sends only later must not hold the head back.
    std::atomic<bool> headSeen{false};
    LoopbackServer origin([&](test::LoopbackConnection& connection) {
        test::ReceivedRequest request;
        if (!connection.receiveRequest(request)) return;
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
        if (connection.waitUntil([&] { return headSeen.load(); })) connection.send("later");
    });
    InProcessProxy proxy;
    RawClient client(proxy.endpoint(), 5000);
    ASSERT_TRUE(client.connected());
    client.send("GET http://" + origin.endpoint().toString() + "/x HTTP/1.1\r\n\r\n");
    std::string head = client.receiveUntil("\r\n\r\n");
    EXPECT_EQ(head.substr(0, 15), "HTTP/1.1 200 OK") << head;
    headSeen = true;
    EXPECT_NE(client.receiveUntil("later").find("later"), std::string::npos);
}

// Bytes that differ from position to position, so that a lost or doubled block shows.
std::string patternOf(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return bytes;
}

TEST(RequestHandler, ALongBodyPassesWholeAndTheConnectionCarriesTheNextRequest) {
    // The rest of a long body moves from socket to socket where the system can; what the
    // proxy read with the head goes first.
    const std::string big = patternOf(3 * 1024 * 1024 + 17);
    LoopbackServer origin([&](test::LoopbackConnection& connection) {
        test::ReceivedRequest request;
        while (connection.receiveRequest(request)) {
            bool first = request.line().find("/big") != std::string::npos;
            const std::string& body = first ? big : std::string("small");
            connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\n\r\n" + body);
        }
    });
    InProcessProxy proxy;
    RawClient client(proxy.endpoint(), 10000);
    ASSERT_TRUE(client.connected());
    const std::string base = "http://" + origin.endpoint().toString();
    client.send("GET " + base + "/big HTTP/1.1\r\n\r\n");
    std::string head = client.receiveUntil("\r\n\r\n");
    EXPECT_NE(head.find("Content-Length: " + std::to_string(big.size())), std::string::npos);
    EXPECT_TRUE(client.receiveBytes(big.size()) == big) << "the body arrived altered";
    client.send("GET " + base + "/small HTTP/1.1\r\n\r\n");
    EXPECT_NE(client.receiveUntil("\r\n\r\n").find("Content-Length: 5"), std::string::npos);
    EXPECT_EQ(client.receiveBytes(5), "small");
    EXPECT_EQ(origin.acceptedCount(), 1) << "the server connection was kept";
}

TEST(RequestHandler, ALongBodyThatTheServerCutsOffEndsTheClientConnection) {
    test::LogCapture capture;
    const std::string part = patternOf(400 * 1024);
    LoopbackServer origin([&](test::LoopbackConnection& connection) {
        test::ReceivedRequest request;
        if (!connection.receiveRequest(request)) return;
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 4000000\r\n\r\n" + part);
    });
    InProcessProxy proxy;
    RawClient client(proxy.endpoint(), 10000);
    ASSERT_TRUE(client.connected());
    client.send("GET http://" + origin.endpoint().toString() + "/cut HTTP/1.1\r\n\r\n");
    client.receiveUntil("\r\n\r\n");
    std::string got = client.receiveAll();
    EXPECT_TRUE(got == part) << got.size() << " bytes instead of " << part.size();
    EXPECT_TRUE(client.closedByProxy());
    bool logged = false;
    for (const std::string& message : capture.messages(LogLevel::Error)) {
        if (message.find("Body ended early") != std::string::npos) logged = true;
    }
    EXPECT_TRUE(logged);
}

TEST(RequestHandler, ReportsAnExceptionWithItsState) {
    test::LogCapture capture;
    DiscardingTrafficSink traffic;
    ConnectionPool pool;
    DirectOnlyChooser chooser;
    PassThroughFilters filters;
    DefaultAdminSite site;
    RequestHandler handler(std::make_unique<ConnectedSocket>(),
                           std::make_shared<RequestServices>(RequestServices{
                               proxySettings(), pool, chooser, traffic, filters, site}));
    handler.onException("boom");
    handler.onException("");
    EXPECT_EQ(capture.messages(LogLevel::Error),
              (std::vector<std::string>{"Exception in Request handler (Initializing): boom",
                                        "Exception in Request handler (Initializing)"}));
}

}  // namespace
}  // namespace zelk
