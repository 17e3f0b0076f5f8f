// The admin site port as the request handler serves it: the administrative check in front
// of the pages the site keeps for administrators, and the exchange through which a page
// reads its request and answers it.

#include "proxy/admin_site.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "access/access_control.h"
#include "access/user_list.h"
#include "proxy/proxy_settings.h"
#include "runtime/base64.h"
#include "support/net/in_process_proxy.h"
#include "support/net/raw_client.h"

namespace zelk {
namespace {

using test::InProcessProxy;
using test::RawClient;

// A site of a few pages, each showing one way a page may read or answer.
class RecordingSite : public AdminSite {
public:
    AdminAccess accessOf(std::string_view path) const override {
        if (path == "private" || path == "form") return AdminAccess::Administrative;
        if (path == "open" || path == "silent" || path == "closing" || path == "twice") {
            return AdminAccess::Open;
        }
        return AdminAccess::File;
    }

    void servePage(const std::string& path, AdminExchange& exchange) override {
        {
            std::lock_guard guard(mutex_);
            served_.push_back(path + " user=" + exchange.userName() +
                              " client=" + exchange.clientEndpoint().host +
                              " method=" + exchange.request().method());
        }
        if (path == "form") {
            std::string form = exchange.readRequestBody();
            const std::string* query = exchange.url().queryValue("x");
            exchange.sendContent("form " + form + ", x " + (query ? *query : "none"), "text/plain");
        } else if (path == "closing") {
            exchange.sendContent("bye", "text/plain");
            exchange.endConnection();
        } else if (path == "twice") {
            exchange.sendContent("one", "text/plain");
            bool second = exchange.sendRedirect("/elsewhere");
            std::lock_guard guard(mutex_);
            served_.push_back(second ? "second answer sent" : "second answer refused");
        } else if (path != "silent") {
            exchange.sendContent("page " + path, "text/plain");
        }
    }

    std::vector<std::string> served() {
        std::lock_guard guard(mutex_);
        return served_;
    }

private:
    std::mutex mutex_;  // guards served_
    std::vector<std::string> served_;
};

// The access lists and users of one test; the defaults (everyone, no users) afterwards.
class AccessSettings {
public:
    AccessSettings(const std::string& adminDeny, const std::vector<std::string>& userLines) {
        IpAccessList admins;
        if (!adminDeny.empty()) {
            EXPECT_TRUE(admins.addLine(adminDeny, false));
        }
        proxySettings().publishAdminAccess(std::move(admins));
        auto users = std::make_shared<UserList>();
        for (const std::string& line : userLines) EXPECT_TRUE(users->addLine(line));
        proxySettings().publishUsers(std::move(users));
    }
    ~AccessSettings() {
        proxySettings().publishAdminAccess(IpAccessList());
        proxySettings().publishUsers(std::make_shared<UserList>());
        proxySettings().loginCache().clear();
    }
};

// A request for the site of the proxy at `proxy`.
std::string request(const InProcessProxy& proxy, const std::string& method, const std::string& path,
                    const std::string& extra = {}, const std::string& body = {}) {
    std::string head =
        method + " " + path + " HTTP/1.1\r\nHost: " + proxy.endpoint().toString() + "\r\n" + extra;
    if (!body.empty()) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return head + "\r\n" + body;
}

std::string basic(const std::string& credentials) {
    return "Authorization: Basic " + base64Encode(credentials) + "\r\n";
}

// reason: what the status line keeps from the answer before (a new response object has
// none, and a 200 after another status brings its own).
std::string content(const std::string& body, const std::string& reason = "") {
    return "HTTP/1.1 200 " + reason +
           "\r\nExpires: Fri, 15 Apr 1994 00:00:00 GMT\r\nContent-Length: " +
           std::to_string(body.size()) +
           "\r\nContent-Type: text/plain\r\nConnection: Keep-Alive\r\n\r\n" + body;
}

TEST(AdminSite, APageForAdministratorsIsReachedOnlyOnceTheAdministrativeCheckPassed) {
    struct Row {
        const char* name;
        std::string adminDeny;
        std::string credentials;
        std::string refusal;  // empty: the private page is served
    };
    const Row rows[] = {
        {"administrator", "", "", ""},
        {"address not among the administrators", "127.0.0.1", "",
         "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
        {"a user who is no administrator", "", basic("guest:pw"),
         "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Proxy "
         "Authentication\"\r\nContent-Length: 0\r\nConnection: Keep-Alive\r\n\r\n"},
        {"an administrator among the users", "", basic("boss:pw"), ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> users;
        if (!row.credentials.empty()) users = {"guest:pw", "boss:pw:a"};
        AccessSettings access(row.adminDeny, users);
        RecordingSite site;
        InProcessProxy proxy({}, nullptr, &site);

        RawClient client(proxy.endpoint(), 5000);
        ASSERT_TRUE(client.connected());
        client.send(request(proxy, "GET", "/open", row.credentials));
        EXPECT_EQ(client.receiveUntil("page open"), content("page open"));
        client.send(request(proxy, "POST", "/private", row.credentials, "unread=1"));
        if (row.refusal.empty()) {
            EXPECT_EQ(client.receiveUntil("page private"), content("page private"));
            EXPECT_EQ(site.served().size(), 2u);
        } else {
            EXPECT_EQ(client.receiveUntil("\r\n\r\n"), row.refusal);
            EXPECT_EQ(site.served().size(), 1u) << "the page ran without the check";
        }
    }
}

TEST(AdminSite, APageReadsItsRequestAndAnswersItOnce) {
    AccessSettings access("", {});
    RecordingSite site;
    InProcessProxy proxy({}, nullptr, &site);
    RawClient client(proxy.endpoint(), 5000);
    ASSERT_TRUE(client.connected());

    client.send(request(proxy, "POST", "/form?x=7", {}, "a=1&b=2"));
    EXPECT_EQ(client.receiveUntil("x 7"), content("form a=1&b=2, x 7"));
    // An open page that leaves the body unread: it is drained before the answer, and the
    // next request starts where it ends.
    client.send(request(proxy, "POST", "/open", {}, "left=unread"));
    EXPECT_EQ(client.receiveUntil("page open"), content("page open"));
    client.send(request(proxy, "GET", "/twice"));
    EXPECT_EQ(client.receiveUntil("one"), content("one"));
    client.send(request(proxy, "GET", "/silent"));
    EXPECT_EQ(client.receiveUntil("\r\n\r\n"),
              "HTTP/1.1 500 Server Error\r\nContent-Length: 0\r\n"
              "Connection: Keep-Alive\r\n\r\n");
    client.send(request(proxy, "GET", "/closing"));
    EXPECT_EQ(client.receiveUntil("bye"), content("bye", "OK"));
    EXPECT_TRUE(client.endedWithoutMore());

    EXPECT_EQ(site.served(), (std::vector<std::string>{
                                 "form user= client=127.0.0.1 method=POST",
                                 "open user= client=127.0.0.1 method=POST",
                                 "twice user= client=127.0.0.1 method=GET",
                                 "second answer refused",
                                 "silent user= client=127.0.0.1 method=GET",
                                 "closing user= client=127.0.0.1 method=GET",
                             }));
}

TEST(DefaultAdminSite, OpensTheBuiltInObjectsAndTheLogoutAndKeepsThePagesForAdministrators) {
    struct Row {
        const char* path;
        AdminAccess access;
    };
    const Row rows[] = {
        {"null.gif", AdminAccess::Open},
        {"null.swf", AdminAccess::Open},
        {"logout", AdminAccess::Open},
        {"filters", AdminAccess::Administrative},
        {"update-filter", AdminAccess::Administrative},
        {"report", AdminAccess::Administrative},
        {"reports", AdminAccess::Administrative},
        {"toggle-update", AdminAccess::Administrative},
        {"", AdminAccess::File},
        {"Reports", AdminAccess::File},
        {"filters/", AdminAccess::File},
        {"doc/index.html", AdminAccess::File},
    };
    DefaultAdminSite site;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(site.accessOf(row.path), row.access);
    }
}

}  // namespace
}  // namespace zelk
