// The Script Filter's settings, the elements it removes, the links it recovers from
// scripts and the handlers it keeps, and that nothing it writes lets a page's text out of
// an attribute or a string.

#include "filters/script_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filter_test_helpers.h"
#include "html/html_token.h"
#include "html/html_tokenizer.h"
#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
#include "runtime/action_log.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

TEST(ScriptFilter, SettingsDefaultsAndEditorForm) {
    ScriptFilter filter;
    EXPECT_TRUE(filter.removesScripts() && filter.removesApplets() && filter.removesObjects());
    filter.reset();
    EXPECT_FALSE(filter.removesScripts() || filter.removesApplets() || filter.removesObjects());
    std::string text = test::settingsText(filter);
    EXPECT_NE(text.find("logging = false\r\n"), std::string::npos);
    EXPECT_GT(text.find("eat_scripts = false\r\neat_applets = false\r\neat_objects = false\r\n"),
              text.find("logging = false"))
        << text;

    struct Row {
        const char* record;
        bool scripts, applets, objects;
    };
    const Row rows[] = {
        {"eat_scripts = true\neat_applets = yes\neat_objects = 1", true, true, true},
        {"eat_script = true", true, false, false},
        {"eat_applet = true\neat_object = TRUE", false, true, true},
        {"eat_scripts = true\neat_scripts = no", false, false, false},
        {"eat_scripts = perhaps\neat_objects =", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.record);
        ScriptFilter read;
        test::loadSettings(read, row.record);
        EXPECT_EQ(read.removesScripts(), row.scripts);
        EXPECT_EQ(read.removesApplets(), row.applets);
        EXPECT_EQ(read.removesObjects(), row.objects);
        std::unique_ptr<Filter> copy = read.clone();
        EXPECT_EQ(test::settingsText(*copy), test::settingsText(read));
    }
    EXPECT_FALSE(filter.readSetting("eat_scriptss", "true"));

    filter.readSetting("eat_applets", "true");
    const std::string own =
        "<input name=\"eat_scripts\" type=\"checkbox\" value=\"true\"> Delete &lt;script&gt; "
        "elements and events<br>\r\n"
        "<input name=\"eat_applets\" type=\"checkbox\" value=\"true\" checked> Delete "
        "&lt;applet&gt; elements<br>\r\n"
        "<input name=\"eat_objects\" type=\"checkbox\" value=\"true\"> Delete &lt;object&gt; "
        "elements<br>\r\n";
    std::string form = filter.writeEditorForm();
    ASSERT_GE(form.size(), own.size());
    EXPECT_EQ(form.substr(form.size() - own.size()), own) << form;
}

TEST(ScriptFilter, LinksAreFoundInStringsThatLookLikeAddressesOrAreOpened) {
    struct Row {
        std::string code;
        bool found;
        std::string function, url, target;
    };
    const Row rows[] = {
        {"javascript:window.open('page.html','help')", true, "window.open", "page.html", "help"},
        {"open('x','w')", true, "open", "x", "w"},
        {"window.open('a.gif')", true, "window.open", "a.gif", ""},
        {"popUp('photo.html')", true, "popUp", "photo.html", ""},
        {"go('next.html')", true, "go", "next.html", ""},
        {"location='http://example.com/'", true, "", "http://example.com/", ""},
        {"x('HTTPS://a.b')", true, "x", "HTTPS://a.b", ""},
        {"f('a.php?id=3')", true, "f", "a.php?id=3", ""},
        {"f('run.pl?x')", true, "f", "run.pl?x", ""},
        {"f('a.asp')", true, "f", "a.asp", ""},
        {"f('index.htm')", true, "f", "index.htm", ""},
        // A later address replaces an earlier one.
        {"f('a.html'); g('b.html')", true, "g", "b.html", ""},
        {"f('a.html', 'b.html')", true, "f", "b.html", ""},
        {"f('a.jpg')", false, "f", "", ""},
        {"f('my page.html')", false, "f", "", ""},
        {"f('.pl')", false, "f", "", ""},
        {"f(page.html)", false, "", "", ""},
        {"doMagic()", false, "", "", ""},
        // Following these would run script again.
        {"go('javascript:evil()//.html')", false, "go", "", ""},
        {"go(' javascript:evil()//.html')", false, "go", "", ""},
        {"window.open('javascript:evil()')", false, "", "", ""},
        {"window.open('java&#115;cript:evil()')", false, "", "", ""},
        {"window.open('vbscript&colon;x')", false, "", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        ScriptLink link;
        EXPECT_EQ(findScriptLink(row.code, link), row.found);
        EXPECT_EQ(link.function, row.function);
        EXPECT_EQ(link.url, row.url);
        EXPECT_EQ(link.target, row.target);
    }
}

TEST(ScriptFilter, HarmlessHandlersAreSingleCallsOfTheKnownFunctions) {
    struct Row {
        const char* code;
        bool harmless;
    };
    const Row rows[] = {
        {"javascript:history.back()", true},
        {"history.back()", true},
        {"window.history.back();", true},
        {"history.go(-1)", true},
        {"history.go(-1, 2)", false},
        {"alert('Hello, world')", true},
        {"alert('a', 'b')", false},
        {"alert()", true},
        {"print()", true},
        {"print(1)", false},
        {"window.print();return false;", true},
        {"void close()", true},
        {"self.focus(); return true", true},
        {"addbookmark()", true},
        {"close();return x y z", false},
        {"close();x()", false},
        {"close() + 1", false},
        {"myalert('x')", false},
        {"Alert('x')", false},
        {"alert ('x')", true},
        {"alert('x'", false},
        {"doMagic()", false},
        {"", false},
        // An argument that calls or assigns runs code of its own.
        {"alert(evil())", false},
        {"alert(location='http://x.example/')", false},
        {"alert(a.b)", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(isHarmlessScript(row.code), row.harmless);
    }
}

TEST(ScriptFilter, ScriptUrlsAreKnownInDisguiseToo) {
    struct Row {
        const char* url;
        bool script;
    };
    const Row rows[] = {
        {"javascript:x()", true},
        {"JavaScript:x()", true},
        {" \t\x01javascript:x()", true},
        {"java\tscript:x()", true},
        {"java\nscript:x()", true},
        {"vbscript:x", true},
        {"livescript:x", true},
        {"&#106;avascript:x", true},
        {"&#x6A;avascript:x", true},
        {"javascript&colon;x", true},
        {"javascript&#58x", true},
        {"jav&Tab;ascript:x", true},
        {"http://example.com/a:b", false},
        {"page.html", false},
        {"a.php?x=1&amp;y=javascript:", false},
        {"page&copy;.html", false},
        {"data:text/plain,x", false},
        {"java script:x", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(isScriptUrl(row.url), row.script);
    }
}

TEST(ScriptFilter, StringLiteralsInAttributesCannotBeLeft) {
    struct Row {
        std::string text;
        std::string literal;
    };
    const Row rows[] = {
        {"a.html?x=1", "a.html?x=1"},
        // The references as the browser reads them, then escaped.
        {"a.php?x=1&amp;y=2", "a.php?x=1\\x26y=2"},
        {"x&#39;);evil();//", "x\\x27);evil();//"},
        {"x&#x27;&quot;&apos;", "x\\x27\\x22\\x27"},
        {"back\\slash", "back\\x5cslash"},
        {"line\r\nend", "line\\x0d\\x0aend"},
        {"</script><b>", "\\x3c/script\\x3e\\x3cb\\x3e"},
        {"&eacute;&#233;&#x1F600;", "\\x26eacute;\\u00e9\\ud83d\\ude00"},
        {"&nbsp;&#0;", "\\u00a0\\ufffd"},
        {"caf\xe9", "caf\xe9"},
        {"a\xe2\x80\xa8"
         "b",
         "a\\u2028b"},
        {"&", "\\x26"},
        {"&#", "\\x26#"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(scriptStringOf(row.text), row.literal);
    }
}

// The tag as the tokenizer reads it, rewritten, as text.
std::string rewrittenTag(const std::string& text, bool* changed = nullptr) {
    StringStream in(text);
    HtmlTokenizer tokenizer(in);
    HtmlTokenPtr token;
    if (!tokenizer.nextToken(token) || token->kind() != HtmlToken::kTag) return "no tag";
    bool result = rewriteScriptedTag(static_cast<HtmlTag&>(*token));
    if (changed) *changed = result;
    return token->toText();
}

TEST(ScriptFilter, LinksAndHandlersOfTagsAreRewritten) {
    struct Row {
        const char* name;
        std::string tag;
        std::string result;
    };
    const Row rows[] = {
        {"opened page with target", "<a href=\"javascript:window.open('page.html','help')\">",
         "<a href=\"page.html\" target=\"help\">"},
        {"own target kept", "<a href=\"javascript:open('p.html','w')\" target=\"mine\">",
         "<a href=\"p.html\" target=\"mine\">"},
        {"empty own target replaced", "<a href=\"javascript:open('p.html','w')\" target=\"\">",
         "<a href=\"p.html\" target=\"w\">"},
        {"onclick goes with a found link",
         "<a href=\"javascript:go('next.html')\" onclick=\"track()\">", "<a href=\"next.html\" >"},
        {"harmless href stays", "<a href=\"javascript:history.back()\">",
         "<a href=\"javascript:history.back()\">"},
        // The blank after the name stays.
        {"other href goes", "<a href=\"javascript:doMagic()\">x", "<a >"},
        {"disguised script href goes", "<a href=\" javascript:doMagic()\">", "<a >"},
        {"link from onclick", "<a href=\"#\" onclick=\"go('next.html')\" target=t>",
         "<a href=\"next.html\" target=t>"},
        {"link from onclick with target", "<a onclick=\"window.open('p.html','w')\">",
         "<a href=\"p.html\" target=\"w\">"},
        {"plain link kept", "<a href=\"x.html\" title=\"t\">", "<a href=\"x.html\" title=\"t\">"},
        {"popup onclick", "<img src=a.gif onclick=\"popUp('photo.html')\">",
         "<img src=a.gif onclick=\"window.open('photo.html','','');return false;\">"},
        {"window onclick", "<td onclick=\"showwindow('photo.html')\">",
         "<td onclick=\"window.open('photo.html','','');return false;\">"},
        {"location onclick", "<div onclick=\"go('next.html')\">",
         "<div onclick=\"window.location='next.html';return false;\">"},
        {"onclick with target", "<div onclick=\"open('n.html','w')\">",
         "<div onclick=\"window.open('n.html','w','');return false;\">"},
        {"harmless onclick stays", "<input type=button onclick=\"window.close()\">",
         "<input type=button onclick=\"window.close()\">"},
        {"other onclick goes", "<input type=button onclick=\"doMagic()\" value=v>",
         "<input type=button value=v>"},
        {"handlers go",
         "<body onload=\"init()\" onUnload=x onmouseover=a onerror=\"evil()\" class=c "
         "onkeyup=k>",
         "<body class=c >"},
        {"every handler of the list",
         "<p onload=1 onunload=1 ondblclick=1 onmousedown=1 onmouseup=1 onmouseover=1 "
         "onmousemove=1 onmouseout=1 onfocus=1 onblur=1 onkeypress=1 onkeydown=1 onkeyup=1 "
         "onsubmit=1 onreset=1 onselect=1 onchange=1 onresize=1 id=i>",
         "<p id=i>"},
        {"nothing to do", "<p class=\"x\" data-onclick=1>", "<p class=\"x\" data-onclick=1>"},
        // What the page wrote cannot leave the string or the attribute.
        {"quote by reference", "<div onclick=\"go('x.html&#39;+evil()+&#39;.html')\">",
         "<div onclick=\"window.location='x.html\\x27+evil()+\\x27.html';return false;\">"},
        {"escaped quote", "<div onclick=\"go('x\\'+evil()+\\'.html')\">",
         "<div onclick=\"window.location='x\\x27+evil()+\\x27.html';return false;\">"},
        {"double quote in href", "<a href='javascript:go(\"a\\\"x.html\")'>",
         "<a href='a\"x.html'>"},
        {"both quotes in href", "<a href=javascript:go('a\\'x\"b.html')>",
         "<a href=\"a'x&quot;b.html\">"},
        {"target with markup", "<a onclick='open(\"p.html\",\"\\\"><b>\")'>",
         "<a href=\"p.html\" target='\"><b>'>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        bool changed = false;
        EXPECT_EQ(rewrittenTag(row.tag, &changed), row.result);
        EXPECT_EQ(changed, row.tag.substr(0, row.result.size()) != row.result);
    }
}

class ScriptPages : public ::testing::Test {
protected:
    std::string rewrite(const ScriptFilter& filter, const std::string& page) {
        return test::rewritePage(filter, context_, page);
    }

    static ScriptFilter filterOf(bool scripts, bool applets, bool objects) {
        ScriptFilter filter;
        filter.readSetting("name", "Scripts");
        filter.readSetting("eat_scripts", scripts ? "true" : "false");
        filter.readSetting("eat_applets", applets ? "true" : "false");
        filter.readSetting("eat_objects", objects ? "true" : "false");
        return filter;
    }

    test::FakeFilterContext context_{"http://example.com/page.html"};
};

TEST_F(ScriptPages, RemovedElementsGoWholeAndTheRestStays) {
    struct Row {
        const char* name;
        bool scripts, applets, objects;
        std::string page;
        std::string result;
    };
    const Row rows[] = {
        {"inline script and onload", true, false, false,
         "<html><head><script>if (a < b) document.write('</p>')</script></head>"
         "<body onload=\"init()\">text</body></html>",
         "<html><head></head><body >text</body></html>"},
        {"script with a source", true, false, false, "a<script src=x.js></script>b<SCRIPT/>c",
         "abc"},
        {"nested objects", false, false, true,
         "<p><object data=a><object data=b><param name=x></object>inner</object>after</p>",
         "<p>after</p>"},
        {"applets only: no attribute touched", false, true, false,
         "<a href=\"javascript:go('x.html')\" onclick=\"f()\">l</a><applet code=A>"
         "<param name=p></applet><script>s()</script><object>o</object>",
         "<a href=\"javascript:go('x.html')\" onclick=\"f()\">l</a><script>s()</script>"
         "<object>o</object>"},
        {"nothing removed", false, false, false, "<script>x</script><applet></applet>",
         "<script>x</script><applet></applet>"},
        // A stray end tag does not let the next element through.
        {"stray end tags", true, true, true,
         "</script></object></applet>a<script>s()</script><object>o</object>"
         "<applet>p</applet>b",
         "</script></object></applet>ab"},
        {"unclosed object runs to the end", false, false, true, "a<object>b<p>c", "a"},
        {"tags in applets rewritten, then dropped", true, true, false,
         "<applet><a href=\"javascript:x()\">t</a></applet><a onmouseover=m>u</a>", "<a >u</a>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rewrite(filterOf(row.scripts, row.applets, row.objects), row.page), row.result);
    }

    ScriptFilter filter = filterOf(true, true, true);
    filter.urls().setIncludeLines("*/other/*");
    EXPECT_EQ(rewrite(filter, "<script></script>"), "no stage");
}

TEST_F(ScriptPages, OneRecordPerRemovedElementAndPerChangedTag) {
    test::TempDirectory directory;
    ASSERT_TRUE(ActionLog::instance().open(directory.path("crunch.log")));
    ScriptFilter filter = filterOf(true, true, true);
    filter.readSetting("logging", "true");
    rewrite(filter,
            "<script type=a>x</script><object id=o1><object id=o2></object></object>"
            "<body onload=\"init()\"><applet code=A></applet>");
    ActionLog::instance().close();
    const std::string log = directory.read("crunch.log");
    auto count = [&](const std::string& text) {
        int n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("\r\ndeleted "), 3) << log;
    EXPECT_EQ(count(test::recordField("deleted", "<script type=a>")), 1) << log;
    EXPECT_EQ(count(test::recordField("deleted", "<object id=o1>")), 1) << log;
    EXPECT_EQ(count(test::recordField("deleted", "<applet code=A>")), 1) << log;
    EXPECT_EQ(count(test::recordField("changed", "<body onload=\"init()\">") +
                    test::recordField("to", "<body >")),
              1)
        << log;
}

}  // namespace
}  // namespace zelk
