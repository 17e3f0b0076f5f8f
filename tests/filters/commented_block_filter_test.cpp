// The Commented Block Filter's IDs as settings, which comments mark a block, and what its
// stage deletes after a marker: up to the end of the first element, a "head" or "body"
// tag, or the next comment after a tag, and no more than it may hold.

#include "filters/commented_block_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter_test_helpers.h"
#include "filters/ad_filter.h"
#include "filters/image_filter.h"
#include "removal_test_helpers.h"

namespace zelk {
namespace {

using test::rewritePage;

std::string repeated(const std::string& part, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += part;
    return text;
}

TEST(CommentedBlockFilter, IdsAreReadOneByOneOrAsLinesAndWrittenOneALine) {
    CommentedBlockFilter filter;
    test::loadSettings(filter, "name = Blocks\nid = ad\nid =\ninclude = *\n");
    EXPECT_TRUE(filter.readSetting("id_list", "sponsor links\r\n\r\n  promo  \rbanner"));
    EXPECT_EQ(filter.ids(), (std::vector<std::string>{"ad", "sponsor links", "promo", "banner"}));
    EXPECT_EQ(test::settingsText(filter),
              "name = Blocks\r\nenabled = false\r\nlogging = false\r\ntime = \r\nuser = \r\n"
              "include = *\r\nid = ad\r\nid = sponsor links\r\nid = promo\r\nid = banner\r\n");
    std::string form = filter.writeEditorForm();
    EXPECT_TRUE(form.starts_with(filter.Filter::writeEditorForm())) << form;
    EXPECT_NE(form.find("Comment Block IDs"), std::string::npos) << form;
    EXPECT_NE(form.find("name=\"id_list\""), std::string::npos) << form;
    EXPECT_NE(form.find("ad\r\nsponsor links\r\npromo\r\nbanner\r\n</textarea>"), std::string::npos)
        << form;
    EXPECT_TRUE(form.ends_with("<br>\r\n")) << form;

    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_EQ(static_cast<CommentedBlockFilter&>(*copy).ids(), filter.ids());
    filter.reset();
    EXPECT_TRUE(filter.ids().empty());
}

TEST(CommentedBlockFilter, AMarkerNamesAnIdFirstOrAfterStartOrBeginAndAtMostOneWord) {
    const std::vector<std::string> ids = {"ad", "sponsor links"};
    struct Row {
        const char* comment;
        int id;
    };
    const Row rows[] = {
        {"ad", 0},
        {" AD ", 0},
        {"ad-block", 0},
        {"ad2", 0},
        {"start ad", 0},
        {"begin ad", 0},
        {"Begin Of Ad", 0},
        {"begin of the ad", 0},
        {"start of sponsor links", 1},
        {"\r\n start\tof  the\t sponsor links here", 1},
        {"advert", -1},
        {"adverts start", -1},
        {"the ad starts here", -1},
        {"begin the big ad", -1},
        {"starting ad", -1},
        {"startad", -1},
        {"start", -1},
        {"begin of", -1},
        {"start the", -1},
        {"end ad", -1},
        {"", -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.comment);
        EXPECT_EQ(CommentedBlockFilter::markedId(row.comment, ids), row.id);
    }
    // The IDs are tried in their order.
    EXPECT_EQ(CommentedBlockFilter::markedId("ad", {"x", "ad", "ad"}), 1);
}

TEST(CommentedBlockFilter, DeletesWhatFollowsAMarkerUpToTheEndOfItsBlock) {
    const std::string gone = "<!-- Deleted ad -->";
    struct Row {
        const char* what;
        std::string page;
        std::string rewritten;  // empty: unchanged
    };
    const Row rows[] = {
        {"a table with nested tables",
         "a<!-- begin ad --><TABLE><tr><td><table><tr><td>x</td></tr></table>y</td></tr>"
         "</TABLE>after</table>",
         "a<!-- begin ad -->" + gone + "after</table>"},
        {"a self-closing tag is the whole block, with no replacement",
         "<!-- ad --><img src=x.gif/>after", "<!-- ad -->after"},
        {"an empty element leaves the replacement", "<!-- ad --><div></div>after",
         "<!-- ad -->" + gone + "after"},
        {"no marker", "<!--advertisement--><div>x</div>", ""},
        {"comments before the block go with it", "<!-- ad -->\n<!-- x --><div><p>y</p></div>z",
         "<!-- ad -->" + gone + "z"},
        {"an unclosed block ends at the next comment after a tag",
         "<!-- ad --><div><p>y<!-- end -->rest", "<!-- ad -->" + gone + "<!-- end -->rest"},
        {"... or at a body tag", "<!-- ad --><div>x<BODY>rest",
         "<!-- ad -->" + gone + "<BODY>rest"},
        {"... or at a head tag, even before the block", "<!-- ad --><head>x", "<!-- ad --><head>x"},
        {"... or at the end of the page", "<!-- ad --><div>x", "<!-- ad -->" + gone},
        {"an end tag first takes no element name", "<!-- ad --></td>x</div><!-- y -->z",
         "<!-- ad -->" + gone + "<!-- y -->z"},
        {"text before the element is part of the block", "<!-- ad -->\n<div>x</div>\nafter",
         "<!-- ad -->" + gone + "\nafter"},
        {"nested elements of the block's name are counted", "<!-- ad --><div><div>a</div>b</div>c",
         "<!-- ad -->" + gone + "c"},
        {"two blocks one after the other", "<!-- ad --><div>1</div><!-- ad --><div>2</div>z",
         "<!-- ad -->" + gone + "<!-- ad -->" + gone + "z"},
        {"a marker that ends a block starts the next", "<!-- ad --><div>1<!-- ad --><p>2</p>z",
         "<!-- ad -->" + gone + "<!-- ad -->" + gone + "z"},
        {"a marker without content before it ends", "<!-- ad --><br/><!-- ad --><br/>z",
         "<!-- ad --><!-- ad -->z"},
    };
    test::FakeFilterContext context("http://www.example.com/page");
    CommentedBlockFilter filter;
    filter.readSetting("id", "ad");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(rewritePage(filter, context, row.page),
                  row.rewritten.empty() ? row.page : row.rewritten);
    }
    // The replacement names the ID that the marker named.
    filter.readSetting("id", "sponsor");
    EXPECT_EQ(rewritePage(filter, context, "<!-- start of sponsor --><p>x</p>"),
              "<!-- start of sponsor --><!-- Deleted sponsor -->");
}

TEST(CommentedBlockFilter, ABlockLongerThanTheStageMayHoldIsPassedOnUnchanged) {
    test::FakeFilterContext context("http://www.example.com/page");
    CommentedBlockFilter filter;
    filter.readSetting("id", "ad");
    // The block's tokens, its start and end tags included.
    const std::size_t most = CommentedBlockFilter::kMaxBlockTokens;
    std::string held = "<!-- ad --><div>" + repeated("<br>", most - 2) + "</div>after";
    EXPECT_EQ(rewritePage(filter, context, held), "<!-- ad --><!-- Deleted ad -->after");
    std::string tooLong = "<!-- ad --><div>" + repeated("<br>", most - 1) + "</div>after";
    std::string rewritten = rewritePage(filter, context, tooLong);
    EXPECT_TRUE(rewritten == tooLong) << rewritten.substr(0, 200);
    // Once given up, the rest of the block passes too, and a later marker is seen again.
    std::string later = tooLong + "<!-- ad --><p>x</p>z";
    rewritten = rewritePage(filter, context, later);
    EXPECT_TRUE(rewritten == tooLong + "<!-- ad --><!-- Deleted ad -->z")
        << rewritten.substr(rewritten.size() - 100);

    // So does a block of few but big tokens.
    std::string big = "<img alt=\"" + std::string(100 * 1024, 'x') + "\">";
    std::string heavy = "<!-- ad --><div>" + repeated(big, 12) + "</div>";
    rewritten = rewritePage(filter, context, heavy);
    EXPECT_TRUE(rewritten == heavy) << rewritten.size() << " bytes of " << heavy.size();
}

// With an Ad or Image Filter before it in the list, the element after a marker may be gone
// already, leaving the other filter's replacement (or an empty text) behind. The block is
// then over; the page's next element, the article after the ad, stays.
TEST(CommentedBlockFilter, ABlockThatAFilterBeforeItRemovedTakesNothingMore) {
    test::FakeFilterContext context("http://www.example.com/page");
    CommentedBlockFilter blocks;
    test::loadSettings(blocks,
                       "name = Blocks\nenabled = true\ninclude = *\nid = ad\nid = sponsor\n");
    AdFilter ads;
    test::loadSettings(ads, "name = Ads\nenabled = true\ninclude = *\n");
    ImageFilter images;
    test::loadSettings(images,
                       "name = Images\nenabled = true\ninclude = *\n"
                       "keep_same_domain = false\nsrc_include = */ads/*\n");
    const std::string article = "<div class=\"article\"><p>News</p></div>\n";
    const std::string adFrame(AdFilter::kReplacement);
    struct Row {
        const char* what;
        const Filter* before;
        std::string page;
        std::string rewritten;
    };
    const Row rows[] = {
        {"a labelled div that the Ad Filter took", &ads,
         "<!-- sponsor -->\n<div><b>Advertisement</b></div>\n" + article,
         "<!-- sponsor -->\n" + adFrame + "\n" + article},
        {"... with an end comment after it", &ads,
         "<!-- begin ad -->\n<div><script>OAS_AD('Top');</script></div>\n<!-- end ad -->\n" +
             article,
         "<!-- begin ad -->\n" + adFrame + "\n<!-- end ad -->\n" + article},
        {"a Flash banner that the Image Filter took", &images,
         "<!-- begin ad -->\n<object classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\">"
         "<param name=\"movie\" value=\"/ads/b.swf\"></object>\n<!-- end ad -->\n" +
             article,
         "<!-- begin ad -->\n\n<!-- end ad -->\n" + article},
        {"an ad script that the Image Filter took", &images,
         "<!-- begin ad --><script src=\"/ads/ad.js\"></script>" + article,
         "<!-- begin ad -->" + article},
        {"a block that the filter before left is deleted as ever", &ads,
         "<!-- begin ad -->\n<div class=\"ad\"><img src=\"/ads/b.gif\"></div>\n" + article,
         "<!-- begin ad --><!-- Deleted ad -->\n" + article},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(test::rewritePage({row.before, &blocks}, context, row.page), row.rewritten);
    }
    // In the other order the block goes whole, and the article stays all the same.
    EXPECT_EQ(test::rewritePage({&blocks, &ads}, context, rows[0].page),
              "<!-- sponsor --><!-- Deleted sponsor -->\n" + article);
}

class CommentedBlockLog : public test::ActionLogTest {};

TEST_F(CommentedBlockLog, EachDeletedBlockIsRecordedWithItsMarkerAndAFilterWithoutIdsMakesNoStage) {
    CommentedBlockFilter filter;
    test::loadSettings(filter, "name = Blocks\nenabled = true\nlogging = true\ninclude = *\n");
    EXPECT_EQ(rewritePage(filter, context_, "<!-- ad --><p>x</p>"), test::kNoStage);

    filter.readSetting("id", "ad");
    const std::string start =
        "<!-- ad --><!-- Deleted ad --><!-- begin  ad\n--><!-- ad --><div><br>";
    EXPECT_EQ(rewritePage(filter, context_,
                          "<!-- ad --><p>x</p><!-- begin  ad\n--><br/>"
                          "<!-- ad --><div>" +
                              repeated("<br>", CommentedBlockFilter::kMaxBlockTokens) + "</div>")
                  .substr(0, start.size()),
              start);
    std::string log = takeLog();
    EXPECT_NE(log.find(test::recordField("filter", "Blocks")), std::string::npos) << log;
    EXPECT_NE(log.find(test::recordField("deleted", "<!-- ad -->") + "\r\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find(test::recordField("deleted", "<!-- begin ad -->") + "\r\n"),
              std::string::npos)
        << log;
    // The block given up is not recorded.
    std::size_t first = log.find("<!-- ad -->");
    EXPECT_EQ(log.find("<!-- ad -->", first + 1), std::string::npos) << log;

    test::loadSettings(filter, "name = Blocks\nenabled = true\ninclude = *\nid = ad\n");
    EXPECT_EQ(rewritePage(filter, context_, "<!-- ad --><p>x</p>"),
              "<!-- ad --><!-- Deleted ad -->");
    EXPECT_EQ(takeLog(), "");
    test::loadSettings(filter, "name = Blocks\nenabled = true\ninclude = */other/*\nid = ad\n");
    EXPECT_EQ(rewritePage(filter, context_, "<!-- ad --><p>x</p>"), test::kNoStage);
}

}  // namespace
}  // namespace zelk
