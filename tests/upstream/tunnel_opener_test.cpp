#include "upstream/tunnel_opener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "support/net/loopback_server.h"
#include "support/runtime/log_capture.h"
#include "upstream/upstream_fakes.h"

namespace zelk {
namespace {

using test::FixedProxyChooser;
using test::LogCapture;
using test::LoopbackConnection;
using test::LoopbackServer;
using test::SettingsOverride;
using Ranks = std::vector<std::pair<std::string, int>>;
using State = ProxyAnswer::State;
using Outcome = TunnelOpening::Outcome;

const std::atomic<bool> kGoOn{false};

// Whether some message holds part, and all of them for a failure's output.
bool logged(const LogCapture& log, std::string_view part) {
    for (const test::LogRecord& record : log.records()) {
        if (record.message.find(part) != std::string::npos) return true;
    }
    return false;
}
std::string allMessages(const LogCapture& log) {
    std::string text;
    for (const test::LogRecord& record : log.records()) text += record.message + "\n";
    return text;
}

TEST(ProxyAnswer, ReadsTheStatusOfTheHeadAndKeepsWhatFollowsIt) {
    const struct {
        const char* name;
        std::string received;
        State state;
        std::string statusLine;
        std::string rest;
    } rows[] = {
        {"nothing yet", "", State::kIncomplete, "", ""},
        {"head not ended", "HTTP/1.1 200 OK\r\nVia: x\r\n", State::kIncomplete, "", ""},
        {"open, bytes behind", "HTTP/1.1 200 Connection established\r\nVia: x\r\n\r\nEARLY",
         State::kOpen, "HTTP/1.1 200 Connection established", "EARLY"},
        {"bare line ends, no reason", "HTTP/1.0 200\n\n", State::kOpen, "HTTP/1.0 200", ""},
        {"any 2xx", "http/1.1 204 No Content\r\n\r\n", State::kOpen, "http/1.1 204 No Content", ""},
        {"credentials wanted",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\nbody",
         State::kRefused, "HTTP/1.1 407 Proxy Authentication Required", ""},
        {"target unreachable", "HTTP/1.1 503 Service Unavailable\r\n\r\n", State::kRefused,
         "HTTP/1.1 503 Service Unavailable", ""},
        {"not HTTP", "SSH-2.0-server\r\n\r\n", State::kRefused, "SSH-2.0-server", ""},
        {"four digits", "HTTP/1.1 2000 OK\r\n\r\n", State::kRefused, "HTTP/1.1 2000 OK", ""},
        {"no status", "HTTP/1.1\r\n\r\n", State::kRefused, "HTTP/1.1", ""},
        {"control bytes", std::string("HTTP/1.1 502 a\0b\x1b\r\n\r\n", 21), State::kRefused,
         "HTTP/1.1 502 a?b?", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ProxyAnswer answer = readProxyAnswer(row.received);
        EXPECT_EQ(answer.state, row.state);
        EXPECT_EQ(answer.statusLine, row.statusLine);
        EXPECT_EQ(answer.rest, row.rest);
    }
}

TEST(ProxyAnswer, AHeadBeyondTheLimitIsRefusedEndedOrNot) {
    std::string endless = "HTTP/1.1 200 OK\r\n" + std::string(kMaxProxyAnswerBytes, 'x');
    EXPECT_EQ(readProxyAnswer(endless).state, State::kRefused);
    EXPECT_EQ(readProxyAnswer(endless + "\r\n\r\n").state, State::kRefused);
    std::string fits = "HTTP/1.1 200 OK\r\nX: " + std::string(kMaxProxyAnswerBytes - 25, 'x');
    EXPECT_EQ(readProxyAnswer(fits).state, State::kIncomplete);
    EXPECT_EQ(readProxyAnswer(fits + "\r\n\r\n").state, State::kOpen);
}

// An upstream proxy of the tests: records the CONNECT heads it gets and answers each with
// answer; after a 2xx it echoes what comes through the tunnel.
class FakeUpstream {
public:
    explicit FakeUpstream(std::string answer)
        : answer_(std::move(answer)), server_([this](LoopbackConnection& connection) {
              std::string head;
              if (!connection.receiveUntil("\r\n\r\n", head)) return;
              {
                  std::lock_guard guard(mutex_);
                  heads_.push_back(head);
              }
              if (answer_.empty()) return;  // closes without a word
              if (!connection.send(answer_) || answer_.compare(9, 1, "2") != 0) return;
              for (std::string bytes; !(bytes = connection.receive()).empty();) {
                  if (!connection.send(bytes)) return;
              }
          }) {}

    const Endpoint& endpoint() const { return server_.endpoint(); }
    std::vector<std::string> heads() {
        std::lock_guard guard(mutex_);
        return heads_;
    }
    LoopbackServer& server() { return server_; }

private:
    std::string answer_;
    std::mutex mutex_;  // guards heads_
    std::vector<std::string> heads_;
    LoopbackServer server_;  // last: its threads use the members above
};

void expectEcho(ConnectedSocket& socket) {
    ASSERT_TRUE(socket.writeAll("ping", 4));
    socket.setReceiveTimeout(5000);
    EXPECT_EQ(test::readSome(socket), "ping");
}

TEST(OpenTunnel, AsksTheChosenProxyWithItsCredentialsAndHandsOverWhatFollowsTheAnswer) {
    SettingsOverride forwarding(true);
    for (std::string authorization : {"", "Basic YTpi"}) {
        SCOPED_TRACE(authorization.empty() ? "without credentials" : "with credentials");
        FakeUpstream upstream("HTTP/1.1 200 Connection established\r\n\r\nhello");
        Endpoint target("secure.test", 443);
        FixedProxyChooser chooser({upstream.endpoint()}, false);
        if (!authorization.empty()) chooser.authorizations = {{upstream.endpoint(), authorization}};
        ConnectedSocket socket;
        TunnelOpening opening = openTunnel(socket, target, chooser, forwarding, kGoOn);
        ASSERT_EQ(opening.outcome, Outcome::kOpen);
        EXPECT_EQ(opening.proxy, upstream.endpoint());
        EXPECT_EQ(opening.early, "hello");
        EXPECT_EQ(socket.receiveTimeout(), -1) << "the relay's idle limit bounds the tunnel";
        expectEcho(socket);
        std::string expected = "CONNECT secure.test:443 HTTP/1.1\r\nHost: secure.test:443\r\n";
        if (!authorization.empty()) expected += "Proxy-Authorization: " + authorization + "\r\n";
        EXPECT_EQ(upstream.heads(), std::vector<std::string>{expected + "\r\n"});
        EXPECT_EQ(chooser.ranks, (Ranks{{upstream.endpoint().toString(), +1}}));
    }
}

TEST(OpenTunnel, AnUnreachableProxyIsDemotedAndTheNextOneAsked) {
    SettingsOverride forwarding(true);
    FakeUpstream upstream("HTTP/1.0 200 OK\r\n\r\n");
    Endpoint dead = test::unusedLoopbackEndpoint();
    FixedProxyChooser chooser({dead, upstream.endpoint()}, false);
    ConnectedSocket socket;
    LogCapture log;
    TunnelOpening opening = openTunnel(socket, Endpoint("a.test", 443), chooser, forwarding, kGoOn);
    ASSERT_EQ(opening.outcome, Outcome::kOpen);
    EXPECT_EQ(opening.proxy, upstream.endpoint());
    EXPECT_EQ(chooser.ranks, (Ranks{{dead.toString(), -1}, {upstream.endpoint().toString(), +1}}));
    EXPECT_TRUE(logged(log, "Error connecting to " + dead.toString())) << allMessages(log);
    expectEcho(socket);
}

TEST(OpenTunnel, AProxyThatRefusesEndsTheAttemptWithoutOtherWays) {
    SettingsOverride forwarding(true, 2);
    LoopbackServer origin;
    const struct {
        const char* name;
        std::string answer;
        std::string logged;
    } rows[] = {
        {"407", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
         "refused the tunnel to " + origin.endpoint().toString() +
             ": HTTP/1.1 407 Proxy Authentication Required"},
        {"503", "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 5\r\n\r\nsorry",
         "refused the tunnel to " + origin.endpoint().toString() +
             ": HTTP/1.1 503 Service Unavailable"},
        {"closed", "", "No answer from upstream proxy "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeUpstream upstream(row.answer);
        FakeUpstream second("HTTP/1.1 200 OK\r\n\r\n");
        // Direct connections allowed and a second proxy there: neither is tried.
        FixedProxyChooser chooser({upstream.endpoint(), second.endpoint()}, true);
        ConnectedSocket socket;
        LogCapture log;
        TunnelOpening opening = openTunnel(socket, origin.endpoint(), chooser, forwarding, kGoOn);
        EXPECT_EQ(opening.outcome, Outcome::kRefused);
        EXPECT_FALSE(socket.isValid());
        EXPECT_TRUE(logged(log, row.logged)) << allMessages(log);
        EXPECT_EQ(second.server().acceptedCount(), 0);
        EXPECT_EQ(chooser.ranks, (Ranks{{upstream.endpoint().toString(), +1}}));
    }
    EXPECT_EQ(origin.acceptedCount(), 0);
}

TEST(OpenTunnel, AProxyThatNeverAnswersIsGivenTheServerTimeOut) {
    SettingsOverride forwarding(true, 1);
    LoopbackServer silent;  // reads and never answers
    FixedProxyChooser chooser({silent.endpoint()}, false);
    ConnectedSocket socket;
    LogCapture log;
    TunnelOpening opening = openTunnel(socket, Endpoint("a.test", 443), chooser, forwarding, kGoOn);
    EXPECT_EQ(opening.outcome, Outcome::kRefused);
    EXPECT_TRUE(logged(log, "No answer from upstream proxy " + silent.endpoint().toString() +
                                " to the tunnel request for a.test:443"))
        << allMessages(log);
}

TEST(OpenTunnel, WithoutAReachableProxyTheDirectFlagDecides) {
    SettingsOverride forwarding(true);
    LoopbackServer origin;
    Endpoint dead = test::unusedLoopbackEndpoint();
    for (bool direct : {true, false}) {
        SCOPED_TRACE(direct ? "direct allowed" : "proxies only");
        FixedProxyChooser chooser({dead}, direct);
        ConnectedSocket socket;
        TunnelOpening opening = openTunnel(socket, origin.endpoint(), chooser, forwarding, kGoOn);
        EXPECT_EQ(opening.outcome, direct ? Outcome::kOpen : Outcome::kUnreachable);
        EXPECT_EQ(opening.proxy, Endpoint());
        EXPECT_EQ(chooser.ranks, (Ranks{{dead.toString(), -1}}));
    }
    EXPECT_TRUE(origin.waitForAccepted(1));
}

TEST(OpenTunnel, GoesDirectlyWithoutProxiesOrWithForwardingOff) {
    LoopbackServer origin;
    FakeUpstream upstream("HTTP/1.1 200 OK\r\n\r\n");
    for (bool forwardingOn : {true, false}) {
        SCOPED_TRACE(forwardingOn ? "no proxies listed" : "forwarding off");
        SettingsOverride forwarding(forwardingOn);
        std::vector<Endpoint> listed;
        if (!forwardingOn) listed.push_back(upstream.endpoint());
        FixedProxyChooser chooser(listed, false);
        ConnectedSocket socket;
        TunnelOpening opening = openTunnel(socket, origin.endpoint(), chooser, forwarding, kGoOn);
        EXPECT_EQ(opening.outcome, Outcome::kOpen);
        EXPECT_EQ(chooser.asked.size(), forwardingOn ? 1u : 0u);
    }
    EXPECT_TRUE(origin.waitForAccepted(2));
    EXPECT_EQ(upstream.server().acceptedCount(), 0);
}

TEST(OpenTunnel, ARaisedStopFlagTriesNothing) {
    SettingsOverride forwarding(true);
    FakeUpstream upstream("HTTP/1.1 200 OK\r\n\r\n");
    FixedProxyChooser chooser({upstream.endpoint()}, true);
    std::atomic<bool> stop{true};
    ConnectedSocket socket;
    EXPECT_EQ(openTunnel(socket, Endpoint("a.test", 443), chooser, forwarding, stop).outcome,
              Outcome::kStopped);
    EXPECT_EQ(upstream.server().acceptedCount(), 0);
}

}  // namespace
}  // namespace zelk
