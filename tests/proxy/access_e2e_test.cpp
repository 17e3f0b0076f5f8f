// Who may use the proxy, end to end: the built program between curl, bound to various
// 127.0.0.0/8 addresses with --interface, and a loopback origin. Address lists, the Basic
// login of proxy users, logins remembered by address, the logout, and the administration
// pages' own check.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/socket.h"
#include "runtime/base64.h"
#include "support/net/curl_client.h"
#include "support/net/proxy_program.h"
#include "support/net/raw_client.h"
#include "support/net/recording_origin.h"
#include "support/runtime/wait_for.h"

namespace zelk {
namespace {

using test::CurlOptions;
using test::CurlResponse;
using test::CurlRun;
using test::fetchThroughProxy;
using test::ProxyProgram;
using Origin = test::RecordingOrigin;

int statusOf(const CurlResponse& response) {
    std::string line = response.statusLine();
    return line.size() >= 12 ? std::atoi(line.substr(9, 3).c_str()) : 0;
}

// One request by curl from the local address `from`; through the proxy unless proxyUrl is
// empty. extra holds further curl arguments (credentials).
CurlResponse fetchFrom(const std::string& from, const std::string& proxyUrl, const std::string& url,
                       const std::vector<std::string>& extra = {}) {
    CurlOptions options;
    options.extraArguments = {"--interface", from};
    options.extraArguments.insert(options.extraArguments.end(), extra.begin(), extra.end());
    CurlRun run = fetchThroughProxy(proxyUrl, {url}, options);
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    if (run.responses.empty()) return {};
    return run.responses[0];
}

std::vector<std::string> proxyUser(const std::string& credentials) {
    return {"--proxy-user", credentials};
}

TEST(AccessE2e, TheFirstMatchingEntryDecidesAndTheAdministratorListCannotVoidTheClientList) {
    struct Expectation {
        const char* address;
        int status;
    };
    struct Row {
        const char* name;
        const char* config;
        std::vector<Expectation> expected;
    };
    const Row rows[] = {
        {"both lists empty", "", {{"127.0.0.5", 200}}},
        // The administrator list is empty here: an empty list must not let everybody past
        // the client list.
        {"deny before allow",
         "client_ip_deny = 127.0.0.5\r\nclient_ip_allow = 127.0.0.0/8\r\n",
         {{"127.0.0.5", 403}, {"127.0.0.6", 200}}},
        {"allow before deny",
         "client_ip_allow = 127.0.0.0/8\r\nclient_ip_deny = 127.0.0.5\r\n",
         {{"127.0.0.5", 200}}},
        {"dotted mask and prefix length",
         "client_ip_allow = 127.0.0.0/255.255.255.252, 127.0.0.8/30\r\nclient_ip_deny = *\r\n",
         {{"127.0.0.2", 200}, {"127.0.0.5", 403}, {"127.0.0.9", 200}, {"127.0.0.12", 403}}},
        {"an administrator is a client whatever the client list says",
         "admin_ip_allow = 127.0.0.7\r\nclient_ip_deny = all\r\n",
         {{"127.0.0.7", 200}, {"127.0.0.6", 403}}},
    };
    Origin origin;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProxyProgram proxy;
        ASSERT_TRUE(proxy.start(row.config));
        for (const Expectation& expected : row.expected) {
            SCOPED_TRACE(expected.address);
            CurlResponse response =
                fetchFrom(expected.address, proxy.proxyUrl(), origin.url("/page"));
            EXPECT_EQ(statusOf(response), expected.status) << response.head;
            if (expected.status == 403) {
                EXPECT_EQ(response.header("Content-Length"), "0");
                EXPECT_FALSE(response.hasHeader("Connection")) << response.head;
                EXPECT_TRUE(proxy.waitForLog(std::string("Denied access to ") + expected.address));
            } else {
                EXPECT_EQ(response.body, "ok");
            }
        }
    }
}

TEST(AccessE2e, AdministrationIsForLoopbackUntilTheAdministratorListNamesOthers) {
    Origin origin;
    {
        SCOPED_TRACE("empty administrator list");
        ProxyProgram proxy;
        ASSERT_TRUE(proxy.start());
        CurlResponse page = fetchFrom("127.0.0.5", "", proxy.url("/filters"));
        EXPECT_EQ(statusOf(page), 200) << page.head;
    }
    {
        SCOPED_TRACE("administrator list naming another address");
        ProxyProgram proxy;
        ASSERT_TRUE(proxy.start("admin_ip_allow = 127.0.0.6\r\nadmin_ip_deny = *\r\n"));
        CurlResponse refused = fetchFrom("127.0.0.5", "", proxy.url("/filters"));
        EXPECT_EQ(statusOf(refused), 403) << refused.head;
        EXPECT_TRUE(proxy.waitForLog("Denied administrative access to 127.0.0.5"));
        // Still a client, and the open parts of the site stay open.
        EXPECT_EQ(fetchFrom("127.0.0.5", proxy.proxyUrl(), origin.url("/page")).body, "ok");
        EXPECT_EQ(statusOf(fetchFrom("127.0.0.5", "", proxy.url("/null.gif"))), 200);
        EXPECT_EQ(statusOf(fetchFrom("127.0.0.6", "", proxy.url("/filters"))), 200);
    }
}

// The users of the login tests: alice with a password, bob likewise, the administrator
// root, and carol bound to 127.0.0.8 without a password.
constexpr const char* kUsers =
    "user = alice:secret\r\nuser = bob:hunter2\r\nuser = root:toor:a\r\n"
    "user = carol:::127.0.0.8\r\nhttp_log = on\r\n";

TEST(AccessE2e, ProxyUsersLogInWithBasicCredentials) {
    Origin origin;
    ProxyProgram proxy;
    ASSERT_TRUE(proxy.start(kUsers));

    CurlResponse challenged = fetchFrom("127.0.0.2", proxy.proxyUrl(), origin.url("/page"));
    EXPECT_EQ(statusOf(challenged), 407);
    EXPECT_EQ(challenged.header("Proxy-Authenticate"), "Basic realm=\"Proxy Authentication\"");

    CurlResponse passed =
        fetchFrom("127.0.0.2", proxy.proxyUrl(), origin.url("/page"), proxyUser("alice:secret"));
    EXPECT_EQ(passed.body, "ok");
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_FALSE(origin.requests()[0].hasHeader("Proxy-Authorization"));

    for (const char* wrong : {"Alice:secret", "alice:wrongpass", "nobody:secret"}) {
        SCOPED_TRACE(wrong);
        CurlResponse refused =
            fetchFrom("127.0.0.3", proxy.proxyUrl(), origin.url("/page"), proxyUser(wrong));
        EXPECT_EQ(statusOf(refused), 407);
    }
    ASSERT_TRUE(proxy.waitForLog("Login failed from 127.0.0.3"));
    EXPECT_EQ(origin.requests().size(), 1u);

    // Neither the passwords nor their Base64 reach a log. The header log is written out
    // once its writes have paused.
    ASSERT_TRUE(test::waitFor(
        [&] {
            return proxy.directory()
                       .read("logs/http.log")
                       .find("Proxy-Authorization: Basic (hidden)") != std::string::npos;
        },
        5000))
        << proxy.directory().read("logs/http.log");
    std::string logs = proxy.logText() + proxy.directory().read("logs/http.log");
    for (const char* secret : {"secret", "wrongpass", "hunter2", "toor"}) {
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(logs.find(base64Encode("alice:secret")), std::string::npos);
}

TEST(AccessE2e, AClientIsRecognisedByItsAddressAfterALoginOrByItsBoundUser) {
    Origin origin;
    ProxyProgram proxy;
    ASSERT_TRUE(proxy.start(kUsers));
    const std::string via = proxy.proxyUrl();

    ASSERT_EQ(fetchFrom("127.0.0.4", via, origin.url("/page"), proxyUser("alice:secret")).body,
              "ok");
    EXPECT_EQ(fetchFrom("127.0.0.4", via, origin.url("/page")).body, "ok");
    EXPECT_EQ(statusOf(fetchFrom("127.0.0.5", via, origin.url("/page"))), 407);

    EXPECT_EQ(fetchFrom("127.0.0.8", via, origin.url("/page")).body, "ok") << "carol is bound";

    // Two users at one machine cannot be told apart by the address.
    ASSERT_EQ(fetchFrom("127.0.0.6", via, origin.url("/page"), proxyUser("alice:secret")).body,
              "ok");
    ASSERT_EQ(fetchFrom("127.0.0.6", via, origin.url("/page"), proxyUser("bob:hunter2")).body,
              "ok");
    EXPECT_EQ(statusOf(fetchFrom("127.0.0.6", via, origin.url("/page"))), 407);
}

TEST(AccessE2e, AfterALogoutTheUserMustLogInAgain) {
    Origin origin;
    ProxyProgram proxy;
    ASSERT_TRUE(proxy.start(kUsers));
    const std::string via = proxy.proxyUrl();
    const auto alice = proxyUser("alice:secret");

    ASSERT_EQ(fetchFrom("127.0.0.7", via, origin.url("/page"), alice).body, "ok");
    CurlResponse logout = fetchFrom("127.0.0.7", "", proxy.url("/logout"));
    EXPECT_EQ(statusOf(logout), 200);
    EXPECT_NE(logout.body.find("Logging out"), std::string::npos) << logout.body;

    EXPECT_EQ(statusOf(fetchFrom("127.0.0.7", via, origin.url("/page"))), 407);
    // The credentials the browser still holds are refused once, so that it asks again.
    EXPECT_EQ(statusOf(fetchFrom("127.0.0.7", via, origin.url("/page"), alice)), 407);
    EXPECT_EQ(fetchFrom("127.0.0.7", via, origin.url("/page"), alice).body, "ok");
}

TEST(AccessE2e, AdministrationPagesWantAnAdministrator) {
    ProxyProgram proxy;
    ASSERT_TRUE(proxy.start(kUsers));
    const std::string page = proxy.url("/toggle");
    struct Row {
        const char* name;
        std::vector<std::string> credentials;
        int status;
    };
    const Row rows[] = {
        {"no credentials", {}, 401},
        {"a user without the flag", {"-u", "alice:secret"}, 401},
        {"the administrator", {"-u", "root:toor"}, 200},
        {"the administrator through the proxy",
         {"-x", proxy.proxyUrl(), "--proxy-user", "root:toor", "-u", "root:toor"},
         200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CurlResponse response = fetchFrom("127.0.0.9", "", page, row.credentials);
        EXPECT_EQ(statusOf(response), row.status) << response.head;
        if (row.status == 401) {
            EXPECT_EQ(response.header("WWW-Authenticate"), "Basic realm=\"Proxy Authentication\"");
        }
    }
}

// Reads from socket until text holds marker or the peer closes.
std::string receiveUntil(ConnectedSocket& socket, const std::string& marker) {
    std::string text;
    char buffer[4096];
    while (text.find(marker) == std::string::npos) {
        int n = socket.read(buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

TEST(AccessE2e, AChallengeKeepsTheConnectionForTheRetryWithCredentials) {
    Origin origin;
    ProxyProgram proxy;
    ASSERT_TRUE(proxy.start(kUsers));
    ConnectedSocket socket;
    socket.setReceiveTimeout(10000);
    ASSERT_TRUE(socket.connect(proxy.endpoint()));
    // The body of the refused request is drained: the retry that follows it is read as a
    // request of its own.
    std::string first =
        "POST " + origin.url("/page") + " HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
    std::string retry = "GET " + origin.url("/page") +
                        " HTTP/1.1\r\nHost: x\r\nProxy-Authorization: Basic " +
                        base64Encode("alice:secret") + "\r\n\r\n";
    ASSERT_TRUE(socket.writeAll(first.data(), static_cast<int>(first.size())));
    EXPECT_EQ(receiveUntil(socket, "\r\n\r\n"),
              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic "
              "realm=\"Proxy Authentication\"\r\nContent-Length: 0\r\nConnection: "
              "Keep-Alive\r\n\r\n");
    ASSERT_TRUE(socket.writeAll(retry.data(), static_cast<int>(retry.size())));
    std::string answer = receiveUntil(socket, "ok");
    EXPECT_EQ(answer.substr(0, 15), "HTTP/1.1 200 OK") << answer;
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0].line(), "GET /page HTTP/1.1");
}

TEST(AccessE2e, TenFailedLoginsFromAnAddressPauseItsLoginsWithoutCheckingThem) {
    Origin origin;
    ProxyProgram proxy;
    ASSERT_TRUE(proxy.start(kUsers));
    test::RawClient client(proxy.endpoint());
    ASSERT_TRUE(client.connected());
    // One request with the credentials on the kept connection; its status.
    auto attempt = [&](const std::string& credentials) {
        client.send("GET " + origin.url("/page") +
                    " HTTP/1.1\r\nHost: x\r\nProxy-Authorization: Basic " +
                    base64Encode(credentials) + "\r\n\r\n");
        std::string head = client.receiveUntil("\r\n\r\n");
        if (head.rfind("HTTP/1.1 200 ", 0) == 0) client.receiveUntil("\r\n0\r\n\r\n");
        return head.size() >= 12 ? std::atoi(head.substr(9, 3).c_str()) : 0;
    };
    auto count = [&](const std::string& text) {
        std::string log = proxy.logText();
        int found = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++found;
        return found;
    };
    for (int i = 0; i < 10; ++i) EXPECT_EQ(attempt("alice:guess" + std::to_string(i)), 407);
    // Even the right password is not checked now.
    EXPECT_EQ(attempt("alice:secret"), 407);
    ASSERT_TRUE(proxy.waitForLog("Too many failed logins from 127.0.0.1")) << proxy.logText();
    EXPECT_EQ(count("Login failed from 127.0.0.1"), 10);
    // The first pause is short; the handler did not wait it out, the client does.
    EXPECT_TRUE(test::waitFor([&] { return attempt("alice:secret") == 200; }, 5000));
    EXPECT_EQ(count("Too many failed logins from"), 1);
    EXPECT_EQ(count("Login failed from 127.0.0.1"), 10);
    EXPECT_EQ(origin.requests().size(), 1u);
}

}  // namespace
}  // namespace zelk
