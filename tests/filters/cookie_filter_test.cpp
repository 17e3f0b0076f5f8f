// The Cookie Filter: its mode setting and form, which per-request objects each mode makes,
// the heads in modes delete and session, and the rewriting of scripts in pages and in
// JavaScript files.

#include "filters/cookie_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "filter/block_cache.h"
#include "filter_test_helpers.h"
#include "forms/form_controls.h"
#include "pipeline/html_pipeline.h"
#include "pipeline/rewritten_page.h"
#include "runtime/action_log.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/runtime/temp_directory.h"

namespace zelk {
namespace {

using test::FakeFilterContext;

TEST(CookieFilter, TheModeIsReadByItsWordAndAnythingElseDeletes) {
    struct Row {
        const char* value;
        CookieFilter::Mode mode;
    };
    const Row rows[] = {
        {"allow", CookieFilter::kAllow},     {"ALLOW", CookieFilter::kAllow},
        {"Session", CookieFilter::kSession}, {"delete", CookieFilter::kDelete},
        {"remove", CookieFilter::kDelete},   {"ReMoVe", CookieFilter::kDelete},
        {"keep", CookieFilter::kDelete},     {"", CookieFilter::kDelete},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        CookieFilter filter;
        filter.reset();
        ASSERT_TRUE(filter.readSetting("action", "allow"));
        EXPECT_TRUE(filter.readSetting("action", row.value));
        EXPECT_EQ(filter.mode(), row.mode);
    }

    CookieFilter filter;
    EXPECT_EQ(filter.mode(), CookieFilter::kDelete);
    test::loadSettings(filter, "name = Jar\nenabled = true\ninclude = *\naction = session\n");
    EXPECT_EQ(filter.mode(), CookieFilter::kSession);
    EXPECT_FALSE(filter.readSetting("mode", "allow"));
    std::string text = test::settingsText(filter);
    EXPECT_TRUE(text.starts_with("name = Jar\r\n")) << text;
    EXPECT_TRUE(text.ends_with("include = *\r\naction = session\r\n")) << text;

    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_EQ(copy->typeName(), "Cookie Filter");
    EXPECT_EQ(static_cast<CookieFilter&>(*copy).mode(), CookieFilter::kSession);
    filter.reset();
    EXPECT_EQ(filter.mode(), CookieFilter::kDelete);
    EXPECT_FALSE(filter.enabled());
}

TEST(CookieFilter, TheFormOffersTheThreeModesWithTheCurrentOneChecked) {
    for (CookieFilter::Mode mode :
         {CookieFilter::kAllow, CookieFilter::kSession, CookieFilter::kDelete}) {
        SCOPED_TRACE(static_cast<int>(mode));
        CookieFilter filter;
        ASSERT_TRUE(filter.readSetting("action", CookieFilter::modeText(mode)));
        EXPECT_EQ(filter.writeEditorForm(),
                  filter.Filter::writeEditorForm() + "Cookie block mode:<br>\r\n" +
                      radioInput("Allow", "action", "allow", mode == CookieFilter::kAllow) +
                      "<br>\r\n" +
                      radioInput("Session", "action", "session", mode == CookieFilter::kSession) +
                      "<br>\r\n" +
                      radioInput("Delete", "action", "delete", mode == CookieFilter::kDelete) +
                      "<br>\r\n");
    }
}

TEST(CookieFilter, EachModeMakesOnlyItsObjectsAndScriptsAreJudgedByTheLoadingPage) {
    struct Row {
        const char* name;
        const char* mode;
        const char* url;
        const char* referrer;
        const char* contentType;
        bool http, html, raw;
    };
    const Row rows[] = {
        {"allow makes nothing", "allow", "http://site.test/a.js", "http://site.test/", "", false,
         false, false},
        {"session makes the HTTP action alone", "session", "http://site.test/a.js",
         "http://site.test/", "application/javascript", true, false, false},
        {"delete makes all three for a script of a listed page", "delete", "http://site.test/a.js",
         "http://site.test/", "", true, true, true},
        {"a path ending in .JS without a type", "delete", "http://cdn.test/lib/x.JS",
         "http://site.test/page", "", false, false, true},
        {"a type that names javascript, any letter case", "delete", "http://cdn.test/lib/x",
         "http://site.test/page", "text/JavaScript; charset=utf-8", false, false, true},
        {"the type of a page is no script", "delete", "http://site.test/page.html",
         "http://site.test/", "text/html", true, true, false},
        {"a path with js elsewhere is no script", "delete", "http://site.test/js/xjs",
         "http://site.test/", "", true, true, false},
        {"a script of an unlisted page", "delete", "http://site.test/a.js",
         "http://other.test/page", "", true, true, false},
        {"a script without a loading page", "delete", "http://site.test/a.js", "", "", true, true,
         false},
        {"an unlisted URL", "delete", "http://other.test/page", "http://site.test/", "", false,
         false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CookieFilter filter;
        test::loadSettings(filter, std::string("enabled = true\ninclude = site.test\naction = ") +
                                       row.mode + "\n");
        FakeFilterContext context(row.url);
        context.referrer = Url(row.referrer);
        if (*row.contentType) context.responseHead.set("Content-Type", row.contentType);
        EXPECT_EQ(filter.createHttpAction(context) != nullptr, row.http);
        EXPECT_EQ(filter.createHtmlStage(context) != nullptr, row.html);
        EXPECT_EQ(filter.createRawFilter(context) != nullptr, row.raw);
        EXPECT_EQ(filter.createRawRequestFilter(context), nullptr);
        EXPECT_EQ(filter.createExternalRawFilter(context), nullptr);
    }
}

class CookieActionTest : public ::testing::Test {
protected:
    CookieActionTest() {
        EXPECT_TRUE(ActionLog::instance().open(dir_.path("crunch.log")));
        BlockCache::instance().clear();
    }
    ~CookieActionTest() override { ActionLog::instance().close(); }

    CookieFilter filterIn(const char* mode) {
        CookieFilter filter;
        test::loadSettings(filter, std::string("name = Jar\nenabled = true\nlogging = true\n"
                                               "include = *\naction = ") +
                                       mode + "\n");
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
    FakeFilterContext context_{"http://site.test/page"};
};

TEST_F(CookieActionTest, DeleteRemovesCookieAndSetCookieWithARecordPerValue) {
    CookieFilter filter = filterIn("delete");
    HttpRequest request;
    request.add("Cookie", "a=1");
    request.add("Cookie", "b=2; c=3");
    request.add("Accept", "*/*");
    std::unique_ptr<HttpAction> action = filter.createHttpAction(context_);
    ASSERT_NE(action, nullptr);
    action->onRequest(request);
    EXPECT_FALSE(request.has("Cookie"));
    EXPECT_EQ(request.get("Accept"), "*/*");

    HttpResponse response;
    response.add("Set-Cookie", "id=7; path=/");
    response.add("Set-Cookie", "seen=1");
    response.add("Content-Type", "text/html");
    action = filter.createHttpAction(context_);
    action->onResponse(response);
    EXPECT_FALSE(response.has("Set-Cookie"));
    EXPECT_EQ(response.get("Content-Type"), "text/html");
    EXPECT_EQ(action->actionCode(), 0);

    // Nothing to remove, nothing recorded.
    HttpRequest plain;
    action->onRequest(plain);

    std::string log = crunchLog();
    for (const char* value :
         {"Cookie: a=1", "Cookie: b=2; c=3", "Set-Cookie: id=7; path=/", "Set-Cookie: seen=1"}) {
        EXPECT_NE(log.find(test::recordField("deleted header", value)), std::string::npos)
            << value << "\n"
            << log;
    }
    std::size_t records = 0;
    for (std::size_t at = 0; (at = log.find("\r\n\r\n", at)) != std::string::npos; at += 4)
        ++records;
    EXPECT_EQ(records, 4u) << log;
}

TEST_F(CookieActionTest, SessionTurnsLastingCookiesIntoSessionCookiesAndKeepsDeletions) {
    CookieFilter filter = filterIn("session");
    HttpRequest request;
    request.add("Cookie", "a=1");
    std::unique_ptr<HttpAction> action = filter.createHttpAction(context_);
    ASSERT_NE(action, nullptr);
    action->onRequest(request);
    EXPECT_EQ(request.get("Cookie"), "a=1");

    HttpResponse response;
    response.add("Set-Cookie", "plain=1; path=/");
    response.add("Set-Cookie", "long=2; Expires=Sat, 01 Jan 2098 00:00:00 GMT; path=/");
    response.add("Set-Cookie", "gone=3; expires=Thu, 01 Jan 1970 00:00:00 GMT");
    action->onResponse(response);
    const std::vector<std::string>* values = response.values("Set-Cookie");
    ASSERT_NE(values, nullptr);
    EXPECT_EQ(*values, (std::vector<std::string>{"plain=1; path=/", "long=2; path=/",
                                                 "gone=3; expires=Thu, 01 Jan 1970 00:00:00 GMT"}));
    std::string log = crunchLog();
    EXPECT_NE(
        log.find(test::recordField("changed",
                                   "Set-Cookie: long=2; Expires=Sat, 01 Jan 2098 00:00:00 GMT; "
                                   "path=/") +
                 test::recordField("to", "Set-Cookie: long=2; path=/")),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("plain=1"), std::string::npos) << log;
    EXPECT_EQ(log.find("gone=3"), std::string::npos) << log;
}

TEST(SessionCookie, CutsWhatWouldKeepTheCookieBeyondTheSession) {
    const DateTime now{2026, 12, 21, 10, 0, 0};
    struct Row {
        const char* value;
        const char* session;
    };
    const Row rows[] = {
        {"id=1", "id=1"},
        {"id=1; path=/", "id=1; path=/"},
        {"id=1; expires=Mon, 21 Dec 2026 10:00:01 GMT; path=/", "id=1; path=/"},
        {"id=1; path=/; EXPIRES=Wed, 21 Dec 2030 10:00:00 GMT", "id=1; path=/"},
        {"id=1; expires =Wed, 21 Dec 2030 10:00:00 GMT;secure", "id=1; secure"},
        {"id=1; expires=Sunday, 06-Nov-44 08:49:37 GMT; HttpOnly", "id=1; HttpOnly"},
        // A date that cannot be read: the browser may read it as one to come.
        {"id=1; expires=soon; path=/", "id=1; path=/"},
        {"id=1; Max-Age=3600; path=/", "id=1; path=/"},
        {"id=1; max-age=60; expires=Wed, 21 Dec 2030 10:00:00 GMT", "id=1"},
        // What deletes a cookie stays, so that the browser still deletes it.
        {"id=1; expires=Mon, 21 Dec 2026 10:00:00 GMT",
         "id=1; expires=Mon, 21 Dec 2026 10:00:00 GMT"},
        {"id=1; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/",
         "id=1; expires=Thu, 01 Jan 1970 00:00:00 GMT; path=/"},
        {"id=1; Max-Age=0", "id=1; Max-Age=0"},
        {"id=1; max-age=-5", "id=1; max-age=-5"},
        // Names that only begin like the attributes, and a cookie named expires.
        {"id=1; expiresat=3; max-ages=4", "id=1; expiresat=3; max-ages=4"},
        {"expires=Wed, 21 Dec 2030 10:00:00 GMT; path=/",
         "expires=Wed, 21 Dec 2030 10:00:00 GMT; path=/"},
        {"", ""},
        {";;", ";;"},
        {"id=1; expires=", "id=1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(sessionCookie(row.value, now), row.session);
    }
}

std::pair<std::string, std::vector<std::string>> rewritten(std::string script) {
    std::vector<std::string> records;
    bool changed = rewriteCookieScript(script, [&](std::string_view from, std::string_view to) {
        records.push_back(std::string(from) + " -> " + std::string(to));
    });
    EXPECT_EQ(changed, !records.empty());
    return {script, records};
}

TEST(CookieScript, AssignmentsStoreANumberAndReadsGetAnEmptyString) {
    const std::string kSet = "document.cookie = -> document.cookie =1?\"\":";
    const std::string kRead = "document.cookie -> \"\"";
    struct Row {
        const char* script;
        const char* rewritten;
        std::vector<std::string> records;
    };
    const Row rows[] = {
        {"var c = document.cookie;", "var c = \"\";", {kRead}},
        {"document.cookie = \"a=b; path=/\";", "document.cookie =1?\"\": \"a=b; path=/\";", {kSet}},
        {"document.cookie='a=b'", "document.cookie=1?\"\":'a=b'", {kSet}},
        {"cookie = 'x'", "cookie =1?\"\": 'x'", {kSet}},
        {"if (document.cookie == \"\") f();", "if (\"\" == \"\") f();", {kRead}},
        {"if (cookie===x) f()", "if (\"\"===x) f()", {kRead}},
        {"document.cookie", "\"\"", {kRead}},
        {"document.cookie =", "document.cookie =1?\"\":", {kSet}},
        {"document.cookie = 'open", "document.cookie =1?\"\": 'open", {kSet}},
        {"a = document.cookie; b = cookie", "a = \"\"; b = \"\"", {kRead, kRead}},
        // What follows a reference is looked at again: a reference of its own.
        {"var c = document.cookie\ndocument.cookie = \"a=b\"",
         "var c = \"\"\ndocument.cookie =1?\"\": \"a=b\"",
         {kRead, kSet}},
        {"document.cookie = document.cookie = 'v'",
         "document.cookie =1?\"\": document.cookie =1?\"\": 'v'",
         {kSet, kSet}},
        {"f(document.cookie,cookie)", "f(\"\",\"\")", {kRead, kRead}},
        // Other names, strings and comments stay.
        {"x.cookie = 1; document.cookies = 2; mydocument.cookie; cookie2 = 3",
         "x.cookie = 1; document.cookies = 2; mydocument.cookie; cookie2 = 3",
         {}},
        {"s = \"document.cookie = 1\"; // document.cookie = 2\n",
         "s = \"document.cookie = 1\"; // document.cookie = 2\n",
         {}},
        {"", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.script);
        auto [script, records] = rewritten(row.script);
        EXPECT_EQ(script, row.rewritten);
        EXPECT_EQ(records, row.records);
    }
}

TEST_F(CookieActionTest, TheStageRewritesTheTextOfScriptElementsAlone) {
    CookieFilter filter = filterIn("delete");
    std::unique_ptr<HtmlStage> stage = filter.createHtmlStage(context_);
    ASSERT_NE(stage, nullptr);
    auto pipeline = std::make_unique<HtmlPipeline>(context_);
    pipeline->append(std::move(stage));
    StringStream body(
        "<p>document.cookie = 1</p>"
        "<SCRIPT type=\"text/javascript\">document.cookie = \"a=b\";</script>"
        "<p title=\"document.cookie\">cookie</p>"
        "<script src=x.js/>cookie = 2"
        "</script></script><script>var c = document.cookie;</script>"
        "<script>f('</script>')</script>");
    RewrittenPage page(std::move(pipeline), body);
    std::string text;
    ASSERT_TRUE(readAll(page, text));
    EXPECT_EQ(text,
              "<p>document.cookie = 1</p>"
              "<SCRIPT type=\"text/javascript\">document.cookie =1?\"\": \"a=b\";</script>"
              "<p title=\"document.cookie\">cookie</p>"
              "<script src=x.js/>cookie = 2"
              "</script></script><script>var c = \"\";</script>"
              "<script>f('</script>')</script>");
    std::string log = crunchLog();
    EXPECT_NE(log.find(test::recordField("changed", "document.cookie =") +
                       test::recordField("to", "document.cookie =1?\"\":")),
              std::string::npos)
        << log;
    EXPECT_NE(
        log.find(test::recordField("changed", "document.cookie") + test::recordField("to", "\"\"")),
        std::string::npos)
        << log;
}

TEST_F(CookieActionTest, AScriptFileIsRewrittenWhole) {
    CookieFilter filter = filterIn("delete");
    context_.url = Url("http://cdn.test/app.js");
    context_.referrer = Url("http://site.test/page");
    std::unique_ptr<RawFilter> raw = filter.createRawFilter(context_);
    ASSERT_NE(raw, nullptr);
    // Long enough to come in many pieces, with references at the seams of the pieces.
    std::string script;
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        script += "document.cookie='n" + std::to_string(i) + "=1';x=cookie;\n";
        expected += "document.cookie=1?\"\":'n" + std::to_string(i) + "=1';x=\"\";\n";
    }
    StringStream body(script);
    raw->setSource(body);
    std::string text;
    ASSERT_TRUE(readAll(*raw, text));
    EXPECT_EQ(text, expected);
    EXPECT_EQ(raw->actionCode(), 0);

    // A script without a reference passes as it came.
    raw = filter.createRawFilter(context_);
    StringStream clean("function f(a) { return a.cookies + '\"document.cookie\"'; }");
    raw->setSource(clean);
    ASSERT_TRUE(readAll(*raw, text));
    EXPECT_EQ(text, "function f(a) { return a.cookies + '\"document.cookie\"'; }");
}

}  // namespace
}  // namespace zelk
