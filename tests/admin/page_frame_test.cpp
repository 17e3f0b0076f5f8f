#include "admin/page_frame.h"

#include <gtest/gtest.h>

#include <string>

#include "admin/administration_site.h"
#include "admin/fake_exchange.h"

namespace zelk {
namespace {

using test::FakeExchange;

// Lines, each ending in CR LF.
std::string lines(std::initializer_list<const char*> list) {
    std::string text;
    for (const char* line : list) text += std::string(line) + "\r\n";
    return text;
}

std::string entry(const std::string& href, const std::string& label, bool current) {
    return "<a href=\"" + href + "\"><font face=\"Arial\" size=3>" +
           (current ? "<font color=red>" + label + "</font>" : label) + "</font></a><br>\r\n";
}

// The frame as the pages must send it, with the entry of path highlighted.
std::string expectedFrame(const std::string& content, const std::string& current) {
    std::string page = lines({
        "<html>",
        "<head>",
        "<link rel=\"stylesheet\" type=\"text/css\" href=\"doc/style.css\"/>",
        "<style type=\"text/css\">",
        "<!--",
        "a:link {color: navy; text-decoration: none;}",
        "a:visited {color: navy; text-decoration: none;}",
        "a:hover {color: blue; text-decoration: none;}",
        "a:active {color: navy; text-decoration: none;}",
        "a:focus {color: navy; text-decoration: none;}",
        "body {margin: 0;}",
        "-->",
        "</style>",
        "</head>",
        "<body>",
        "<table border=0 cellpadding=0 cellspacing=0 bgcolor=white height=100% width=100%>",
        "<tr valign=\"top\">",
        "<td width=170>",
        "<br>",
        "<center>",
        "<img src=\"zelk.jpg\"><br>",
        "<b><font face=Arial color=#909090>Version&nbsp;1.3.0</font>",
        "<br><br>",
    });
    page += "<table border=0><tr><td><b>";
    page += entry("/", "home", current == "");
    page += entry("doc/index.html", "manual", current == "doc/index.html");
    page += "<br>\r\n";
    page += entry("toggle", "toggle", current == "toggle");
    page += entry("filters", "filters", current == "filters");
    page += entry("whitelist", "whitelist", current == "whitelist");
    page += entry("proxies", "forwarding", current == "proxies");
    page += entry("reports", "reports", current == "reports");
    page += "<br>\r\n";
    page += entry("logout", "logout", current == "logout");
    page += lines({"</b></td></tr></table>", "</center>", "</b>", "<br>", "</td>", "<td>",
                   "<table border=0 cellpadding=13 cellspacing=0 height=100% width=100%>",
                   "<tr valign=\"top\">", "<td>"});
    page += content;
    page +=
        lines({"</td>", "</tr>", "</table>", "</td>", "</tr>", "</table>", "</body>", "</html>"});
    return page;
}

TEST(PageFrame, WrapsTheContentInTheFrameWithThePagesMenuEntryHighlighted) {
    const struct {
        const char* pageId;
        const char* highlighted;  // "-": none
    } rows[] = {
        {"", ""},
        {"filters", "filters"},
        {"proxies", "proxies"},
        {"toggle", "toggle"},
        {"whitelist", "whitelist"},
        {"reports", "reports"},
        {"new-filter", "-"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pageId);
        EXPECT_EQ(framePage("<p>content</p>", row.pageId),
                  expectedFrame("<p>content</p>", row.highlighted));
    }
}

TEST(PageFrame, SendsThePageAsHtml) {
    FakeExchange exchange("GET", "/x");
    EXPECT_TRUE(sendFramedPage(exchange, "body", "toggle"));
    EXPECT_EQ(exchange.answer, FakeExchange::Answer::Content);
    EXPECT_EQ(exchange.contentType, "text/html");
    EXPECT_EQ(exchange.content, expectedFrame("body", "toggle"));
}

TEST(PageFrame, EscapesTheLabelOfAMenuEntry) {
    EXPECT_EQ(menuLink("a", "<b>", "a"),
              "<a href=\"a\"><font face=\"Arial\" size=3><font color=red>&lt;b&gt;</font></font>"
              "</a><br>\r\n");
}

class MainPage : public ::testing::Test {
protected:
    std::string serve(FakeExchange& exchange) {
        site_.servePage("", exchange);
        EXPECT_EQ(exchange.answers, 1);
        EXPECT_TRUE(exchange.endsConnection) << "the main page always ends the connection";
        return exchange.content;
    }

    FilterManager filters_;
    Whitelist whitelist_;
    AdministrationSite site_{{.filters = filters_, .whitelist = whitelist_}};
};

TEST_F(MainPage, NamesTheUserAndWhereTheyAreFrom) {
    const struct {
        const char* name;
        std::string user;
        std::string text;
    } rows[] = {
        {"no user", "", "&ldquo;<b>Unknown User</b>&rdquo; from <b>127.0.0.1</b>"},
        {"a user", "alice", "&ldquo;<b>alice</b>&rdquo; from <b>127.0.0.1</b>"},
        {"the user is the address", "127.0.0.1", "&ldquo;<b>127.0.0.1</b>&rdquo;"},
        {"a hostile user name", "<i>x</i>",
         "&ldquo;<b>&lt;i&gt;x&lt;/i&gt;</b>&rdquo; from <b>127.0.0.1</b>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        FakeExchange exchange("GET", "/");
        exchange.user(row.user);
        EXPECT_EQ(
            serve(exchange),
            expectedFrame("<h3>Main Page</h3>\r\nYou are logged in as " + row.text +
                              ".<br>\r\nClick here to <a href=\"/logout\">logout</a>.<br><br>",
                          ""));
    }
}

}  // namespace
}  // namespace zelk
