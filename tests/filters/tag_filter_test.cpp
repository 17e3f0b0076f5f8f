// The Tag Filter's action texts and settings, and its strip action on pages.

#include "filters/tag_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"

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
        {"font: delattr color", {"font: delattr \"color\""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        TagFilter filter;
        filter.addAction(row.text);
        EXPECT_EQ(actionTexts(filter), row.actions);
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
    std::unique_ptr<HtmlStage> stage = filter.createHtmlStage(context);
    if (!stage) return "no stage";
    auto pipeline = std::make_unique<HtmlPipeline>(context);
    pipeline->append(std::move(stage));
    StringStream body(page);
    RewrittenPage rewritten(std::move(pipeline), body);
    std::string text;
    EXPECT_TRUE(readAll(rewritten, text));
    return text;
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

}  // namespace
}  // namespace zelk
