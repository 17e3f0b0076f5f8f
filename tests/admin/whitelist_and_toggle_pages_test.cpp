// The whitelist editor and the switches, as the site serves them.

#include <gtest/gtest.h>

#include <string>

#include "admin/administration_site.h"
#include "admin/fake_exchange.h"
#include "admin/page_frame.h"
#include "proxy/proxy_settings.h"
#include "runtime/string_stream.h"

namespace zelk {
namespace {

using test::FakeExchange;

class SwitchPages : public ::testing::Test {
protected:
    SwitchPages() {
        StringStream file(
            "include = a.example.com\r\ninclude = b.example.com/path\r\n"
            "exclude = a.example.com/ads\r\n");
        EXPECT_TRUE(whitelist_.load(file));
    }
    ~SwitchPages() override {
        proxySettings().filtering = true;
        proxySettings().forwarding = true;
    }

    FakeExchange& serve(FakeExchange& exchange) {
        std::string path = exchange.url().path().substr(1);
        site_.servePage(path, exchange);
        EXPECT_EQ(exchange.answers, 1);
        return exchange;
    }
    std::string post(const std::string& path, const std::string& body) {
        FakeExchange exchange("POST", "/" + path, body);
        serve(exchange);
        EXPECT_EQ(exchange.answer, FakeExchange::Answer::Redirect);
        return exchange.location;
    }

    FilterManager filters_;
    Whitelist whitelist_;
    AdministrationSite site_{{.filters = filters_, .whitelist = whitelist_}};
};

TEST_F(SwitchPages, TheWhitelistEditorShowsBothTemplateSets) {
    FakeExchange exchange("GET", "/whitelist");
    EXPECT_EQ(serve(exchange).content,
              framePage("<h3>Whitelist Editor</h3>\r\n"
                        "<form action=\"/update-whitelist\" method=\"post\">\r\n"
                        "URLs and URL templates to be exempted from filtering:<br>\r\n"
                        "<textarea name=\"include_list\" rows=3 cols=60>\r\n"
                        "a.example.com\r\nb.example.com/path\r\n</textarea><br><br>\r\n"
                        "Exception URLs which will still be filtered:<br>\r\n"
                        "<textarea name=\"exclude_list\" rows=2 cols=60>\r\n"
                        "a.example.com/ads\r\n</textarea><br><br>\r\n"
                        "<input name=\"cmd\" type=\"submit\" value=\"Apply\"> "
                        "<input name=\"cmd\" type=\"submit\" value=\"Help\"></form>\r\n",
                        "whitelist"));
}

TEST_F(SwitchPages, ApplyingTheWhitelistReplacesBothSetsAndLeadsHome) {
    EXPECT_EQ(post("update-whitelist",
                   "cmd=Apply&include_list=%3Cx%3E.example.com%0D%0A"
                   "c.example.com&exclude_list="),
              "/");
    EXPECT_EQ(whitelist_.includeText(), "<x>.example.com\r\nc.example.com\r\n");
    EXPECT_EQ(whitelist_.excludeText(), "");
    EXPECT_TRUE(whitelist_.isModified());
    FakeExchange page("GET", "/whitelist");
    const std::string& html = serve(page).content;
    EXPECT_NE(html.find("&lt;x&gt;.example.com\r\nc.example.com\r\n</textarea>"),
              std::string::npos);
    EXPECT_EQ(html.find("<x>"), std::string::npos);
}

TEST_F(SwitchPages, OtherWhitelistCommandsChangeNothing) {
    const struct {
        const char* body;
        const char* location;
    } rows[] = {
        {"cmd=Help&include_list=x", "/doc/whitelist.html"},
        {"cmd=Cancel&include_list=x", "/"},
        {"include_list=x", "/"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        EXPECT_EQ(post("update-whitelist", row.body), row.location);
        EXPECT_EQ(whitelist_.includeText(), "a.example.com\r\nb.example.com/path\r\n");
        EXPECT_FALSE(whitelist_.isModified());
    }
}

TEST_F(SwitchPages, TheToggleFormShowsTheSwitches) {
    const struct {
        bool filtering;
        bool forwarding;
        std::string boxes;
    } rows[] = {
        {true, false,
         "<input name=\"filtering\" type=\"checkbox\" value=\"true\" checked> Filtering<br>\r\n"
         "<input name=\"forwarding\" type=\"checkbox\" value=\"true\"> Forwarding<br><br>\r\n"},
        {false, true,
         "<input name=\"filtering\" type=\"checkbox\" value=\"true\"> Filtering<br>\r\n"
         "<input name=\"forwarding\" type=\"checkbox\" value=\"true\" checked> Forwarding"
         "<br><br>\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.boxes);
        proxySettings().filtering = row.filtering;
        proxySettings().forwarding = row.forwarding;
        // A POST shows the form like a GET.
        for (const char* method : {"GET", "POST"}) {
            FakeExchange exchange(method, "/toggle", "filtering=false");
            EXPECT_EQ(
                serve(exchange).content,
                framePage("<h3>Toggle</h3>\r\n"
                          "<form action=\"toggle-update\" method=\"post\">\r\n" +
                              row.boxes +
                              "<input name=\"cmd\" type=\"submit\" value=\"Apply\">&nbsp;\r\n"
                              "<input name=\"cmd\" type=\"submit\" value=\"Help\"></form>\r\n",
                          "toggle"));
            EXPECT_EQ(proxySettings().filtering, row.filtering);
        }
    }
}

TEST_F(SwitchPages, ApplyingTheToggleFormSetsBothSwitches) {
    const struct {
        const char* body;
        const char* location;
        bool filtering;
        bool forwarding;
    } rows[] = {
        {"cmd=Apply", "/", false, false},
        {"cmd=Apply&filtering=true", "/", true, false},
        {"cmd=+apply+&forwarding=true&filtering=on", "/", true, true},
        {"cmd=Apply&filtering=no&forwarding=1", "/", false, true},
        {"cmd=Help", "/doc/toggle-form.html", true, true},
        {"cmd=Other", "/", true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        proxySettings().filtering = true;
        proxySettings().forwarding = true;
        EXPECT_EQ(post("toggle-update", row.body), row.location);
        EXPECT_EQ(proxySettings().filtering, row.filtering);
        EXPECT_EQ(proxySettings().forwarding, row.forwarding);
    }
}

}  // namespace
}  // namespace zelk
