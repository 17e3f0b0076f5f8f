// The Popup Filter's settings, the script it inserts and where, and the handlers it
// rewrites.

#include "filters/popup_filter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "filter_test_helpers.h"
#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
#include "runtime/action_log.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

// The script as the page gets it, built from its format independently of the filter.
std::string expectedScript(const std::string& name, bool fix) {
    static const char kFormat[] =
        "\r\n<!-- %.50s -->\r\n<script language=\"JavaScript\">\r\n<!--\r\nfunction dummy(a,b,c) "
        "{ return true; }\nwindow.onerror = dummy;\r\n//\r\nvar wo_enable=false;\r\nfunction "
        "wo_on() { wo_enable=true }\r\nfunction wo_off(x) { wo_enable=false; return x "
        "}\r\n//\r\nfunction open_with_features(url,name,parm) {\r\n  if (parm>'') "
        "parm+=',resizable=1,toolbar=1,menubar=1,scrollbars=1,location=1,status=1';\r\n  "
        "return window.open_original(url,name,parm);\r\n}\r\nfunction "
        "open_no_popups(url,name,parm) {\r\n  var w = "
        "(wo_enable||(name=='_self')||(name=='_top')||(name=='_parent')) ? "
        "window.do_open(url,name,parm) : new String('X');\r\n  wo_enable=false;\r\n  return "
        "w;\r\n}\r\nwindow.open_original=window.open;\r\nwindow.open=open_no_popups;\r\nwindow."
        "do_open=open_%s;\r\n//\r\nfunction modeless_with_features(url,arg,parm) {\r\n  if "
        "(parm>'') parm+=',resizable:1,scroll:1,status:1';\r\n  return "
        "window.modeless_original(url,arg,parm);\r\n}\r\nfunction "
        "modeless_no_popups(url,arg,parm) {\r\n  var w = wo_enable ? "
        "window.do_modeless(url,arg,parm) : new String('X');\r\n  wo_enable=false;\r\n  return "
        "w;\r\n}\r\nwindow.modeless_original=window.showModelessDialog;\r\nwindow."
        "showModelessDialog=modeless_no_popups;\r\nwindow.do_modeless=modeless_%s;\r\n//"
        "\r\nwindow.attachEvent=dummy;\r\n//-->\r\n</script>\r\n\r\n";
    const char* variant = fix ? "with_features" : "original";
    std::vector<char> text(sizeof kFormat + name.size() + 64);
    std::snprintf(text.data(), text.size(), kFormat, name.c_str(), variant, variant);
    return text.data();
}

TEST(PopupFilter, SettingsDefaultsAndEditorForm) {
    PopupFilter filter;
    EXPECT_TRUE(filter.fixesWindows());
    EXPECT_NE(test::settingsText(filter).find("\r\nfix_popups = true\r\n"), std::string::npos);
    filter.reset();
    EXPECT_FALSE(filter.fixesWindows());
    std::string text = test::settingsText(filter);
    // After the common keys.
    EXPECT_GT(text.find("fix_popups = false\r\n"), text.find("logging = false"));

    struct Row {
        const char* value;
        bool fix;
    };
    for (const Row& row : {Row{"true", true}, Row{"YES", true}, Row{"1", true}, Row{"no", false},
                           Row{"", false}, Row{"maybe", false}}) {
        SCOPED_TRACE(row.value);
        PopupFilter read;
        test::loadSettings(read, std::string("name = P\r\nfix_popups = ") + row.value);
        EXPECT_EQ(read.fixesWindows(), row.fix);
        EXPECT_EQ(read.name(), "P");
    }
    EXPECT_FALSE(filter.readSetting("fix_popup", "true"));

    filter.readSetting("fix_popups", "true");
    std::string form = filter.writeEditorForm();
    const std::string box =
        "<input name=\"fix_popups\" type=\"checkbox\" value=\"true\" checked> Fix window "
        "attributes (resizable, menu, navbar, scrollbars)<br>\r\n";
    ASSERT_GE(form.size(), box.size());
    EXPECT_EQ(form.substr(form.size() - box.size()), box) << form;
    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_TRUE(static_cast<PopupFilter&>(*copy).fixesWindows());
}

TEST(PopupFilter, InsertedScriptIsTheFormatWithTheNameAndTheVariant) {
    EXPECT_EQ(PopupFilter::insertedScript("Popups", true), expectedScript("Popups", true));
    EXPECT_EQ(PopupFilter::insertedScript("Popups", false), expectedScript("Popups", false));
    const std::string longName(80, 'n');
    EXPECT_EQ(PopupFilter::insertedScript(longName, false), expectedScript(longName, false));
    // A name cannot end the comment and put markup of its own into every page.
    std::string script = PopupFilter::insertedScript("x --><img src=y onerror=alert(1)>", true);
    EXPECT_EQ(script.find("<img"), std::string::npos) << script;
    EXPECT_EQ(script.find("-->"), script.find("-->\r\n<script language")) << script;
}

TEST(PopupFilter, HandlersAreWrappedAndWindowOpenGoesUnguarded) {
    struct Row {
        std::string code;
        std::string rewritten;  // empty: unchanged
    };
    const Row rows[] = {
        {"f(1)", "(wo_on(),wo_off(f(1)))"},
        // Nested parentheses are counted: only the call's own closing one is tripled.
        {"go(a(b))", "(wo_on(),wo_off(go(a(b))))"},
        {"javascript:window.open('x.html')", "javascript:window.do_open('x.html')"},
        {"open('x.html','w')", "window.do_open('x.html','w')"},
        {"window.showModelessDialog('d.html')", "window.do_modeless('d.html')"},
        {"a(); b('x')", "(wo_on(),wo_off(a())); (wo_on(),wo_off(b('x')))"},
        {"return check(this.form)", "return (wo_on(),wo_off(check(this.form)))"},
        // Parentheses inside strings do not count.
        {"show(')', '(')", "(wo_on(),wo_off(show(')', '(')))"},
        {"if (ok) go()", "if (ok) (wo_on(),wo_off(go()))"},
        // A member after "." is no name of its own.
        {"x().y()", "(wo_on(),wo_off(x())).y()"},
        {"x() .open('a')", "(wo_on(),wo_off(x())) .open('a')"},
        {"return false", ""},
        {"x = 1", ""},
        {"", ""},
        // A call that the code leaves open is not wrapped.
        {"f(1", ""},
        {"f('1)", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        std::string rewritten = "untouched";
        bool changed = PopupFilter::rewriteHandler(row.code, rewritten);
        EXPECT_EQ(changed, !row.rewritten.empty());
        EXPECT_EQ(rewritten, row.rewritten.empty() ? "untouched" : row.rewritten);
    }
}

class PopupPages : public ::testing::Test {
protected:
    std::string rewrite(const std::vector<const PopupFilter*>& filters, const std::string& page) {
        auto pipeline = std::make_unique<HtmlPipeline>(context_);
        for (const PopupFilter* filter : filters) {
            std::unique_ptr<HtmlStage> stage = filter->createHtmlStage(context_);
            if (!stage) return "no stage";
            pipeline->append(std::move(stage));
        }
        return test::readRewritten(std::move(pipeline), page);
    }
    std::string rewrite(const PopupFilter& filter, const std::string& page) {
        return rewrite(std::vector<const PopupFilter*>{&filter}, page);
    }

    test::FakeFilterContext context_{"http://example.com/page.html"};
};

TEST_F(PopupPages, TheScriptGoesBeforeTheFirstBodyOrScriptTagOnlyOnce) {
    PopupFilter filter;
    filter.readSetting("name", "Popups");
    const std::string script = expectedScript("Popups", true);
    struct Row {
        const char* name;
        std::string page;
        std::string result;
    };
    const Row rows[] = {
        {"script in the head", "<html><head><script>x()</script></head><body>t</body></html>",
         "<html><head>" + script + "<script>x()</script></head><body>t</body></html>"},
        {"body first", "<html><!-- c --><p>a</p><BODY onload=\"f()\">t<script></script>",
         "<html><!-- c --><p>a</p>" + script + "<BODY onload=\"f()\">t<script></script>"},
        {"self-closing body", "<body/>", script + "<body/>"},
        {"end tags do not count", "</script></body><p>x</p>", "</script></body><p>x</p>"},
        // Without body and script tags no script goes in, and handlers are still rewritten.
        {"neither", "<div onclick=\"f()\">x</div>",
         "<div onclick=\"(wo_on(),wo_off(f()))\" alt=\"f()\">x</div>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rewrite(filter, row.page), row.result);
    }

    filter.urls().setIncludeLines("*/other/*");
    EXPECT_EQ(rewrite(filter, "<body>"), "no stage");
}

TEST_F(PopupPages, HandlersOfClickableElementsAreRewritten) {
    PopupFilter filter;
    filter.readSetting("name", "P");
    const std::string script = expectedScript("P", true);
    struct Row {
        const char* name;
        std::string tag;
        std::string result;
    };
    const Row rows[] = {
        {"javascript link", "<a href=\"javascript:window.open('x.html')\">",
         "<a href=\"javascript:window.do_open('x.html')\" "
         "alt=\"javascript:window.open('x.html')\">"},
        {"javascript link and onclick", "<a href=\"JavaScript:go()\" onclick=\"f(2)\">",
         "<a href=\"JavaScript:(wo_on(),wo_off(go()))\" onclick=\"(wo_on(),wo_off(f(2)))\" "
         "alt=\"JavaScript:go()\">"},
        {"link to #", "<a href=\"#\" onclick=\"pop('a.html')\">",
         "<a href=\"#\" onclick=\"(wo_on(),wo_off(pop('a.html')))\" alt=\"pop('a.html')\">"},
        {"link to # keeps its alt", "<a href=\"#\" alt=\"mine\" onclick=\"pop()\">",
         "<a href=\"#\" alt=\"mine\" onclick=\"(wo_on(),wo_off(pop()))\">"},
        {"plain link with onclick", "<a href=\"x.html\" onclick='f()'>",
         "<a href=\"x.html\" onclick=\"(wo_on(),wo_off(f()))\" alt=\"f()\">"},
        {"plain link", "<a href=\"x.html\">", "<a href=\"x.html\">"},
        {"button", "<input type=button onclick=\"f()\">",
         "<input type=button onclick=\"(wo_on(),wo_off(f()))\" alt=\"f()\">"},
        {"submit", "<input type=\"submit\" onclick=\"f()\">",
         "<input type=\"submit\" onclick=\"(wo_on(),wo_off(f()))\" alt=\"f()\">"},
        {"text input", "<input type=text onclick=\"f()\">", "<input type=text onclick=\"f()\">"},
        {"type compared exactly", "<input type=BUTTON onclick=\"f()\">",
         "<input type=BUTTON onclick=\"f()\">"},
        {"image", "<img src=a.gif onclick=\"f()\">",
         "<img src=a.gif onclick=\"(wo_on(),wo_off(f()))\" alt=\"f()\">"},
        {"image with alt", "<img alt=\"pic\" onclick=\"f()\">",
         "<img alt=\"pic\" onclick=\"(wo_on(),wo_off(f()))\">"},
        {"table cell", "<TD onClick=\"f()\">",
         "<TD onClick=\"(wo_on(),wo_off(f()))\" alt=\"f()\">"},
        {"form", "<form onsubmit=\"return check()\" onclick=\"f()\">",
         "<form onsubmit=\"return (wo_on(),wo_off(check()))\" onclick=\"f()\" alt=\"return "
         "check()\">"},
        {"select", "<select onchange=\"go(this)\">",
         "<select onchange=\"(wo_on(),wo_off(go(this)))\" alt=\"go(this)\">"},
        {"span", "<span onclick=\"f()\">", "<span onclick=\"f()\">"},
        {"body after the script", "<body onunload=\"bye()\" onload=\"hi()\">",
         "<body onload=\"hi()\">"},
        // A handler value that the rewriting cannot leave through its quotes.
        {"quotes in the handler", "<div onclick='say(\"a\")'>",
         "<div onclick='(wo_on(),wo_off(say(\"a\")))' alt='say(\"a\")'>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rewrite(filter, "<script></script>" + row.tag),
                  script + "<script></script>" + row.result);
    }
}

TEST_F(PopupPages, APageThatCarriesTheScriptAlreadyPassesUnchanged) {
    PopupFilter first;
    first.readSetting("name", "Vavov Orazez");
    PopupFilter second;
    second.readSetting("name", "Second");
    const std::string page = "<html><body><a href=\"#\" onclick=\"f()\">x</a></body></html>";
    std::string once = rewrite(first, page);
    EXPECT_EQ(rewrite({&first, &second}, page), once);

    // Another name is no marker: the second stage inserts its own script too.
    PopupFilter other;
    other.readSetting("name", "Other");
    std::string twice = rewrite({&other, &second}, page);
    EXPECT_NE(twice.find("<!-- Other -->"), std::string::npos);
    EXPECT_NE(twice.find("<!-- Second -->"), std::string::npos);

    // A script of that name that says it leaves the features alone is replaced by this
    // filter's, when it fixes them.
    PopupFilter fixing;
    fixing.readSetting("name", "Fixing");
    fixing.readSetting("fix_popups", "true");
    PopupFilter plain;
    plain.readSetting("name", "Plain");
    plain.readSetting("fix_popups", "false");
    for (const PopupFilter* filter : {&fixing, &plain}) {
        SCOPED_TRACE(filter->name());
        auto stages = std::make_unique<HtmlPipeline>(context_);
        stages->append(filter->createHtmlStage(context_));
        // A source that gives the marker text as one text token.
        class Source : public TokenSource {
        public:
            bool nextToken(HtmlTokenPtr& token) override {
                if (given_++ > 0) return false;
                token = std::make_unique<HtmlText>(
                    "\r\n<!-- Vavov Orazez -->\r\n<script>var wo_fix=false;</script>");
                return true;
            }

        private:
            int given_ = 0;
        } source;
        stages->setSource(&source);
        HtmlTokenPtr token;
        ASSERT_TRUE(stages->nextToken(token));
        EXPECT_EQ(token->toText(), filter == &fixing ? expectedScript("Fixing", true)
                                                     : "\r\n<!-- Vavov Orazez -->\r\n<script>var "
                                                       "wo_fix=false;</script>");
        EXPECT_FALSE(stages->nextToken(token));
    }
}

TEST_F(PopupPages, InsertionAndChangesAreRecorded) {
    test::TempDirectory directory;
    ASSERT_TRUE(ActionLog::instance().open(directory.path("crunch.log")));
    PopupFilter filter;
    filter.readSetting("name", "P");
    rewrite(filter, "<body><a href=\"#\" onclick=\"f()\">");
    ActionLog::instance().close();
    const std::string log = directory.read("crunch.log");
    EXPECT_NE(log.find(test::recordField("comment", "Inserted popup fixing code")),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(test::recordField("changed", "<a href=\"#\" onclick=\"f()\">") +
                       test::recordField("to",
                                         "<a href=\"#\" onclick=\"(wo_on(),wo_off(f()))\" "
                                         "alt=\"f()\">")),
              std::string::npos)
        << log;
}

}  // namespace
}  // namespace zelk
