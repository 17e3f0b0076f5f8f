// The filter port as the request handler uses it: which points a request passes, how a
// verdict is carried out at each of them, what the body filters change, and what the
// filters see of the exchange.

#include "proxy/request_filters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "access/user_list.h"
#include "proxy/proxy_settings.h"
#include "proxy/scripted_filters.h"
#include "runtime/base64.h"
#include "support/net/in_process_proxy.h"
#include "support/net/loopback_server.h"
#include "support/net/raw_client.h"

namespace zelk {
namespace {

using test::InProcessProxy;
using test::LoopbackConnection;
using test::LoopbackServer;
using test::RawClient;
using test::ReceivedRequest;
using test::ScriptedFilters;

std::string okResponse(const std::string& body, const std::string& type = "text/plain") {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Answers the requests of each connection in turn: one for the path "/decided" with the
// answer the test gives, every other with "answer to " and the request's path (without
// its query).
class Origin {
public:
    explicit Origin(std::string decidedAnswer = okResponse("decided page"))
        : decidedAnswer_(std::move(decidedAnswer)), server_([this](LoopbackConnection& c) {
              ReceivedRequest request;
              while (c.receiveRequest(request)) {
                  std::string line = request.line();
                  std::size_t start = line.find(' ') + 1;
                  std::string path = line.substr(start, line.find_first_of(" ?", start) - start);
                  {
                      std::lock_guard guard(mutex_);
                      requests_.push_back(request);
                  }
                  if (!c.send(path == "/decided" ? decidedAnswer_
                                                 : okResponse("answer to " + path)))
                      return;
              }
          }) {}

    std::string authority() const { return server_.endpoint().toString(); }
    std::vector<ReceivedRequest> requests() {
        std::lock_guard guard(mutex_);
        return requests_;
    }
    LoopbackServer& server() { return server_; }

private:
    const std::string decidedAnswer_;
    std::mutex mutex_;  // guards requests_
    std::vector<ReceivedRequest> requests_;
    LoopbackServer server_;  // last: its threads use the members above
};

// Sends a request for path on origin through the client's proxy connection.
void sendRequest(RawClient& client, Origin& origin, const std::string& path,
                 const std::string& method = "GET", const std::string& extra = {},
                 const std::string& body = {}) {
    std::string head = method + " http://" + origin.authority() + path +
                       " HTTP/1.1\r\nHost: " + origin.authority() + "\r\n" + extra;
    if (!body.empty()) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    client.send(head + "\r\n" + body);
}

// One chunked body, its framing removed.
std::string receiveChunkedBody(RawClient& client) {
    std::string body;
    for (;;) {
        std::string line = client.receiveUntil("\r\n");
        if (line.empty()) return body + "<cut>";
        std::size_t size = std::strtoul(line.c_str(), nullptr, 16);
        if (size == 0) {
            client.receiveUntil("\r\n");
            return body;
        }
        body += client.receiveBytes(size);
        client.receiveUntil("\r\n");
    }
}

// The body of the next forwarded answer on the connection, framed as the proxy frames it
// for a client that stays: in chunks, or by the server's length when the body passed
// unchanged.
std::string receiveForwardedBody(RawClient& client) {
    std::string head = client.receiveUntil("\r\n\r\n");
    if (head.find("Transfer-Encoding: Chunked") != std::string::npos) {
        return receiveChunkedBody(client);
    }
    std::size_t length = head.find("\r\nContent-Length: ");
    if (length == std::string::npos) return "<head: " + head + ">";
    return client.receiveBytes(std::strtoul(head.c_str() + length + 18, nullptr, 10));
}

TEST(RequestFilters, AnAnswerToAResponseHeadDrainsTheServersBodyBeforeTheNextRequest) {
    // More than the proxy reads ahead with the head: the rest of it is still on the server
    // connection when the answer goes out.
    const std::string big(64 * 1024, 'x');
    Origin origin(okResponse(big));
    ScriptedFilters filters;
    filters.responseHead = FilterVerdict::answer(403);
    InProcessProxy proxy({}, &filters);
    RawClient client(proxy.endpoint(), 5000);
    ASSERT_TRUE(client.connected());

    sendRequest(client, origin, "/decided");
    EXPECT_EQ(client.receiveUntil("\r\n\r\n"),
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: Keep-Alive\r\n\r\n");
    sendRequest(client, origin, "/next");
    EXPECT_EQ(receiveForwardedBody(client), "answer to /next");
    // The kept server connection carried both: nothing of the first body was left on it.
    EXPECT_EQ(origin.server().acceptedCount(), 1);
    EXPECT_EQ(origin.requests().size(), 2u);
}

TEST(RequestFilters, EveryVerdictIsCarriedOutAlikeAtEveryPoint) {
    const std::string big(64 * 1024, 'x');
    enum Point { kCached, kRequestHead, kRedirectTarget, kResponseHead, kResponseBody };
    struct PointRow {
        const char* name;
        Point point;
        bool serverAsked;  // the decided request reached the server
    };
    const PointRow points[] = {
        {"block cache", kCached, false},
        {"request head", kRequestHead, false},
        {"redirect target", kRedirectTarget, true},
        {"response head", kResponseHead, true},
        {"response body", kResponseBody, true},
    };
    struct VerdictRow {
        const char* name;
        FilterVerdict verdict;
        const char* answer;  // nullptr: the connection ends without one
    };
    const VerdictRow verdicts[] = {
        {"disconnect", FilterVerdict::disconnect(), nullptr},
        {"redirect", FilterVerdict::redirect("http://proxy.test/blocked.html"),
         "HTTP/1.1 302 Moved\r\nLocation: http://proxy.test/blocked.html\r\n"
         "Content-Length: 0\r\nConnection: Keep-Alive\r\n\r\n"},
        {"answer", FilterVerdict::answer(404),
         "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: Keep-Alive\r\n\r\n"},
    };
    for (const PointRow& point : points) {
        for (const VerdictRow& row : verdicts) {
            SCOPED_TRACE(std::string(point.name) + ", " + row.name);
            Origin origin(point.point == kRedirectTarget
                              ? "HTTP/1.1 302 Found\r\nLocation: http://elsewhere.test/\r\n"
                                "Content-Length: " +
                                    std::to_string(big.size()) + "\r\n\r\n" + big
                              : okResponse(big));
            ScriptedFilters filters;
            FilterVerdict* target[] = {&filters.cached, &filters.requestHead,
                                       &filters.redirectTarget, &filters.responseHead,
                                       &filters.responseBody};
            *target[point.point] = row.verdict;
            InProcessProxy proxy({}, &filters);
            RawClient client(proxy.endpoint(), 5000);
            ASSERT_TRUE(client.connected());

            sendRequest(client, origin, "/decided");
            if (row.answer == nullptr) {
                EXPECT_TRUE(client.endedWithoutMore());
                // A server connection with the body still on it is not kept.
                if (point.serverAsked) {
                    EXPECT_TRUE(origin.server().waitForFinished(1));
                }
            } else {
                std::string expected = row.answer;
                // The server's 302 left its reason phrase in the response object, and a
                // status that stays keeps it.
                if (point.point == kRedirectTarget && row.verdict.verdict == Verdict::Redirect) {
                    expected.replace(expected.find("Moved"), 5, "Found");
                }
                EXPECT_EQ(client.receiveUntil("\r\n\r\n"), expected);
                sendRequest(client, origin, "/next");
                EXPECT_EQ(receiveForwardedBody(client), "answer to /next");
                EXPECT_EQ(origin.server().acceptedCount(), 1);
            }
            std::vector<ReceivedRequest> requests = origin.requests();
            bool decidedReachedServer =
                !requests.empty() && requests[0].line().find("/decided") != std::string::npos;
            EXPECT_EQ(decidedReachedServer, point.serverAsked);
        }
    }
}

TEST(RequestFilters, ARequestPassesThePointsItsMethodAndItsAnswerCallFor) {
    struct Row {
        const char* name;
        const char* method;
        std::string answer;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        {"GET answered 200",
         "GET",
         okResponse("page"),
         {"isWhitelisted", "cachedDecision", "filterRequestHead", "filterRequestBody",
          "filterResponseHead", "filterResponseBody"}},
        {"GET of an HTML page",
         "GET",
         okResponse("<p>page</p>", "text/html"),
         {"isWhitelisted", "cachedDecision", "filterRequestHead", "filterRequestBody",
          "filterResponseHead", "filterResponseBody", "rewriteHtml"}},
        {"POST: no block cache",
         "POST",
         okResponse("page"),
         {"isWhitelisted", "filterRequestHead", "filterRequestBody", "filterResponseHead",
          "filterResponseBody"}},
        {"a redirect is checked where it points, not filtered",
         "GET",
         "HTTP/1.1 302 Found\r\nLocation: http://elsewhere.test/\r\nContent-Length: 0\r\n\r\n",
         {"isWhitelisted", "cachedDecision", "filterRequestHead", "filterRequestBody",
          "checkRedirectTarget"}},
        {"a body other than of a 200 is not filtered",
         "GET",
         "HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone",
         {"isWhitelisted", "cachedDecision", "filterRequestHead", "filterRequestBody",
          "filterResponseHead"}},
        {"a multipart stream is not filtered",
         "GET",
         okResponse("part", "multipart/x-mixed-replace; boundary=b"),
         {"isWhitelisted", "cachedDecision", "filterRequestHead", "filterRequestBody"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Origin origin(row.answer);
        ScriptedFilters filters;
        InProcessProxy proxy({}, &filters);
        RawClient client(proxy.endpoint(), 5000);
        ASSERT_TRUE(client.connected());
        sendRequest(client, origin, "/decided", row.method, {}, "form=1");
        client.receiveUntil("\r\n\r\n");
        EXPECT_EQ(filters.calls(), row.calls);
    }
}

// The filtering switch for one test.
class FilteringSwitch {
public:
    explicit FilteringSwitch(bool on) : before_(proxySettings().filtering.exchange(on)) {}
    ~FilteringSwitch() { proxySettings().filtering = before_; }

private:
    bool before_;
};

TEST(RequestFilters, WhitelistedRequestsAndThoseWhileFilteringIsOffMeetNoFilter) {
    for (bool switchedOff : {false, true}) {
        SCOPED_TRACE(switchedOff ? "filtering off" : "whitelisted");
        FilteringSwitch filtering(!switchedOff);
        Origin origin;
        ScriptedFilters filters;
        filters.whitelistedPath = "/decided";
        filters.requestHead = FilterVerdict::disconnect();
        filters.responseHead = FilterVerdict::disconnect();
        filters.upperCaseResponseBodies = true;
        InProcessProxy proxy({}, &filters);
        RawClient client(proxy.endpoint(), 5000);
        ASSERT_TRUE(client.connected());
        sendRequest(client, origin, "/decided");
        EXPECT_EQ(receiveForwardedBody(client), "decided page");
        EXPECT_EQ(filters.calls(), switchedOff ? std::vector<std::string>{}
                                               : std::vector<std::string>{"isWhitelisted"});
    }
}

TEST(RequestFilters, ARequestOnAKeptConnectionMeetsTheFiltersAsTheSwitchStandsWhenItComes) {
    FilteringSwitch filtering(true);
    Origin origin;
    ScriptedFilters filters;
    InProcessProxy proxy({}, &filters);
    RawClient client(proxy.endpoint(), 5000);
    ASSERT_TRUE(client.connected());

    sendRequest(client, origin, "/first");
    EXPECT_EQ(receiveForwardedBody(client), "answer to /first");
    const std::size_t filteredOnce = filters.calls().size();
    EXPECT_GT(filteredOnce, 0u);
    // The handler waits for the next request on the same connection meanwhile.
    proxySettings().filtering = false;
    sendRequest(client, origin, "/second");
    EXPECT_EQ(receiveForwardedBody(client), "answer to /second");
    EXPECT_EQ(filters.calls().size(), filteredOnce);
    proxySettings().filtering = true;
    sendRequest(client, origin, "/third");
    EXPECT_EQ(receiveForwardedBody(client), "answer to /third");
    EXPECT_EQ(filters.calls().size(), 2 * filteredOnce);
    EXPECT_EQ(origin.server().acceptedCount(), 1);
}

TEST(RequestFilters, TheRawFiltersAndTheHtmlStagesChangeWhatPassesThem) {
    struct Row {
        const char* name;
        std::string answer;
        std::string delivered;
    };
    const Row rows[] = {
        {"plain text", okResponse("some text"), "SOME TEXT"},
        {"an HTML page", okResponse("<p>page</p>", "text/html"), "<!-- rewritten --><P>PAGE</P>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Origin origin(row.answer);
        ScriptedFilters filters;
        filters.upperCaseRequestBodies = true;
        filters.upperCaseResponseBodies = true;
        filters.rewritePages = true;
        InProcessProxy proxy({}, &filters);
        RawClient client(proxy.endpoint(), 5000);
        ASSERT_TRUE(client.connected());
        sendRequest(client, origin, "/decided", "POST", {}, "name=value");
        EXPECT_EQ(receiveForwardedBody(client), row.delivered);
        std::vector<ReceivedRequest> requests = origin.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].body, "NAME=VALUE");
    }
}

TEST(RequestFilters, APageCutShortLeavesNoRestOfTheServersBodyForTheNextRequest) {
    struct Row {
        const char* name;
        std::size_t pageSize;
        std::size_t serverConnections;
    };
    const Row rows[] = {
        // A short rest is read away and the server connection serves the next request.
        {"short rest", 4800, 1},
        // A long one is not waited for: the connection goes, and a new one is made.
        {"long rest", 200000, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string page = "<p>" + std::string(row.pageSize, 'x') + "</p>";
        Origin origin(okResponse(page, "text/html"));
        ScriptedFilters filters;
        filters.rewritePages = true;
        filters.pageCutAfter = 10;
        InProcessProxy proxy({}, &filters);
        RawClient client(proxy.endpoint(), 5000);
        ASSERT_TRUE(client.connected());
        sendRequest(client, origin, "/decided");
        EXPECT_EQ(receiveForwardedBody(client), page.substr(0, 10));
        sendRequest(client, origin, "/next");
        EXPECT_EQ(receiveForwardedBody(client), "answer to /next");
        EXPECT_EQ(origin.requests().size(), 2u);
        EXPECT_EQ(origin.server().receivedByConnection().size(), row.serverConnections);
    }
}

// A user list for one test, replaced by an empty one afterwards.
class ProxyUsers {
public:
    explicit ProxyUsers(const std::string& line) {
        auto users = std::make_shared<UserList>();
        EXPECT_TRUE(users->addLine(line));
        proxySettings().publishUsers(std::move(users));
    }
    ~ProxyUsers() {
        proxySettings().publishUsers(std::make_shared<UserList>());
        proxySettings().loginCache().clear();
    }
};

TEST(RequestFilters, FiltersSeeTheExchangeThroughItsContext) {
    ProxyUsers users("alice:secret");
    Origin origin(okResponse("page", "text/html; charset=utf-8"));
    ScriptedFilters filters;
    InProcessProxy proxy({}, &filters);
    RawClient client(proxy.endpoint(), 5000);
    ASSERT_TRUE(client.connected());
    sendRequest(client, origin, "/decided?q=1", "POST",
                "Referer: http://referrer.test/from\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\n"
                "Proxy-Authorization: Basic " +
                    base64Encode("alice:secret") + "\r\n",
                "a=b");
    EXPECT_EQ(receiveForwardedBody(client), "page");

    const std::string url = "http://" + origin.authority() + "/decided?q=1";
    std::vector<ScriptedFilters::Seen> seen = filters.seen();
    ASSERT_FALSE(seen.empty());
    seen.erase(seen.begin());  // the whitelist sees only the URL
    ASSERT_EQ(seen.size(), 5u);
    for (const ScriptedFilters::Seen& entry : seen) {
        SCOPED_TRACE(entry.call);
        EXPECT_EQ(entry.url, url);
        EXPECT_EQ(entry.referrer, "http://referrer.test/from");
        EXPECT_EQ(entry.user, "alice");
        EXPECT_EQ(entry.requestType, "application/x-www-form-urlencoded");
    }
    // The response's type is known once its head is read.
    EXPECT_EQ(seen[0].call, "filterRequestHead");
    EXPECT_EQ(seen[0].responseType, "");
    EXPECT_EQ(seen[2].call, "filterResponseHead");
    EXPECT_EQ(seen[2].responseType, "text/html; charset=utf-8");
}

TEST(FilterVerdict, AFilterActionCodeBecomesItsVerdict) {
    struct Row {
        int code;
        FilterVerdict verdict;
    };
    const Row rows[] = {
        {0, FilterVerdict{}},
        {1, FilterVerdict::disconnect()},
        {2, FilterVerdict::redirect("http://target.test/")},
        {403, FilterVerdict::answer(403)},
        {404, FilterVerdict::answer(404)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(FilterVerdict::fromActionCode(row.code, "http://target.test/"), row.verdict);
    }
}

}  // namespace
}  // namespace zelk
