#include "proxy/request_handler.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "net/socket.h"
#include "proxy/proxy_settings.h"
#include "runtime/thread.h"
#include "support/in_process_proxy.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/process_runner_for_tests.h"
#include "support/raw_client.h"
#include "support/temp_directory.h"

namespace zelk {
namespace {

using testing::InProcessProxy;
using testing::LoopbackServer;
using testing::RawClient;
using testing::TempDirectory;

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
    proxySettings().publishAddresses(addresses);
    struct Row {
        const char* url;
        bool admin;
    };
    const Row rows[] = {
        {"/relative/only", true},          {"http://zelk.admin/", true},
        {"http://zelk.admin:9999/", true}, {"http://127.0.0.1:8123/", true},
        {"http://localhost:8123/x", true}, {"http://127.0.0.1:8124/", false},
        {"http://127.0.0.1/", false},      {"http://192.0.2.7:8123/", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(isAdminRequest(Url(row.url)), row.admin);
    }
    addresses.listen = Endpoint("127.0.0.1", 80);
    proxySettings().publishAddresses(addresses);
    EXPECT_TRUE(isAdminRequest(Url("http://localhost/")));

    // Over IPv6: its loopback address, the address listened on, or one of the machine's.
    addresses.listen = Endpoint("[::]", 8123);
    addresses.localAddresses = {IpAddress::fromIpv6(
        IpAddress::Ipv6Bytes{0xfd, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2})};
    proxySettings().publishAddresses(addresses);
    for (const Row& row : {Row{"http://[::1]:8123/", true}, Row{"http://[::]:8123/", true},
                           Row{"http://[fd00::2]:8123/", true}, Row{"http://[::1]:8124/", false},
                           Row{"http://[fd00::3]:8123/", false}}) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(isAdminRequest(Url(row.url)), row.admin);
    }
    proxySettings().publishAddresses(AddressSettings{});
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

TEST(RequestHandler, ReportsAnExceptionWithItsState) {
    test::LogCapture capture;
    RequestHandler handler(std::make_unique<ConnectedSocket>());
    handler.onException("boom");
    handler.onException("");
    EXPECT_EQ(capture.messages(LogLevel::Error),
              (std::vector<std::string>{"Exception in Request handler (Initializing): boom",
                                        "Exception in Request handler (Initializing)"}));
}

}  // namespace
}  // namespace zelk
