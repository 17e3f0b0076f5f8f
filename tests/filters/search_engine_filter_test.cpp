// The Search Engine Filter's settings and engines, and how its stage cleans each engine's
// result pages: direct links instead of tracking ones, the tracking function disabled,
// and the sponsored blocks removed when asked.

#include "filters/search_engine_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "filter_test_helpers.h"
#include "removal_test_helpers.h"

namespace zelk {
namespace {

using test::rewritePage;

const char* const kEngineUrls[] = {
    "http://www.google.com/search?q=zelk",
    "http://search.yahoo.com/search?p=zelk",
    "http://search.msn.com/results.aspx?q=zelk",
};

TEST(SearchEngineFilter, ANewFilterIncludesTheResultPagesOfTheEnginesAndResetClearsTheFlag) {
    SearchEngineFilter filter;
    EXPECT_TRUE(filter.enabled());
    EXPECT_TRUE(filter.logging());
    EXPECT_FALSE(filter.stripsSponsoredLinks());
    EXPECT_EQ(filter.urls().includeText(),
              "*.google.*/search\r\nsearch.yahoo.com/search\r\nsearch.msn.com/results.aspx\r\n");
    for (const char* url : kEngineUrls) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(filter.urls().matches(Url(url)));
    }
    EXPECT_FALSE(filter.urls().matches(Url("http://www.google.com/maps")));

    test::loadSettings(filter, "name = Search\nenabled = yes\ndelete_ads = YES\ninclude = *\n");
    EXPECT_TRUE(filter.stripsSponsoredLinks());
    EXPECT_EQ(test::settingsText(filter),
              "name = Search\r\nenabled = true\r\nlogging = false\r\ntime = \r\nuser = \r\n"
              "include = *\r\ndelete_ads = true\r\n");
    std::string form = filter.writeEditorForm();
    EXPECT_EQ(form, filter.Filter::writeEditorForm() +
                        "<input name=\"delete_ads\" type=\"checkbox\" value=\"true\" checked> "
                        "Strip &quot;sponsored links&quot;<br>\r\n");
    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_TRUE(static_cast<SearchEngineFilter&>(*copy).stripsSponsoredLinks());
    EXPECT_FALSE(filter.readSetting("strip", "true"));
    filter.reset();
    EXPECT_FALSE(filter.stripsSponsoredLinks());
    EXPECT_NE(test::settingsText(filter).find("delete_ads = false\r\n"), std::string::npos);
}

TEST(SearchEngineFilter, TheEngineIsChosenByTheHostAndOtherHostsGetNoStage) {
    EXPECT_EQ(SearchEngineFilter::engineOf("www.google.com"), 1);
    EXPECT_EQ(SearchEngineFilter::engineOf("www.google.co.uk"), 1);
    EXPECT_EQ(SearchEngineFilter::engineOf("uk.search.yahoo.com"), 2);
    EXPECT_EQ(SearchEngineFilter::engineOf("search.msn.com"), 3);
    EXPECT_EQ(SearchEngineFilter::engineOf("www.yahoo.com"), 0);
    EXPECT_EQ(SearchEngineFilter::engineOf("www.example.com"), 0);

    SearchEngineFilter filter;
    test::loadSettings(filter, "name = Search\nenabled = true\ninclude = *\n");
    test::FakeFilterContext other("http://www.example.com/search?q=x");
    EXPECT_EQ(rewritePage(filter, other, "<p>x</p>"), test::kNoStage);
    test::FakeFilterContext engine(kEngineUrls[0]);
    EXPECT_EQ(rewritePage(filter, engine, "<p>x</p>"), "<p>x</p>");
    test::loadSettings(filter, "name = Search\nenabled = true\ninclude = */other\n");
    EXPECT_EQ(rewritePage(filter, engine, "<p>x</p>"), test::kNoStage);
}

TEST(SearchEngineFilter, PercentDecodingTurnsBrokenEscapesIntoUnderscores) {
    EXPECT_EQ(SearchEngineFilter::percentDecoded("http%3a//a.b/x%2Fy+z%41"), "http://a.b/x/y zA");
    EXPECT_EQ(SearchEngineFilter::percentDecoded("a%zzb%4"), "a_zzb_4");
    EXPECT_EQ(SearchEngineFilter::percentDecoded("%"), "_");
}

struct PageRow {
    const char* what;
    int engine;
    bool strip;
    std::string page;
    std::string rewritten;  // empty: unchanged
};

TEST(SearchEngineFilter, EachEnginesPagesAreCleanedByItsOwnRules) {
    const PageRow rows[] = {
        // The first engine.
        {"tracking attribute removed", 1, false,
         "<a href=\"http://a.example/\" onmousedown=\"return clk(this,'res',1)\" class=l>A</a>",
         "<a href=\"http://a.example/\" class=l>A</a>"},
        {"other onmousedown kept", 1, false, "<a href=x onmousedown=\"track(this)\">A</a>", ""},
        {"tracking attribute on another tag kept", 1, false,
         "<span onmousedown=\"return clk(this)\">A</span>", ""},
        {"tracking function returns at once", 1, false,
         "<script>\nfunction clk(el,ct,cd) { if (document.images) {} }\n</script>",
         "<script>\nfunction clk(el,ct,cd) {return true; if (document.images) {} }\n</script>"},
        {"the function outside a script is text", 1, false, "<p>function clk(a) { }</p>", ""},
        {"sponsored links stay without the flag", 1, false,
         "<table width=\"25%\" align=right height=40><tr><td>Ad</td></tr></table>"
         "<div onmouseover=\"return ss('go to x.example')\">Ad</div><p class=e>x</p>",
         ""},
        {"the right-hand ads table goes", 1, true,
         "a<table width=\"25%\" align=right height=40><tr><td><table><tr><td>Ad</td></tr>"
         "</table></td></tr></table>b",
         "ab"},
        {"other tables only lose their height", 1, true,
         "<table width=100% height=40 border=0><tr><td>x</td></tr></table>",
         "<table width=100% border=0><tr><td>x</td></tr></table>"},
        {"a block with the status-bar hover goes", 1, true,
         "<div onmouseover=\"return ss('go to www.x.example')\"><div>a</div>b</div>c", "c"},
        {"the hover on a link removes the link", 1, true,
         "x<a href=/aclk onmouseover=\"return ss('go to y.example')\">Ad <b>now</b></a>y", "xy"},
        {"a self-closing hovered tag goes alone", 1, true, "x<td onmouseover=\"ss('go to z')\"/>y",
         "xy"},
        {"the e paragraph tag goes, its text stays", 1, true, "<p class=e>Sponsored</p>",
         "Sponsored</p>"},
        // The second engine.
        {"result link made direct", 2, false,
         "<a class=yschttl href=\"http://rds.yahoo.com/_ylt=A0;_ylu=X3/SIG=1/EXP=2/"
         "**http%3a//www.example.com/a%20b+c\">R</a>",
         "<a class=yschttl href=\"http://www.example.com/a b c\">R</a>"},
        {"other classed link opening a window made direct", 2, false,
         "<a class=\"yschurl\" target=_blank href='http://rds.yahoo.com/;_YLU=1/**http%3A//"
         "x.example/%zz'>R</a>",
         "<a class=\"yschurl\" target=_blank href=\"http://x.example/_zz\">R</a>"},
        {"without an encoded colon the link itself is the target", 2, false,
         "<a class=yschttl href=\"http://rds.yahoo.com/;_y/**http://x.example/\">R</a>", ""},
        {"link without the class kept", 2, false,
         "<a target=_blank href=\"http://rds.yahoo.com/;_y/**http%3a//x.example/\">R</a>", ""},
        {"classed link in the same window kept", 2, false,
         "<a class=x href=\"http://rds.yahoo.com/;_y/**http%3a//x.example/\">R</a>", ""},
        {"link elsewhere kept", 2, false,
         "<a class=yschttl href=\"http://www.yahoo.com/;_y/**http%3a//x.example/\">R</a>", ""},
        {"link without the tracking part kept", 2, false,
         "<a class=yschttl href=\"http://rds.yahoo.com/**http%3a//x.example/\">R</a>", ""},
        {"link without a target kept", 2, false,
         "<a class=yschttl href=\"http://rds.yahoo.com/;_y/x\">R</a>", ""},
        {"sponsored block stays without the flag", 2, false,
         "<div class=yschspns><div>Ad</div></div>", ""},
        {"sponsored block goes with its nested divs", 2, true,
         "a<div class=yschspns><div id=x><div>Ad</div></div><div/>b</div>c"
         "<div id=yschsec>Ad</div>d",
         "acd"},
        // The third engine.
        {"redirect with entity ampersands made direct", 3, false,
         "<a href=\"http://g.msn.com/0SE/1?http://www.example.com/a&amp;&amp;DI=1&amp;IG=2\">R"
         "</a>",
         "<a href=\"http://www.example.com/a\">R</a>"},
        {"redirect with plain ampersands made direct", 3, false,
         "<a href=\"http://g.msn.com/0SE/1?http://x.example/&&DI=1\">R</a>",
         "<a href=\"http://x.example/\">R</a>"},
        {"redirect without ampersands kept", 3, false,
         "<a href=\"http://g.msn.com/0SE/1?http://x.example/\">R</a>", ""},
        {"other links kept", 3, false, "<a href=\"http://x.example/?http://y&&z\">R</a>", ""},
        {"ads block goes", 3, true, "a<div id=\"ADS_top\"><div>Ad</div></div>b", "ab"},
        {"ads block stays without the flag", 3, false, "<div id=ads_top>Ad</div>", ""},
        {"the first engine's rules are not the third's", 3, true,
         "<a href=x onmousedown=\"return clk(this)\">R</a>", ""},
    };
    for (const PageRow& row : rows) {
        SCOPED_TRACE(row.what);
        SearchEngineFilter filter;
        filter.readSetting("delete_ads", row.strip ? "true" : "false");
        test::FakeFilterContext context(kEngineUrls[row.engine - 1]);
        EXPECT_EQ(rewritePage(filter, context, row.page),
                  row.rewritten.empty() ? row.page : row.rewritten);
    }
}

class SearchEngineLog : public test::ActionLogTest {};

TEST_F(SearchEngineLog, ChangesAreRecordedBeforeAndAfterAndDeletionsWithTheirFirstTag) {
    SearchEngineFilter filter;
    test::loadSettings(filter,
                       "name = Search\nenabled = true\nlogging = true\ninclude = *\n"
                       "delete_ads = true\n");
    context_.url = Url(kEngineUrls[0]);
    const std::string code = "function clk(el,ct,cd) { var u = escape(el.href); new Image(); }";
    EXPECT_EQ(rewritePage(filter, context_,
                          "<a href=x onmousedown=\"return clk(this)\">A</a><script>" + code +
                              "</script><div onmouseover=\"ss('go to y')\">Ad</div>"),
              "<a href=x >A</a><script>function clk(el,ct,cd) {return true; var u = "
              "escape(el.href); new Image(); }</script>");
    std::string log = takeLog();
    EXPECT_NE(log.find(test::recordField("changed", "<a href=x onmousedown=\"return clk(this)\">") +
                       test::recordField("to", "<a href=x >")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(test::recordField("changed", code.substr(0, 60) + "...") +
                       test::recordField("to",
                                         "function clk(el,ct,cd) {return true; var u = "
                                         "escape(el.href)...")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(test::recordField("deleted", "<div onmouseover=\"ss('go to y')\">")),
              std::string::npos)
        << log;

    context_.url = Url(kEngineUrls[2]);
    EXPECT_EQ(rewritePage(filter, context_, "<a href=\"http://g.msn.com/?http://x/&&y\">R</a>"),
              "<a href=\"http://x/\">R</a>");
    log = takeLog();
    EXPECT_NE(log.find(test::recordField("changed", "<a href=\"http://g.msn.com/?http://x/&&y\">") +
                       test::recordField("to", "<a href=\"http://x/\">")),
              std::string::npos)
        << log;

    filter.readSetting("logging", "false");
    EXPECT_EQ(rewritePage(filter, context_, "<a href=\"http://g.msn.com/?http://x/&&y\">R</a>"),
              "<a href=\"http://x/\">R</a>");
    EXPECT_EQ(takeLog(), "");
}

}  // namespace
}  // namespace zelk
