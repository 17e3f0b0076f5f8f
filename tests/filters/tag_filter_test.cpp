// The Tag Filter's action texts and settings, and its actions on pages: strip, delete,
// setattr and delattr, their records, and that what setattr writes stays inside its tag.

#include "filters/tag_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filter/block_cache.h"
#include "filter_test_helpers.h"
#include "html/html_tokenizer.h"
#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
#include "runtime/action_log.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

std::vector<std::string> actionTexts(const TagFilter& filter) {
    std::vector<std::string> texts;
    for (const auto& [name, action] : filter.actions())
        texts.push_back(TagFilter::actionText(name, action));
    return texts;
}

TEST(TagFilter, ActionTextsAreReadInLowerCaseByPrefixAndKeptInTagNameOrder) {
    struct Row {
        const char* text;
        std::vector<std::string> actions;
    };
    const Row rows[] = {
        {"img: strip", {"img: strip"}},
        {"IMG : Strip", {"img: strip"}},
        {"img strip", {}},
        {": strip", {}},
        {"img: frobnicate", {}},
        {"table: del", {"table: delete"}},
        {"a: setattr target _blank", {"a: setattr \"target\" \"_blank\""}},
        {"a: setattr \"title\" \"Hello World\"", {"a: setattr \"title\" \"hello world\""}},
        {"a: setattr title", {}},
        {"a: setattr \"title\" \"open", {}},
        {"img: strip \"open", {"img: strip"}},
        {"font: delattr color", {"font: delattr \"color\""}},
        {"font: DelAttribute 'COLOR'", {"font: delattr \"color\""}},
        {"font: delete-attribute color", {"font: delete"}},
        {"div: deleteall", {"div: delete"}},
        {"a: setattr 'title' 'say \"hi\"'", {"a: setattr \"title\" 'say \"hi\"'"}},
        // Names that a tag could not carry would end up in the page as markup.
        {"a: setattr \"on click\" x", {}},
        {"a: setattr \"x>\" y", {}},
        {"a: setattr 'x\"' y", {}},
        {"a: setattr \"\" y", {}},
        {"a: setattr 1x y", {}},
        {"a: setattr _data-x:y.z v", {"a: setattr \"_data-x:y.z\" \"v\""}},
        // Every kind of white space separates words, as it is trimmed off the ends.
        {"a: setattr\ftitle\vx\"'\f", {"a: setattr \"title\" x\"'"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        TagFilter filter;
        filter.addAction(row.text);
        EXPECT_EQ(actionTexts(filter), row.actions);
    }

    // Every text form reads back as the same action.
    for (const char* text : {"a: setattr 'title' 'say \"hi\"'", "a: setattr title \"it's\"",
                             "a: setattr title x\"'y", "b: delattr x", "i: delete", "u: strip"}) {
        SCOPED_TRACE(text);
        TagFilter filter;
        filter.addAction(text);
        ASSERT_EQ(actionTexts(filter).size(), 1u);
        TagFilter again;
        again.addAction(actionTexts(filter)[0]);
        EXPECT_EQ(actionTexts(again), actionTexts(filter));
    }

    TagFilter filter;
    filter.reset();
    EXPECT_TRUE(
        filter.readSetting("tag_list", "span: strip\r\n\r\n  b: strip  \rspan: setattr x y"));
    EXPECT_TRUE(filter.readSetting("tag", "a: strip"));
    EXPECT_EQ(actionTexts(filter), (std::vector<std::string>{"a: strip", "b: strip", "span: strip",
                                                             "span: setattr \"x\" \"y\""}));
    StringStream out;
    ASSERT_TRUE(filter.writeSettings(out));
    EXPECT_NE(out.text().find("tag = a: strip\r\ntag = b: strip\r\ntag = span: strip\r\n"
                              "tag = span: setattr \"x\" \"y\"\r\n"),
              std::string::npos)
        << out.text();
    EXPECT_NE(filter.writeEditorForm().find(
                  "a: strip\r\nb: strip\r\nspan: strip\r\nspan: setattr &quot;x&quot; "
                  "&quot;y&quot;\r\n"),
              std::string::npos)
        << filter.writeEditorForm();
    filter.reset();
    EXPECT_TRUE(filter.actions().empty());
}

std::string rewrite(const TagFilter& filter, const FilterContext& context,
                    const std::string& page) {
    return test::rewritePage(filter, context, page);
}

TEST(TagFilter, StripRemovesEveryTagOfItsNameAndKeepsWhatTheyEnclose) {
    test::FakeFilterContext context("http://example.com/page");
    TagFilter filter;
    filter.addAction("font: strip");
    filter.addAction("br: strip");
    EXPECT_EQ(rewrite(filter, context,
                      "<p><FONT color=red>big <b>and</b> red</font> text<br/>end</p>"
                      "<fontsize>kept</fontsize>"),
              "<p>big <b>and</b> red textend</p><fontsize>kept</fontsize>");

    // Without actions the stage is still made and passes every page unchanged.
    TagFilter empty;
    EXPECT_EQ(rewrite(empty, context, "<p><font>x</font></p>"), "<p><font>x</font></p>");

    // A URL outside the filter's list gets no stage.
    filter.urls().setIncludeLines("*/other/*");
    EXPECT_EQ(rewrite(filter, context, "<p>x</p>"), "no stage");
}

class TagActionsOnPages : public ::testing::Test {
protected:
    TagActionsOnPages() {
        EXPECT_TRUE(ActionLog::instance().open(dir_.path("crunch.log")));
        BlockCache::instance().clear();
    }
    ~TagActionsOnPages() override { ActionLog::instance().close(); }

    // A logging filter named Tags with these action texts.
    static TagFilter filterWith(const std::vector<std::string>& texts) {
        TagFilter filter;
        test::loadSettings(filter, "name = Tags\nenabled = true\nlogging = true\ninclude = *\n");
        for (const std::string& text : texts) filter.addAction(text);
        return filter;
    }
    std::string crunchLog() {
        ActionLog::instance().close();
        std::string text = dir_.read("crunch.log");
        dir_.write("crunch.log", "");
        EXPECT_TRUE(ActionLog::instance().open(dir_.path("crunch.log")));
        return text;
    }

    test::TempDirectory dir_;
    test::FakeFilterContext context_{"http://example.com/page"};
};

TEST_F(TagActionsOnPages, EachActionChangesThePageAsTheUserWroteIt) {
    struct Row {
        const char* name;
        std::vector<std::string> actions;
        const char* page;
        const char* rewritten;
    };
    const Row rows[] = {
        {"setattr adds the attribute or changes it in its place",
         {"a: setattr target _blank"},
         "<a href=x>1</a><A TARGET=_top href=y>2</A><a target=\"_blank\">3</a>",
         "<a href=x target=\"_blank\">1</a><A TARGET=\"_blank\" href=y>2</A>"
         "<a target=\"_blank\">3</a>"},
        {"setattr keeps the blank that quotes gave the value, in lower case",
         {"a: setattr \"title\" \"Hello World\""},
         "<a>x</a>",
         "<a title=\"hello world\">x</a>"},
        {"setattr also sets self-closing tags and leaves end tags alone",
         {"br: setattr class x"},
         "a<br/>b</br>",
         "a<br class=\"x\"/>b</br>"},
        // The blank after the name stays, as it was read.
        {"delattr removes the attribute and keeps the tag",
         {"font: delattr color"},
         "<font color=red size=2>x</font><FONT COLOR='blue'>y</font><font>z</font>",
         "<font size=2>x</font><FONT >y</font><font>z</font>"},
        {"delete removes the outer table up to the first table end tag",
         {"table: delete"},
         "<p>a</p><table><tr><td><table><tr><td>in</td></tr></table>rest</td></tr></table>"
         "<p>b</p>",
         "<p>a</p>rest</td></tr></table><p>b</p>"},
        {"delete drops a self-closing tag alone",
         {"iframe: delete"},
         "a<iframe src=\"x\"/>b<iframe>c</iframe>d",
         "abd"},
        {"delete leaves an end tag without its start tag",
         {"div: delete"},
         "a</div>b<div>c</div>d",
         "a</div>bd"},
        {"delete of an element that never ends drops the rest of the page",
         {"noscript: delete"},
         "a<noscript>b<!-- c -->d",
         "a"},
        {"two deletes share one depth",
         {"div: delete", "span: delete"},
         "a<div>b<span>c</div>d</span>e<span>f</span>g",
         "aeg"},
        {"strip and delete of different tags work together",
         {"b: strip", "div: delete"},
         "<b>a</b><div><b>b</b></div><b>c</b>",
         "ac"},
        {"an action of one name leaves tags of another alone",
         {"a: delattr href"},
         "<abbr href=x>y</abbr><a href=x>y</a>",
         "<abbr href=x>y</abbr><a >y</a>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rewrite(filterWith(row.actions), context_, row.page), row.rewritten);
    }
}

TEST_F(TagActionsOnPages, EveryChangeIsRecordedAlsoWhenAnotherActionDropsTheTag) {
    // The strip comes first and drops the tag; the setattr after it is still applied and
    // recorded.
    EXPECT_EQ(rewrite(filterWith({"span: strip", "span: setattr class c"}), context_,
                      "<span id=1>x</span>"),
              "x");
    std::string log = crunchLog();
    std::size_t deleted = log.find(test::recordField("deleted", "<span id=1>"));
    std::size_t changed = log.find(test::recordField("changed", "<span id=1>") +
                                   test::recordField("to", "<span id=1 class=\"c\">"));
    EXPECT_NE(deleted, std::string::npos) << log;
    EXPECT_NE(changed, std::string::npos) << log;
    EXPECT_LT(deleted, changed) << log;
    EXPECT_NE(log.find(test::recordField("deleted", "</span>")), std::string::npos) << log;
    EXPECT_NE(log.find(test::recordField("filter", "Tags")), std::string::npos) << log;
    EXPECT_NE(log.find(test::recordField("resource", "http://example.com/page")), std::string::npos)
        << log;

    // A tag that already carries the value is no change.
    EXPECT_EQ(rewrite(filterWith({"a: setattr target _blank"}), context_,
                      "<a target=\"_blank\">x</a><a>y</a>"),
              "<a target=\"_blank\">x</a><a target=\"_blank\">y</a>");
    log = crunchLog();
    EXPECT_EQ(log.find(test::recordField("changed", "<a target=\"_blank\">")), std::string::npos)
        << log;
    EXPECT_NE(log.find(test::recordField("changed", "<a>") +
                       test::recordField("to", "<a target=\"_blank\">")),
              std::string::npos)
        << log;

    // delete: its start, a self-closing tag and its end.
    EXPECT_EQ(rewrite(filterWith({"table: delete"}), context_, "<table>x</table><table/>"), "");
    log = crunchLog();
    for (const std::string& field :
         {test::recordField("deleting", "<table>"), test::recordField("delete end", "</table>"),
          test::recordField("deleted", "<table/>")}) {
        EXPECT_NE(log.find(field), std::string::npos) << field << log;
    }
}

// The attributes of the first tag of a page as the tokenizer reads them back.
std::vector<std::pair<std::string, std::string>> attributesOfFirstTag(const std::string& page) {
    StringStream in(page);
    HtmlTokenizer tokenizer(in);
    HtmlTokenPtr token;
    while (tokenizer.nextToken(token)) {
        if (token->kind() != HtmlToken::kTag) continue;
        const auto& tag = static_cast<const HtmlTag&>(*token);
        std::vector<std::pair<std::string, std::string>> attributes;
        for (int i = 0; i < tag.attributeCount(); ++i)
            attributes.emplace_back(tag.attributeAt(i).name(), tag.attributeAt(i).value());
        return attributes;
    }
    return {};
}

// Character references as a browser reads them in the value.
std::string unescaped(std::string text) {
    for (std::size_t at; (at = text.find("&quot;")) != std::string::npos;)
        text.replace(at, 6, "\"");
    return text;
}

TEST_F(TagActionsOnPages, ASetValueStaysOneValueWhateverItOrThePageHolds) {
    struct Row {
        const char* action;
        const char* value;  // as it is to read back
    };
    const Row rows[] = {
        {"a: setattr title 'x\" onclick=\"alert(1)'", "x\" onclick=\"alert(1)"},
        {"a: setattr title \"x' onclick='alert(1)\"", "x' onclick='alert(1)"},
        {"a: setattr title x\"'><script>alert(1)</script>", "x\"'><script>alert(1)</script>"},
        {"a: setattr title \"a > b / c\"", "a > b / c"},
        {"a: setattr title \"\"", ""},
        {"a: setattr title x/", "x/"},
    };
    // The page's own attributes hold quotes of both kinds too.
    const std::string page = "<a href='say \"hi\"' id=\"it's\">link</a><b>after</b>";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.action);
        std::string out = rewrite(filterWith({row.action}), context_, page);
        auto attributes = attributesOfFirstTag(out);
        ASSERT_EQ(attributes.size(), 3u) << out;
        EXPECT_EQ(attributes[0], (std::pair<std::string, std::string>("href", "say \"hi\"")));
        EXPECT_EQ(attributes[1], (std::pair<std::string, std::string>("id", "it's")));
        EXPECT_EQ(attributes[2].first, "title");
        EXPECT_EQ(unescaped(attributes[2].second), row.value) << out;
        EXPECT_NE(out.find(">link</a><b>after</b>"), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace zelk
