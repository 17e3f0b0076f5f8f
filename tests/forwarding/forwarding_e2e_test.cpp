// Forwarding end to end: the built program with curl (or a raw socket) as its client, a
// local origin and one or two upstream proxies of the tests' own, which record the
// absolute-form requests and CONNECTs they get and forward them to the origin whatever host
// they name. Hosts under ".invalid" exist only for the upstreams: the program would refuse
// to look them up, so a request that went direct by mistake fails instead of leaving the
// machine.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "forwarding/recording_upstream.h"
#include "runtime/base64.h"
#include "support/net/curl_client.h"
#include "support/net/loopback_port.h"
#include "support/net/proxy_program.h"
#include "support/net/raw_client.h"
#include "support/net/recording_origin.h"
#include "support/runtime/wait_for.h"

namespace zelk {
namespace {

using test::CurlOptions;
using test::CurlRun;
using test::fetchThroughProxy;
using test::LoopbackConnection;
using test::ProxyProgram;
using test::RawClient;
using test::ReceivedRequest;
using test::RecordingOrigin;
using test::RecordingUpstream;
using Lines = std::vector<std::string>;

// Answers every request with its own request line, so that a body tells which request
// reached the origin in which form.
bool echoLine(LoopbackConnection& connection, const ReceivedRequest& request, int) {
    std::string line = request.line();
    return connection.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(line.size()) +
                           "\r\n\r\n" + line);
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++found;
    }
    return found;
}

class ForwardingE2e : public ::testing::Test {
protected:
    void writeMappings(const std::string& text) const {
        proxy.directory().write("proxies.cfg", text);
    }
    void writeRanks(const std::string& text) const {
        std::filesystem::create_directories(proxy.directory().path("data"));
        proxy.directory().write("data/proxies", text);
    }
    std::string ranks() const { return proxy.directory().read("data/proxies"); }
    // The proxy file beside the configuration (a config_dir line moves only the files named
    // after it), and every port open to tunnels.
    static std::string baseConfig() { return "proxy_file = proxies.cfg\r\ntunnel_ports = *\r\n"; }
    bool start(const std::string& config = {}) { return proxy.start(baseConfig() + config); }

    CurlRun fetch(const std::vector<std::string>& urls, bool tunnel = false) const {
        CurlOptions options;
        if (tunnel) options.extraArguments = {"-p"};
        return fetchThroughProxy(proxy.proxyUrl(), urls, options);
    }
    // The bodies of a run that went well.
    static Lines bodies(const CurlRun& run) {
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        Lines result;
        for (const auto& response : run.responses) result.push_back(response.body);
        return result;
    }
    std::string originUrl(const std::string& path) const { return origin.url(path); }
    int originPort() const { return origin.endpoint().port; }

    RecordingOrigin origin{echoLine};
    Endpoint dead = test::unusedLoopbackEndpoint();
    ProxyProgram proxy;  // after the origin: stopped before it
};

TEST_F(ForwardingE2e, TheFirstMappingThatMatchesTheHostChoosesTheUpstream) {
    RecordingUpstream one(origin.endpoint());
    RecordingUpstream rest(origin.endpoint());
    writeMappings("name = one\r\ninclude = one.invalid\r\nproxy = " + one.address() +
                  "\r\n\r\nname = invalid\r\ninclude = *.invalid\r\nproxy = " + rest.address() +
                  "\r\n\r\nname = shadowed\r\ninclude = one.invalid\r\nproxy = " + dead.toString() +
                  "\r\n\r\n");
    ASSERT_TRUE(start());
    CurlRun run = fetch({"http://one.invalid/a", "http://two.invalid/b?q=1", originUrl("/c")});
    EXPECT_EQ(bodies(run), (Lines{"GET /a HTTP/1.1", "GET /b?q=1 HTTP/1.1", "GET /c HTTP/1.1"}));

    // Absolute form towards the upstreams; the origin itself is reached directly.
    EXPECT_EQ(one.lines(), Lines{"GET http://one.invalid/a HTTP/1.1"});
    EXPECT_EQ(rest.lines(), Lines{"GET http://two.invalid/b?q=1 HTTP/1.1"});
    ASSERT_EQ(one.requests().size(), 1u);
    EXPECT_EQ(one.requests()[0].request.header("Proxy-Connection"), "Keep-Alive");
    EXPECT_EQ(one.requests()[0].request.header("Host"), "one.invalid");
    EXPECT_FALSE(one.requests()[0].request.hasHeader("Proxy-Authorization"));
    EXPECT_EQ(origin.requests().size(), 3u);
    EXPECT_EQ(proxy.logText().find("Error connecting to " + dead.toString()), std::string::npos)
        << "the shadowed mapping's proxy is never tried";
}

TEST_F(ForwardingE2e, WhenEveryUpstreamFailsTheDirectFlagDecides) {
    writeMappings("name = fallback\r\ninclude = 127.0.0.1\r\nproxy = " + dead.toString() +
                  "\r\ndirect = 1\r\n\r\nname = strict\r\ninclude = localhost\r\nproxy = " +
                  dead.toString() + "\r\ndirect = 0\r\n\r\n");
    ASSERT_TRUE(start());
    EXPECT_EQ(bodies(fetch({originUrl("/on")})), Lines{"GET /on HTTP/1.1"});
    CurlRun refused = fetch({"http://localhost:" + std::to_string(originPort()) + "/off"});
    EXPECT_NE(refused.exitStatus, 0) << "no way to the server: no answer";
    EXPECT_EQ(origin.requests().size(), 1u);
    EXPECT_TRUE(proxy.waitForLog("Demoting proxy " + dead.toString() + ", new rank = 10"));
    EXPECT_TRUE(proxy.waitForLog("Demoting proxy " + dead.toString() + ", new rank = 5"));
}

TEST_F(ForwardingE2e, ADeadUpstreamIsDemotedTheLiveOnePromotedAndTheRankFileRewritten) {
    RecordingUpstream live(origin.endpoint());
    writeMappings("include = *.invalid\r\nproxy = " + dead.toString() +
                  "\r\nproxy = " + live.address() + "\r\n\r\n");
    ASSERT_TRUE(start());
    EXPECT_EQ(bodies(fetch({"http://x.invalid/1"})), Lines{"GET /1 HTTP/1.1"});
    EXPECT_TRUE(proxy.waitForLog("Demoting proxy " + dead.toString() + ", new rank = 10"));
    EXPECT_TRUE(proxy.waitForLog("Promoting proxy " + live.address() + ", new rank = 21"));
    const std::string expected = "address = " + dead.toString() +
                                 "\r\nrank = 10\r\n\r\naddress = " + live.address() +
                                 "\r\nrank = 21\r\n\r\n";
    EXPECT_TRUE(test::waitFor([&] { return ranks() == expected; }, 5000)) << ranks();

    // The live one goes first now: the dead one is not tried again.
    EXPECT_EQ(bodies(fetch({"http://x.invalid/2"})), Lines{"GET /2 HTTP/1.1"});
    EXPECT_EQ(count(proxy.logText(), "Error connecting to " + dead.toString()), 1u);
    EXPECT_EQ(live.lines().size(), 2u);
}

TEST_F(ForwardingE2e, RanksReadAtTheStartDecideTheOrder) {
    RecordingUpstream first(origin.endpoint());
    RecordingUpstream better(origin.endpoint());
    writeMappings("include = *\r\nproxy = " + first.address() + "\r\nproxy = " + better.address() +
                  "\r\n\r\n");
    writeRanks("address = " + first.address() + "\r\nrank = 10\r\n\r\naddress = " +
               better.address() + "\r\nrank = 50\r\n\r\naddress = gone:1\r\nrank = 99\r\n\r\n");
    ASSERT_TRUE(start());
    EXPECT_EQ(bodies(fetch({"http://x.invalid/r"})), Lines{"GET /r HTTP/1.1"});
    EXPECT_EQ(better.lines(), Lines{"GET http://x.invalid/r HTTP/1.1"});
    EXPECT_EQ(first.server().acceptedCount(), 0);
    EXPECT_TRUE(proxy.waitForLog("Loading proxy manager state from " +
                                 proxy.directory().path("data/proxies")));
    // The promotion rewrites the file without the proxy that no mapping names.
    EXPECT_TRUE(
        test::waitFor([&] { return ranks().find("rank = 51") != std::string::npos; }, 5000));
    EXPECT_EQ(ranks().find("gone"), std::string::npos) << ranks();
}

TEST_F(ForwardingE2e, TheConnectionToTheUpstreamIsKeptAndPooledForTheNextRequests) {
    RecordingUpstream upstream(origin.endpoint());
    writeMappings("include = *.invalid\r\nproxy = " + upstream.address() + "\r\n\r\n");
    ASSERT_TRUE(start());
    EXPECT_EQ(bodies(fetch({"http://one.invalid/1", "http://two.invalid/2"})),
              (Lines{"GET /1 HTTP/1.1", "GET /2 HTTP/1.1"}));
    EXPECT_EQ(bodies(fetch({"http://one.invalid/3"})), Lines{"GET /3 HTTP/1.1"});
    EXPECT_EQ(upstream.server().acceptedCount(), 1);
    std::vector<test::UpstreamRequest> requests = upstream.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& request : requests) EXPECT_EQ(request.connection, 0) << request.line;
    EXPECT_TRUE(proxy.waitForLog("Reusing current connection to " + upstream.address()));
    EXPECT_TRUE(proxy.waitForLog("Reusing pooled connection to " + upstream.address()));
}

TEST_F(ForwardingE2e, TunnelsGoThroughTheChosenUpstreamWithItsCredentials) {
    const std::string authorization = "Basic " + base64Encode("alice:s3cret");
    RecordingUpstream open(origin.endpoint());
    RecordingUpstream locked(origin.endpoint(), authorization);
    writeMappings("name = open\r\ninclude = open.invalid\r\nproxy = " + open.address() +
                  "\r\n\r\nname = locked\r\ninclude = locked.invalid\r\nproxy = alice:s3cret@" +
                  locked.address() + "\r\n\r\n");
    ASSERT_TRUE(start("http_log = 1\r\n"));
    EXPECT_EQ(bodies(fetch({"http://open.invalid:8443/t1"}, true)), Lines{"GET /t1 HTTP/1.1"});
    EXPECT_EQ(bodies(fetch({"http://locked.invalid:8443/t2"}, true)), Lines{"GET /t2 HTTP/1.1"});
    EXPECT_EQ(bodies(fetch({"http://locked.invalid/t3"})), Lines{"GET /t3 HTTP/1.1"});

    EXPECT_EQ(open.lines(), Lines{"CONNECT open.invalid:8443 HTTP/1.1"});
    EXPECT_FALSE(open.requests().at(0).request.hasHeader("Proxy-Authorization"));
    EXPECT_EQ(locked.lines(), (Lines{"CONNECT locked.invalid:8443 HTTP/1.1",
                                     "GET http://locked.invalid/t3 HTTP/1.1"}));
    for (const auto& request : locked.requests()) {
        EXPECT_EQ(request.request.header("Proxy-Authorization"), authorization) << request.line;
    }
    EXPECT_TRUE(proxy.waitForLog("Tunnel to locked.invalid:8443 goes through upstream proxy " +
                                 locked.address()));

    // The password is in the proxy file and nowhere else the program writes.
    ASSERT_FALSE(proxy.stop().timedOut);
    EXPECT_NE(proxy.directory().read("proxies.cfg").find("alice:s3cret@"), std::string::npos);
    EXPECT_NE(proxy.directory().read("logs/http.log").find("Proxy-Authorization: Basic (hidden)"),
              std::string::npos);
    for (const char* folder : {"logs", "data"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(proxy.directory().path(folder))) {
            if (!entry.is_regular_file()) continue;
            std::string name = std::string(folder) + "/" + entry.path().filename().string();
            std::string text = proxy.directory().read(name);
            EXPECT_EQ(text.find("s3cret"), std::string::npos) << name;
            EXPECT_EQ(text.find(base64Encode("alice:s3cret")), std::string::npos) << name;
        }
    }
}

TEST_F(ForwardingE2e, AnUpstreamThatRefusesTheTunnelGetsTheClientA502) {
    RecordingUpstream locked(origin.endpoint(), "Basic " + base64Encode("alice:right"));
    RecordingUpstream busy(origin.endpoint(), "",
                           "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n\r\ndown");
    writeMappings("name = wrong password\r\ninclude = locked.invalid\r\nproxy = alice:wrong@" +
                  locked.address() +
                  "\r\ndirect = 1\r\n\r\nname = busy\r\ninclude = busy.invalid\r\n"
                  "proxy = " +
                  busy.address() + "\r\n\r\n");
    ASSERT_TRUE(start());
    const struct {
        std::string target;
        std::string logged;
    } rows[] = {
        {"locked.invalid:443", "Upstream proxy " + locked.address() +
                                   " refused the tunnel to locked.invalid:443: HTTP/1.1 407 Proxy "
                                   "Authentication Required"},
        {"busy.invalid:443", "Upstream proxy " + busy.address() +
                                 " refused the tunnel to busy.invalid:443: HTTP/1.1 503 Service "
                                 "Unavailable"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.target);
        RawClient client(proxy.endpoint());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(
            client.send("CONNECT " + row.target + " HTTP/1.1\r\nHost: " + row.target + "\r\n\r\n"));
        EXPECT_EQ(client.receiveUntil("\r\n\r\n"),
                  "HTTP/1.1 502 Server Error\r\nContent-Length: 0\r\n\r\n");
        EXPECT_TRUE(client.closedByProxy());
        EXPECT_TRUE(proxy.waitForLog(row.logged));
    }
    CurlRun run = fetch({"http://busy.invalid/x"}, true);
    EXPECT_NE(run.exitStatus, 0);
    EXPECT_NE(run.err.find("502"), std::string::npos) << run.err;
    EXPECT_EQ(origin.requests().size(), 0u) << "neither the direct way nor the upstream went on";
}

TEST_F(ForwardingE2e, TunnelsStayDirectWithoutAMatchingMappingOrWithForwardingOff) {
    RecordingUpstream upstream(origin.endpoint());
    for (bool forwarding : {true, false}) {
        SCOPED_TRACE(forwarding ? "no matching mapping" : "forwarding off");
        ProxyProgram program;
        program.directory().write("proxies.cfg",
                                  "include = " + std::string(forwarding ? "*.invalid" : "*") +
                                      "\r\nproxy = " + upstream.address() + "\r\n\r\n");
        if (!forwarding) program.directory().write("toggle.cfg", "forwarding = 0\r\n");
        ASSERT_TRUE(program.start(baseConfig()));
        CurlOptions tunnel;
        tunnel.extraArguments = {"-p"};
        CurlRun run = fetchThroughProxy(program.proxyUrl(), {originUrl("/t")}, tunnel);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.responses.at(0).body, "GET /t HTTP/1.1");
        CurlRun plain = fetchThroughProxy(program.proxyUrl(), {originUrl("/p")});
        EXPECT_EQ(plain.responses.at(0).body, "GET /p HTTP/1.1");
        EXPECT_TRUE(program.waitForLog("Tunnelling to " + origin.endpoint().toString()));
    }
    EXPECT_EQ(upstream.server().acceptedCount(), 0);
}

TEST_F(ForwardingE2e, AHandEditOfTheProxyFileIsReloadedInTheSameProcess) {
    RecordingUpstream before(origin.endpoint());
    RecordingUpstream after(origin.endpoint());
    writeMappings("include = *.invalid\r\nproxy = " + before.address() + "\r\n\r\n");
    ASSERT_TRUE(start());
    EXPECT_EQ(bodies(fetch({"http://x.invalid/1"})), Lines{"GET /1 HTTP/1.1"});

    const std::string path = proxy.directory().path("proxies.cfg");
    auto written = std::filesystem::last_write_time(path);
    writeMappings("include = *.invalid\r\nproxy = " + after.address() + "\r\n\r\n");
    // The watcher sees whole seconds: the edit must not fall into the second of the start.
    std::filesystem::last_write_time(path, written + std::chrono::seconds(2));
    ASSERT_TRUE(proxy.waitForLog("File " + path + " modified by user", 15000));
    ASSERT_TRUE(test::waitFor(
        [&] { return count(proxy.logText(), "Loading proxy manager configuration from") == 2; },
        15000));
    ASSERT_TRUE(proxy.waitUntilListening());
    EXPECT_EQ(bodies(fetch({"http://x.invalid/2"})), Lines{"GET /2 HTTP/1.1"});
    EXPECT_EQ(after.lines(), Lines{"GET http://x.invalid/2 HTTP/1.1"});
    EXPECT_EQ(before.lines().size(), 1u);
}

}  // namespace
}  // namespace zelk
