// The site's URL table, the forgery rule of the paths that change something, and the
// pages as the request handler serves them over a connection.

#include "admin/administration_site.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "admin/fake_exchange.h"
#include "admin/fake_proxy_mappings.h"
#include "admin/request_forgery.h"
#include "proxy/proxy_settings.h"
#include "runtime/string_stream.h"
#include "support/filter/test_filter.h"
#include "support/net/in_process_proxy.h"
#include "support/net/raw_client.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::FakeExchange;
using test::FakeProxyMappings;
using test::TestFilter;

class SiteTest : public ::testing::Test {
protected:
    SiteTest() {
        filters_.registerType(std::string(TestFilter::kTypeName),
                              [] { return std::make_unique<TestFilter>(); });
        // The proxy itself, as the forgery rule knows it.
        AddressSettings addresses;
        addresses.listen = Endpoint("127.0.0.1", 8080);
        proxySettings().publishAddresses(addresses);
        reset();
    }
    ~SiteTest() override {
        proxySettings().filtering = true;
        proxySettings().forwarding = true;
    }
    // One filter "A", one mapping "M", an empty whitelist, both switches on.
    void reset() {
        StringStream file("type = Test Filter\r\nname = A\r\nenabled = true\r\n\r\n");
        ASSERT_TRUE(filters_.load(file));
        ASSERT_EQ(filters_.count(), 1);
        StringStream noLines;
        whitelist_.load(noLines);
        mappings_.mappings = {{"M", "*\r\n", "", true}};
        mappings_.saves = 0;
        proxySettings().filtering = true;
        proxySettings().forwarding = true;
    }

    FilterManager filters_;
    Whitelist whitelist_;
    FakeProxyMappings mappings_;
    AdministrationSite site_{
        {.filters = filters_, .whitelist = whitelist_, .mappings = &mappings_}};
};

TEST_F(SiteTest, KnowsWhichPathsArePagesAndWhoMaySeeThem) {
    const struct {
        const char* path;
        AdminAccess access;
    } rows[] = {
        {"", AdminAccess::Open},
        {"null.gif", AdminAccess::Open},
        {"null.swf", AdminAccess::Open},
        {"logout", AdminAccess::Open},
        {"report", AdminAccess::Administrative},
        {"reports", AdminAccess::Administrative},
        {"filters", AdminAccess::Administrative},
        {"update-filter", AdminAccess::Administrative},
        {"new-filter", AdminAccess::Administrative},
        {"add-filter", AdminAccess::Administrative},
        {"whitelist", AdminAccess::Administrative},
        {"update-whitelist", AdminAccess::Administrative},
        {"proxies", AdminAccess::Administrative},
        {"update-proxy-mapping", AdminAccess::Administrative},
        {"add-proxy-mapping", AdminAccess::Administrative},
        {"toggle", AdminAccess::Administrative},
        {"toggle-update", AdminAccess::Administrative},
        // Compared exactly: everything else is a file.
        {"Reports", AdminAccess::File},
        {"filters/", AdminAccess::File},
        {"/filters", AdminAccess::File},
        {"index.html", AdminAccess::File},
        {"doc/style.css", AdminAccess::File},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(site_.accessOf(row.path), row.access);
    }
}

TEST_F(SiteTest, TheReportPagesAreFramedPlaceholdersForNow) {
    for (const char* path : {"report", "reports"}) {
        SCOPED_TRACE(path);
        FakeExchange exchange("GET", std::string("/") + path);
        site_.servePage(path, exchange);
        EXPECT_EQ(exchange.contentType, "text/html");
        EXPECT_NE(exchange.content.find("<font color=red>reports</font>"), std::string::npos);
    }
}

TEST_F(SiteTest, TheBuiltInObjectsAndTheLogoutAreServed) {
    FakeExchange gif("GET", "/null.gif");
    site_.servePage("null.gif", gif);
    EXPECT_EQ(gif.contentType, "image/gif");
    EXPECT_EQ(gif.content.size(), 43u);
    FakeExchange swf("GET", "/null.swf");
    site_.servePage("null.swf", swf);
    EXPECT_EQ(swf.contentType, "application/x-shockwave-flash");
    EXPECT_EQ(swf.content.size(), 30u);

    FakeExchange logout("GET", "/logout");
    site_.servePage("logout", logout);
    EXPECT_TRUE(logout.loggedOut);
    EXPECT_TRUE(logout.endsConnection);
    EXPECT_EQ(logout.content,
              "<h3>Logging out</h3>\r\n<b>Please close <i>all</i> browser windows</b> (your "
              "browser caches authentication information).\r\nIt matters only if user "
              "authentication is required. For more details see <a "
              "href=\"doc/config.html#user\">documentation</a>.");
}

// Each path that changes something, with a request that would change it.
struct Change {
    const char* path;
    std::string body;
};

TEST_F(SiteTest, RefusesChangesMadeOnBehalfOfAnotherSitesPage) {
    const Change changes[] = {
        {"update-filter", "filter_no=0&cmd=Delete&name=A"},
        {"add-filter", "cmd=Add&type=Test+Filter&name=B"},
        {"update-whitelist", "cmd=Apply&include_list=*"},
        {"update-proxy-mapping", "mapping_no=0&cmd=Delete&name=M"},
        {"add-proxy-mapping", ""},
        {"toggle-update", "cmd=Apply"},
        {"logout", ""},
    };
    const struct {
        const char* name;
        const char* header;
        const char* value;
    } forgeries[] = {
        {"another origin", "Origin", "http://evil.example"},
        {"another port of the proxy's host", "Origin", "http://127.0.0.1:8081"},
        {"an origin of no site", "Origin", "null"},
        {"an https origin", "Origin", "https://127.0.0.1:8080"},
        {"a referer elsewhere", "Referer", "http://evil.example/page.html"},
        {"a referer that is no URL", "Referer", "about:blank"},
        {"a cross-site fetch", "Sec-Fetch-Site", "cross-site"},
    };
    for (const Change& change : changes) {
        for (const auto& forgery : forgeries) {
            SCOPED_TRACE(std::string(change.path) + ", " + forgery.name);
            reset();
            FakeExchange exchange("POST", std::string("/") + change.path, change.body);
            exchange.header(forgery.header, forgery.value);
            site_.servePage(change.path, exchange);
            EXPECT_EQ(exchange.answer, FakeExchange::Answer::Error);
            EXPECT_EQ(exchange.status, 403);
            EXPECT_EQ(filters_.count(), 1);
            EXPECT_FALSE(filters_.isModified());
            EXPECT_FALSE(whitelist_.isModified());
            EXPECT_EQ(mappings_.mappings.size(), 1u);
            EXPECT_EQ(mappings_.saves, 0);
            EXPECT_TRUE(proxySettings().filtering);
            EXPECT_TRUE(proxySettings().forwarding);
            EXPECT_FALSE(exchange.loggedOut);
        }
    }
}

TEST_F(SiteTest, AcceptsChangesFromItsOwnPagesAndFromPrograms) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> headers;
    } senders[] = {
        {"no such header (curl, a script)", {}},
        {"its own origin", {{"Origin", "http://127.0.0.1:8080"}}},
        {"its own origin by name", {{"Origin", "http://localhost:8080"}}},
        {"a referer of its own",
         {{"Referer", "http://127.0.0.1:8080/filters?no=0"}, {"Sec-Fetch-Site", "same-origin"}}},
        {"typed by the user", {{"Sec-Fetch-Site", "none"}}},
        {"its own origin before a foreign referer",
         {{"Origin", "http://127.0.0.1:8080"}, {"Referer", "http://evil.example/"}}},
    };
    for (const auto& sender : senders) {
        SCOPED_TRACE(sender.name);
        reset();
        FakeExchange exchange("POST", "/toggle-update", "cmd=Apply");
        for (const auto& [name, value] : sender.headers) exchange.header(name, value);
        site_.servePage("toggle-update", exchange);
        EXPECT_EQ(exchange.location, "/");
        EXPECT_FALSE(proxySettings().filtering);
    }
}

TEST_F(SiteTest, PagesThatOnlyShowAreNotGuarded) {
    for (const char* path : {"filters", "new-filter", "whitelist", "proxies", "toggle", ""}) {
        SCOPED_TRACE(path);
        FakeExchange exchange("GET", std::string("/") + path);
        exchange.header("Sec-Fetch-Site", "cross-site").header("Referer", "http://elsewhere/");
        site_.servePage(path, exchange);
        EXPECT_EQ(exchange.answer, FakeExchange::Answer::Content);
    }
}

// Through a connection: the handler with the site as the server installs it.
class SiteOverHttp : public SiteTest {
protected:
    std::string exchange(const std::string& request, const std::string& until) {
        test::RawClient client(proxy_.endpoint(), 5000);
        EXPECT_TRUE(client.connected());
        client.send(request);
        return client.receiveUntil(until);
    }
    std::string host() const { return proxy_.endpoint().toString(); }

    test::TempDirectory root_;
    test::InProcessProxy proxy_{root_.root(), nullptr, &site_};
};

TEST_F(SiteOverHttp, AnUpdateIsAnsweredWithARedirectOnTheSameConnection) {
    const std::string body = "filter_no=0&raw_view=0&cmd=Apply&name=A&enabled=true";
    test::RawClient client(proxy_.endpoint(), 5000);
    ASSERT_TRUE(client.connected());
    client.send("POST /update-filter HTTP/1.1\r\nHost: " + host() +
                "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(client.receiveUntil("\r\n\r\n"),
              "HTTP/1.1 302 Moved\r\nLocation: /filters?no=0&raw=0#submit\r\n"
              "Content-Length: 0\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_TRUE(filters_.at(0)->enabled());
    client.send("GET /filters?no=0 HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
    std::string page = client.receiveUntil("</html>\r\n");
    EXPECT_NE(page.find("HTTP/1.1 200 "), std::string::npos);
    EXPECT_NE(page.find("Content-Type: text/html\r\n"), std::string::npos);
    EXPECT_NE(page.find("value=\"true\" checked> Enabled"), std::string::npos);
}

TEST_F(SiteOverHttp, AForgedChangeIsRefusedWith403) {
    EXPECT_EQ(exchange("POST /toggle-update HTTP/1.1\r\nHost: " + host() +
                           "\r\nOrigin: http://evil.example\r\nContent-Length: 9\r\n\r\ncmd=Apply",
                       "\r\n\r\n"),
              "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: Keep-Alive\r\n\r\n");
    EXPECT_TRUE(proxySettings().filtering);
}

TEST_F(SiteOverHttp, TheMainPageClosesTheConnection) {
    std::string answer = exchange("GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n", "</html>\r\n");
    EXPECT_NE(answer.find("Unknown User</b>&rdquo; from <b>127.0.0.1</b>"), std::string::npos);
    EXPECT_EQ(answer.find("Keep-Alive"), std::string::npos);
}

}  // namespace
}  // namespace zelk
