// The Ad Filter's label and script tests, and which tables, divs and scripts its stage
// deletes: within how many tokens, and what ends an inspection without deleting.

#include "filters/ad_filter.h"

#include <gtest/gtest.h>

#include <string>

#include "filter_test_helpers.h"
#include "removal_test_helpers.h"

namespace zelk {
namespace {

using test::rewritePage;

std::string repeated(const std::string& part, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += part;
    return text;
}

TEST(AdFilter, LabelsAreShortTextsNamingAnAdvertisementAndScriptsCallKnownAdFunctions) {
    struct Row {
        std::string text;
        bool label;
        bool script;
    };
    const Row rows[] = {
        {"Advertisement", true, false},
        {"ADVERTISEMENT", true, false},
        {"- advertisement -", true, false},
        {std::string(36, 'x') + "advertisement", true, false},   // 49 bytes
        {std::string(37, 'x') + "advertisement", false, false},  // 50 bytes
        {"A d v e r t i s e m e n t", true, false},
        {std::string(44, 'x') + "a d v e r t i s e m e n t", true, false},   // 69 bytes
        {std::string(45, 'x') + "a d v e r t i s e m e n t", false, false},  // 70 bytes
        {"advert", false, false},
        {"Our advertisementS", true, false},
        {"aadvertisemenT.", true, false},
        {"advertisemen", false, false},
        {"a d v e r t i s e m e n", false, false},
        {"OAS_AD('Top')", false, true},
        {"oas_ad('Top')", false, false},
        {"OAS_url = x; document.write(OAS_url);", false, true},
        {"var OAS_sitepage = 'home';", false, false},
        {"document.write('<p>');", false, false},
        {"printAdvert(3);", false, true},
        {"printadvert(3);", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(AdFilter::isAdLabel(row.text), row.label);
        EXPECT_EQ(AdFilter::isAdScript(row.text), row.script);
    }
}

TEST(AdFilter, DeletesTheElementsThatReadLikeAdsWithinTheirFirstTokens) {
    const std::string kGone(AdFilter::kReplacement);
    // n line breaks: one token each.
    auto br = [](int n) { return repeated("<br>", n); };
    struct Row {
        const char* what;
        std::string page;
        std::string rewritten;  // empty: unchanged
    };
    const Row rows[] = {
        {"div named advert", "a<div id=\"topAdvert\"><a href=/x><img src=b.gif></a></div>z",
         "a" + kGone + "z"},
        {"label cell", "<TABLE><TR><TD> Advertisement </TD></TR></TABLE>z", kGone + "z"},
        {"spaced label in a div", "<div class=box><p>a d v e r t i s e m e n t</p></div>", kGone},
        {"label in a long sentence",
         "<table><tr><td>Our advertisement policy is explained on this page.</td></tr></table>",
         ""},
        {"nested table ends the inspection",
         "<table><tr><td>Advertisement</td><td><table><tr><td>x</td></tr></table></td></tr>"
         "</table>",
         ""},
        {"the nested table is inspected on its own",
         "<table><tr><td><table><tr><td>Advertisement</td></tr></table></td></tr></table>",
         "<table><tr><td>" + kGone + "</td></tr></table>"},
        {"nested div clears the mark", "<div id=advert><div>x</div></div>", ""},
        {"self-closing div clears the mark", "<div id=advert><div/></div>", ""},
        {"ad script", "<p><script>printAdvert('top');</script></p>", "<p>" + kGone + "</p>"},
        {"ad script by its OAS call", "<script>OAS_AD('Right')</script>", kGone},
        {"script setting OAS variables only", "<script>var OAS_x = 1;</script>", ""},
        {"ad script in a table", "<table><tr><td><script>OAS_AD('x')</script></td></tr></table>",
         kGone},
        {"label words in a script of a table are code",
         "<table><tr><td><script>var advertisement;</script></td></tr></table>", ""},
        {"label after a script of a table is text again",
         "<table><tr><td><script>x()</script>Advertisement</td></tr></table>", kGone},
        {"long text ends the inspection", "<div id=advert>" + std::string(1001, 'x') + "</div>",
         ""},
        {"text of 1000 bytes is passed over", "<div id=advert>" + std::string(1000, 'x') + "</div>",
         kGone},
        {"text of 500 bytes is not tested",
         "<table><tr><td>Advertisement" + std::string(487, ' ') + "</td></tr></table>", ""},
        {"end tag as the 70th token", "<div id=advert>" + br(69) + "</div>z", kGone + "z"},
        {"end tag as the 71st token", "<div id=advert>" + br(70) + "</div>z", ""},
        {"label as the 70th token", "<table>" + br(69) + "Advertisement</table>", ""},
        {"early label raises the limit to 100 tokens",
         "<table>" + br(5) + "Advertisement" + br(93) + "</table>z", kGone + "z"},
        {"... and no further", "<table>" + br(5) + "Advertisement" + br(94) + "</table>", ""},
        {"a label as the 7th token does not raise it",
         "<table>" + br(6) + "Advertisement" + br(63) + "</table>", ""},
        {"... within 70 tokens it still deletes",
         "<table>" + br(6) + "Advertisement" + br(62) + "</table>", kGone},
        {"unclosed at the end of the page", "<div id=advert><p>x", ""},
        {"no tables, divs or scripts", "<p>Advertisement</p><span id=advert>x</span>", ""},
        {"self-closing start tags", "<div id=advert/><table/>Advertisement", ""},
    };
    test::FakeFilterContext context("http://www.example.com/news");
    AdFilter filter;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(rewritePage(filter, context, row.page),
                  row.rewritten.empty() ? row.page : row.rewritten);
    }
}

TEST(AdFilter, AnElementHeldBeyondTheByteLimitIsPassedOnUnchanged) {
    // Few tokens, but big ones: the stage stops holding before the end tag.
    std::string big = "<img alt=\"" + std::string(100 * 1024, 'x') + "\">";
    test::FakeFilterContext context("http://www.example.com/news");
    AdFilter filter;
    std::string page = "<div id=advert>" + repeated(big, 12) + "</div>";
    std::string rewritten = rewritePage(filter, context, page);
    EXPECT_TRUE(rewritten == page) << rewritten.size() << " bytes of " << page.size();
    page = "<div id=advert>" + repeated(big, 2) + "</div>";
    EXPECT_EQ(rewritePage(filter, context, page), std::string(AdFilter::kReplacement));
}

class AdFilterLog : public test::ActionLogTest {};

TEST_F(AdFilterLog, EachDeletionIsRecordedWhenTheFilterLogsAndOnlyMatchingPagesGetAStage) {
    AdFilter filter;
    test::loadSettings(filter, "name = Ads\nenabled = true\nlogging = true\ninclude = */news*\n");
    context_.url = Url("http://www.example.com/news/today");
    const std::string page = "<div id=advert>x</div><div id=advert>y</div>";
    EXPECT_EQ(rewritePage(filter, context_, page),
              "<!-- Deleted ad frame --><!-- Deleted ad frame -->");
    std::string log = takeLog();
    const std::string record = test::recordField("filter", "Ads");
    std::size_t first = log.find(record);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find(record, first + 1), std::string::npos) << log;
    EXPECT_NE(log.find(test::recordField("resource", "http://www.example.com/news/today") +
                       test::recordField("comment", "Deleted ad frame") + "\r\n"),
              std::string::npos)
        << log;

    test::loadSettings(filter, "name = Ads\nenabled = true\ninclude = */news*\n");
    EXPECT_EQ(rewritePage(filter, context_, page),
              "<!-- Deleted ad frame --><!-- Deleted ad frame -->");
    EXPECT_EQ(takeLog(), "");

    context_.url = Url("http://www.example.com/sport");
    EXPECT_EQ(rewritePage(filter, context_, page), test::kNoStage);

    // No settings of its own: the record is the common one.
    EXPECT_EQ(test::settingsText(filter),
              "name = Ads\r\nenabled = true\r\nlogging = false\r\ntime = \r\nuser = \r\n"
              "include = */news*\r\n");
    EXPECT_EQ(filter.writeEditorForm(), filter.Filter::writeEditorForm());
}

}  // namespace
}  // namespace zelk
