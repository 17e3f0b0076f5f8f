// The proxy-mapping list and editor, its update with every command, and the creation of a
// mapping, against mappings kept by a fake model.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/administration_site.h"
#include "admin/fake_exchange.h"
#include "admin/fake_proxy_mappings.h"
#include "admin/page_frame.h"
#include "proxy/proxy_settings.h"

namespace zelk {
namespace {

using test::FakeExchange;
using test::FakeProxyMappings;

class ProxyMappingPages : public ::testing::Test {
protected:
    ~ProxyMappingPages() override { proxySettings().forwarding = true; }

    void reset(std::initializer_list<const char*> names) {
        mappings_.mappings.clear();
        for (const char* name : names) {
            mappings_.mappings.push_back({name, "*.example.com\r\n", "up:3128\r\n", true});
        }
        mappings_.saves = 0;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const auto& m : mappings_.mappings) result.push_back(m.name);
        return result;
    }
    std::string page(const std::string& target) {
        FakeExchange exchange("GET", target);
        site_.servePage("proxies", exchange);
        EXPECT_EQ(exchange.answers, 1);
        const std::string frame = framePage("@", "proxies");
        const std::size_t at = frame.find('@');
        EXPECT_EQ(exchange.content.substr(0, at), frame.substr(0, at));
        return exchange.content.substr(at, exchange.content.size() - (frame.size() - 1));
    }
    std::string post(const std::string& path, const std::string& body) {
        FakeExchange exchange("POST", "/" + path, body);
        site_.servePage(path, exchange);
        EXPECT_EQ(exchange.answers, 1);
        EXPECT_EQ(mappings_.unlockedCalls, 0) << "the page worked on the list without its lock";
        return exchange.location;
    }

    FilterManager filters_;
    Whitelist whitelist_;
    FakeProxyMappings mappings_;
    AdministrationSite site_{
        {.filters = filters_, .whitelist = whitelist_, .mappings = &mappings_}};
};

const std::string kListEnd =
    "<br>\r\n"
    "<form method=\"post\" action=\"/add-proxy-mapping\">\r\n"
    "<input type=\"submit\" value=\"Add Mapping\">\r\n"
    "</form></td>\r\n"
    "<td width=10>\r\n"
    "&nbsp;&nbsp;\r\n"
    "</td>\r\n"
    "<td valign=\"top\" bgcolor=#F8F8F8>\r\n"
    "<form method=\"post\" action=\"/update-proxy-mapping\">\r\n";
const std::string kPageEnd = "</form>\r\n</td>\r\n</tr>\r\n</table>\r\n";

std::string pageStart(int width) {
    return "<h3>Proxy Mapping Editor</h3>\r\n<table border=0 cellspacing=0 cellpadding=0>\r\n"
           "<tr>\r\n<td valign=\"top\" width=" +
           std::to_string(width) + ">\r\n";
}

std::string editorStart(const std::string& name, const std::string& escapedName, int index,
                        bool raw) {
    return "<input name=\"name\" type=\"hidden\" value=\"" + escapedName + "\">\r\n" +
           "<input name=\"mapping_no\" type=\"hidden\" value=\"" + std::to_string(index) +
           "\">\r\n<input name=\"raw_view\" type=\"hidden\" value=\"" + (raw ? "1" : "0") +
           "\">\r\n<table border=0 bgcolor=#EEEEEE width=100%>\r\n<tr>\r\n<td width=300>\r\n<b>" +
           name +
           "</b></td>\r\n<td align=\"right\" valign=\"top\">\r\n"
           "<input name=\"cmd\" type=\"submit\" value=\"&lt;&lt;\">"
           "<input name=\"cmd\" type=\"submit\" value=\" &lt; \">"
           "<input name=\"cmd\" type=\"submit\" value=\" &gt; \">"
           "<input name=\"cmd\" type=\"submit\" value=\"&gt;&gt;\">"
           "</td>\r\n</tr>\r\n</table>\r\n<br>\r\n";
}

std::string editorEnd(const std::string& view) {
    return "<br>\r\n<a name=\"submit\">\r\n"
           "<input name=\"cmd\" type=\"submit\" value=\"Apply\">\r\n"
           "<input name=\"cmd\" type=\"submit\" value=\"Clone\">\r\n"
           "<input name=\"cmd\" type=\"submit\" value=\"Delete\">\r\n"
           "<input name=\"cmd\" type=\"submit\" value=\"" +
           view +
           "\">&nbsp;&nbsp; \r\n"
           "<input name=\"cmd\" type=\"submit\" value=\"Help\">\r\n";
}

TEST_F(ProxyMappingPages, TheFormAndRawViewsShowTheListAndTheSelectedMapping) {
    reset({"Intranet", "<b>Other</b>"});
    const std::string escaped = "&lt;b&gt;Other&lt;/b&gt;";
    EXPECT_EQ(page("/proxies?no=1"), pageStart(250) +
                                         "<a href=\"/proxies?no=0\">Intranet</a>&nbsp;<br>\r\n"
                                         "<a href=\"/proxies?no=1\"><b><font color=red>" +
                                         escaped + "</font></b></a>&nbsp;<br>\r\n" + kListEnd +
                                         editorStart(escaped, escaped, 1, false) +
                                         mappings_.mappingForm(1) + editorEnd("Raw") + kPageEnd);
    EXPECT_EQ(page("/proxies?no=0&raw=1"),
              pageStart(250) +
                  "<a href=\"/proxies?no=0&raw=1\"><b><font color=red>Intranet</font></b></a>"
                  "&nbsp;<br>\r\n"
                  "<a href=\"/proxies?no=1&raw=1\">" +
                  escaped + "</a>&nbsp;<br>\r\n" + kListEnd +
                  editorStart("Intranet", "Intranet", 0, true) +
                  "<textarea name=\"raw_text\" rows=20 cols=60>\r\n"
                  "name = Intranet\r\ninclude = *.example.com\r\nproxy = up:3128\r\n"
                  "direct = 1\r\n\r\n</textarea><br>\r\n" +
                  editorEnd("Form") + kPageEnd);
}

TEST_F(ProxyMappingPages, WithoutMappingsOnlyTheListColumnIsShown) {
    reset({});
    EXPECT_EQ(page("/proxies?no=*"), pageStart(250) + kListEnd + kPageEnd);
    reset({"A"});
    EXPECT_EQ(
        page("/proxies?no=3"),
        pageStart(250) + "<a href=\"/proxies?no=0\">A</a>&nbsp;<br>\r\n" + kListEnd + kPageEnd);
    reset({"A name of fifty characters, which is far too wide"});
    EXPECT_EQ(page("/proxies?no=9").substr(0, pageStart(400).size()), pageStart(400));
}

TEST_F(ProxyMappingPages, EveryCommandAppliesTheFormFirstAndRedirects) {
    struct Row {
        const char* name;
        std::string form;
        std::string location;
        std::vector<std::string> names;  // afterwards; the posted "B" is renamed "B2"
    };
    const Row rows[] = {
        {"apply",
         "mapping_no=1&raw_view=0&cmd=Apply",
         "/proxies?no=1&raw=0#submit",
         {"A", "B2", "C"}},
        {"save",
         "mapping_no=1&raw_view=1&cmd=Save",
         "/proxies?no=1&raw=1#submit",
         {"A", "B2", "C"}},
        {"raw with a blank after it",
         "mapping_no=1&raw_view=0&cmd=Raw+",
         "/proxies?no=1&raw=1#submit",
         {"A", "B2", "C"}},
        {"form",
         "mapping_no=1&raw_view=1&cmd=Form",
         "/proxies?no=1&raw=0#submit",
         {"A", "B2", "C"}},
        {"a word holding raw",
         "mapping_no=1&raw_view=0&cmd=Rawest",
         "/proxies?no=1&raw=0",
         {"A", "B2", "C"}},
        {"delete", "mapping_no=1&raw_view=0&cmd=Delete", "/proxies?no=1&raw=0", {"A", "C"}},
        {"clone",
         "mapping_no=1&raw_view=0&cmd=Clone",
         "/proxies?no=*&raw=0",
         {"A", "B2", "C", "B2 2"}},
        {"up", "mapping_no=1&raw_view=0&cmd=+%3C+", "/proxies?no=0&raw=0", {"B2", "A", "C"}},
        {"down", "mapping_no=1&raw_view=1&cmd=+%3E+", "/proxies?no=2&raw=1", {"A", "C", "B2"}},
        {"to the top",
         "mapping_no=1&raw_view=0&cmd=%3C%3C",
         "/proxies?no=0&raw=0",
         {"B2", "A", "C"}},
        {"to the bottom",
         "mapping_no=1&raw_view=0&cmd=%3E%3E",
         "/proxies?no=*&raw=0",
         {"A", "C", "B2"}},
        {"help",
         "mapping_no=1&raw_view=0&cmd=Help",
         "/doc/proxy-mapping-editor.html",
         {"A", "B2", "C"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        reset({"A", "B", "C"});
        EXPECT_EQ(post("update-proxy-mapping",
                       r.form + "&name=B&new_name=B2&include_list=b.example.com&direct=true"),
                  r.location);
        EXPECT_EQ(names(), r.names);
        for (const auto& m : mappings_.mappings) {
            if (m.name != "B2") continue;
            EXPECT_EQ(m.hosts, "b.example.com\r\n");
            EXPECT_EQ(m.proxies, "");
            EXPECT_TRUE(m.direct);
        }
        EXPECT_GE(mappings_.saves, 1);
    }
}

TEST_F(ProxyMappingPages, MovesAtTheEndsChangeNothing) {
    const struct {
        const char* name;
        std::string form;
        std::string location;
    } rows[] = {
        {"up from the top", "mapping_no=0&cmd=+%3C+&name=A", "/proxies?no=0&raw=0"},
        {"down from the bottom", "mapping_no=2&cmd=+%3E+&name=C", "/proxies?no=2&raw=0"},
        {"an unknown name", "mapping_no=1&cmd=%3E%3E&name=X", "/proxies?no=1&raw=0"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        reset({"A", "B", "C"});
        EXPECT_EQ(post("update-proxy-mapping", r.form + "&include_list=*"), r.location);
        EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
    }
}

TEST_F(ProxyMappingPages, DeletingTheLastMappingSwitchesForwardingOffAndAddingOneOn) {
    reset({"Only"});
    proxySettings().forwarding = true;
    EXPECT_EQ(post("update-proxy-mapping", "mapping_no=0&cmd=Delete&name=Only"),
              "/proxies?no=0&raw=0");
    EXPECT_TRUE(mappings_.mappings.empty());
    EXPECT_FALSE(proxySettings().forwarding);

    for (const char* method : {"POST", "GET"}) {
        FakeExchange exchange(method, "/add-proxy-mapping");
        site_.servePage("add-proxy-mapping", exchange);
        EXPECT_EQ(exchange.location, "/proxies?no=*");
        EXPECT_TRUE(proxySettings().forwarding);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"New Proxy Mapping", "New Proxy Mapping 2"}));
    EXPECT_EQ(mappings_.mappings[0].hosts, "*\r\n");
    EXPECT_EQ(mappings_.unlockedCalls, 0);
}

TEST(ProxyMappingPagesWithoutModel, AreThePlaceholder) {
    FilterManager filters;
    Whitelist whitelist;
    AdministrationSite site({.filters = filters, .whitelist = whitelist});
    for (const char* path : {"proxies", "update-proxy-mapping", "add-proxy-mapping"}) {
        SCOPED_TRACE(path);
        proxySettings().forwarding = false;
        FakeExchange exchange("POST", std::string("/") + path, "cmd=Delete&name=x");
        site.servePage(path, exchange);
        EXPECT_EQ(exchange.answer, FakeExchange::Answer::Content);
        EXPECT_NE(exchange.content.find("<h3>Proxy Mapping Editor</h3>"), std::string::npos);
        EXPECT_FALSE(proxySettings().forwarding);
    }
    proxySettings().forwarding = true;
}

}  // namespace
}  // namespace zelk
