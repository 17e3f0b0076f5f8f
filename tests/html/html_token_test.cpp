#include "html/html_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "html/html_tokenizer.h"
#include "runtime/string_stream.h"

namespace zelk {
namespace {

std::unique_ptr<HtmlTag> readTag(const std::string& html) {
    StringStream body(html);
    HtmlTokenizer tokenizer(body);
    HtmlTokenPtr token;
    if (!tokenizer.nextToken(token) || token->kind() != HtmlToken::kTag) return nullptr;
    return std::unique_ptr<HtmlTag>(static_cast<HtmlTag*>(token.release()));
}

TEST(HtmlTag, IndexBucketCountsTheLengthAndTheFirstFourBytes) {
    struct Row {
        const char* name;
        int bucket;
    };
    // Worked by hand: "href" is h = 4, 7h + 'f' = 130, 7h + 'e' = 1011, 7h + 'r' = 7191,
    // then (7h + 'h') mod 23 = 50441 mod 23 = 2.
    for (const Row& row : std::vector<Row>{{"a", 12}, {"href", 2}, {"hreflang", 15}, {"", 0}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(HtmlTag::bucketOf(row.name), row.bucket);
    }
    EXPECT_EQ(HtmlTag::bucketOf("onclick"), HtmlTag::bucketOf("onclock"));
    EXPECT_NE(HtmlTag::bucketOf("onclick"), HtmlTag::bucketOf("onclic"));
    // Bytes above 127 count as unsigned.
    EXPECT_EQ(HtmlTag::bucketOf("\xff"), static_cast<int>((7u * 1u + 255u) % 23u));
}

TEST(HtmlTag, FindsAttributesThroughTheIndexWhateverTheirLetterCase) {
    auto tag = readTag("<a onclick=1 ONCLOCK=2 href=3 title>");
    ASSERT_TRUE(tag);
    int bucket = HtmlTag::bucketOf("onclick");
    std::vector<std::string> names = tag->bucketNames(bucket);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"onclick", "onclock"}));
    EXPECT_EQ(tag->attribute("OnClick"), "1");
    EXPECT_EQ(tag->attribute("onclock"), "2");
    EXPECT_TRUE(tag->hasAttribute("TITLE"));
    EXPECT_EQ(tag->attribute("title"), HtmlTag::kNoValue);
    EXPECT_FALSE(tag->hasAttribute("onclic"));
    EXPECT_EQ(tag->attribute("missing"), "");

    tag->removeAttribute("ONCLICK");
    EXPECT_FALSE(tag->hasAttribute("onclick"));
    EXPECT_EQ(tag->attribute("onclock"), "2");
    EXPECT_EQ(tag->bucketNames(bucket), (std::vector<std::string>{"onclock"}));
    EXPECT_EQ(tag->toText(), "<a ONCLOCK=2 href=3 title>");
    tag->removeAttribute("nothing");
    EXPECT_EQ(tag->attributeCount(), 3);
}

TEST(HtmlTag, SetAttributeKeepsThePlaceOrAppends) {
    auto tag = readTag("<img src=a.gif\talt='x'  border=0>");
    ASSERT_TRUE(tag);
    tag->setAttribute("ALT", "y", '"');
    tag->setAttribute("width", "10");
    EXPECT_EQ(tag->toText(), "<img src=a.gif\talt=\"y\"  border=0 width=10>");
    EXPECT_EQ(tag->attributeAt(1).writtenName(), "alt");  // the name stays as read

    HtmlTag bare("P", HtmlTag::kStartTag);
    EXPECT_EQ(bare.name(), "p");
    EXPECT_EQ(bare.toText(), "<P>");
    bare.setAttribute("class", "x");
    bare.setAttribute("hidden", HtmlTag::kNoValue);
    bare.setAttribute("id", "y");
    EXPECT_EQ(bare.toText(), "<P class=x hidden id=y>");
}

TEST(HtmlTag, FootprintFollowsEveryChangeAfterItWasCounted) {
    // The footprint is counted once and kept; each change must count again, or a stage
    // would hold more than its limit.
    auto tag = readTag("<div class=a>");
    ASSERT_TRUE(tag);
    const std::string big(5000, 'x');
    struct Row {
        const char* change;
        void (*apply)(HtmlTag&, const std::string&);
    };
    const Row rows[] = {
        {"setAttribute on an existing one",
         [](HtmlTag& t, const std::string& v) { t.setAttribute("class", v); }},
        {"setAttribute appending", [](HtmlTag& t, const std::string& v) { t.setAttribute(v, ""); }},
        {"setName", [](HtmlTag& t, const std::string& v) { t.setName(v); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.change);
        std::size_t before = tag->footprint();
        EXPECT_EQ(tag->footprint(), before);
        row.apply(*tag, big);
        EXPECT_GT(tag->footprint(), before + big.size() / 2);
        EXPECT_EQ(tag->footprint(), tag->fullFootprint());
    }
    // An attribute removed is kept for reuse: its memory still counts.
    std::size_t before = tag->footprint();
    tag->removeAttribute("class");
    EXPECT_EQ(tag->footprint(), before);
    EXPECT_EQ(tag->footprint(), tag->fullFootprint());
}

TEST(HtmlTag, AReusedTagCountsTheMemoryOfEveryAttributeItKeeps) {
    // Tags come back to the tokenizer and serve later ones with fewer, more or repeated
    // attributes; the memory of those kept for reuse counts without their being visited.
    const std::string big(3000, 'v');
    StringStream body("<a href=" + big + " title=\"" + big + "\" id=x class=y>" +
                      "<b>text<i lang=de>" + "<p id=1 id=" + big + big + " x=1 y=2 z=3 w=4>" +
                      "<td>" + "</td >" + "<img src=a alt=" + big + ">");
    HtmlTokenizer tokenizer(body);
    HtmlTokenPtr token;
    int tags = 0;
    while (tokenizer.nextToken(token)) {
        if (token->kind() == HtmlToken::kTag) {
            auto& tag = static_cast<HtmlTag&>(*token);
            SCOPED_TRACE(tag.name());
            ++tags;
            EXPECT_EQ(tag.footprint(), tag.fullFootprint());
            if (tag.name() == "i") {
                tag.setAttribute("class", big);
                tag.removeAttribute("lang");
                EXPECT_EQ(tag.footprint(), tag.fullFootprint());
            }
        }
        // One at a time, so that every tag reuses the one before.
        tokenizer.recycle(std::move(token));
    }
    EXPECT_EQ(tags, 7);
}

TEST(HtmlTag, QuotesValuesSoThatTheyReadBackTheSame) {
    struct Row {
        const char* name;
        std::string value;
        char quote;
        std::string written;
    };
    const std::vector<Row> rows = {
        {"unquoted", "a/b", 0, "a/b"},
        {"unquoted with a space", "a b", 0, "\"a b\""},
        {"unquoted with a tab", "a\tb", 0, "\"a\tb\""},
        {"unquoted with a greater-than sign", "a>b", 0, "\"a>b\""},
        {"unquoted with a quote and a space", "it's so", 0, "\"it's so\""},
        {"unquoted with both quotes and a space", "\"a' b", 0, "\"&quot;a' b\""},
        {"double quotes", "x", '"', "\"x\""},
        {"double quote inside", "say \"hi\"", '"', "'say \"hi\"'"},
        {"apostrophe inside", "it's", '\'', "\"it's\""},
        {"both inside", "it's \"x\"", '"', "\"it's &quot;x&quot;\""},
        {"empty", "", 0, ""},
        {"empty quoted", "", '\'', "''"},
        {"ending in a slash before the end", "/path/", 0, "\"/path/\""},
        {"beginning with a quote", "'x", 0, "\"'x\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HtmlTag tag("a", HtmlTag::kStartTag);
        tag.setAttribute("v", row.value, row.quote);
        EXPECT_EQ(tag.toText(), "<a v=" + row.written + ">");
    }
    // Before another attribute, "v=" would take it for its value.
    HtmlTag tag("a", HtmlTag::kStartTag);
    tag.setAttribute("v", "");
    tag.setAttribute("w", "1");
    EXPECT_EQ(tag.toText(), "<a v=\"\" w=1>");
}

TEST(HtmlTag, WritesClosingKindsAndWhitespaceAsRead) {
    for (const char* html : {"<br/>", "<br />", "</p>", "</P >", "<input type=checkbox checked>",
                             "<a\r\nhref=x\r\n>", "<img alt=/>", "<a href=\"x\"/>"}) {
        SCOPED_TRACE(html);
        auto tag = readTag(html);
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->toText(), html);
    }
    auto br = readTag("<br/>");
    EXPECT_EQ(br->closing(), HtmlTag::kSelfClosing);
    EXPECT_TRUE(br->isStartTag());
    auto p = readTag("</p>");
    EXPECT_TRUE(p->isEndTag());
    HtmlTag made("BR", HtmlTag::kSelfClosing);
    EXPECT_EQ(made.toText(), "<BR/>");
}

TEST(HtmlTag, NormalisesWhitespaceAroundEqualsJunkAndRepeatedAttributes) {
    struct Row {
        const char* read;
        const char* written;
    };
    for (const Row& row : std::vector<Row>{
             {"<a href = x >", "<a href=x >"},
             {"<a x=\"1\"y=2>", "<a x=\"1\" y=2>"},
             {"<a \"x\" ,y>", "<a x y>"},
             {"<a x=1 X=2 x=3>", "<a x=3 >"},
             {"<a / x=1>", "<a x=1>"},
             {"</a/>", "</a>"},
             {"<img src=a alt=x alt=/>", "<img src=a alt=\"\" />"},
             {"</p x=//>", "</p x=\"/\">"},
         }) {
        SCOPED_TRACE(row.read);
        auto tag = readTag(row.read);
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->toText(), row.written);
    }
}

TEST(HtmlTag, AValueThatIsTheNoValueMarkerKeepsItsEquals) {
    auto tag = readTag("<a x=\x01 y=\"\x01\">");
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->toText(), "<a x=\"\x01\" y=\"\x01\">");
}

TEST(HtmlComment, WritesItsMarkersAndLeavesOutAMissingEnd) {
    EXPECT_EQ(HtmlComment(" a ").toText(), "<!-- a -->");
    EXPECT_EQ(HtmlComment(" a ", false).toText(), "<!-- a ");
    EXPECT_EQ(HtmlText("x < y").toText(), "x < y");
}

}  // namespace
}  // namespace zelk
