#include "filters/form_filler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "filter_test_helpers.h"
#include "filters/form_cache.h"
#include "forms/form_controls.h"
#include "html/html_tokenizer.h"
#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"

namespace zelk {
namespace {

using test::FakeFilterContext;

TEST(FormFiller, SettingsFormAndClone) {
    FormFiller filter;
    test::loadSettings(filter,
                       "name = Forms\nenabled = true\ninclude = *\nauto = yes\n"
                       "field = LOGIN : alice\nfield = city\nfield = code:a:b\n");
    EXPECT_FALSE(filter.readSetting("field_list", " Zip:3000\r\n\r\n  \r\nlogin:bob"));
    EXPECT_EQ(filter.staticEntries(),
              (FormFiller::StaticEntries{
                  {"city", ""}, {"code", "a:b"}, {"login", "bob"}, {"zip", "3000"}}));
    EXPECT_EQ(test::settingsText(filter),
              "name = Forms\r\nenabled = true\r\nlogging = false\r\ntime = \r\nuser = \r\n"
              "include = *\r\nauto = true\r\nfield = city:\r\nfield = code:a:b\r\n"
              "field = login:bob\r\nfield = zip:3000\r\n");
    EXPECT_EQ(filter.writeEditorForm(),
              filter.Filter::writeEditorForm() + checkboxInput("Auto-learn", "auto", "true", true) +
                  "<br><br>\r\n" +
                  textArea("Static entries", "field_list",
                           "city:\r\ncode:a:b\r\nlogin:bob\r\nzip:3000\r\n", 0, 60) +
                  "<br>\r\n");
    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_EQ(copy->typeName(), "Form Filler");
    EXPECT_EQ(test::settingsText(*copy), test::settingsText(filter));
    filter.reset();
    EXPECT_FALSE(filter.autoLearn());
    EXPECT_TRUE(filter.staticEntries().empty());
}

TEST(FormFiller, StaticEntriesComeFirstAndLearnedValuesOnlyWithAutoLearn) {
    FormFiller::StaticEntries entries{{"login", "alice"}, {"blank", ""}};
    FakeFilterContext context("http://learn.test/form", "u1");
    FormCache::instance().registerField("u1", context.url, "Login");
    FormCache::instance().registerField("u1", context.url, "city");
    FormCache::instance().learnValue("u1", context.url, "Login", "learned");
    FormCache::instance().learnValue("u1", context.url, "city", "Bern");
    EXPECT_EQ(FormFiller::valueFor(entries, true, context, " LOGIN "), "alice");
    EXPECT_EQ(FormFiller::valueFor(entries, true, context, "blank"), "");
    EXPECT_EQ(FormFiller::valueFor(entries, true, context, "city"), "Bern");
    EXPECT_FALSE(FormFiller::valueFor(entries, false, context, "city"));
    EXPECT_FALSE(FormFiller::valueFor(entries, true, context, "City"));
}

// A form page of the test's own, whose fields the cache has seen.
class FormLearningTest : public ::testing::Test {
protected:
    FormLearningTest() {
        test::loadSettings(filter_,
                           "name = Forms\nenabled = true\nauto = true\n"
                           "include = learning.test/\n");
        FormCache::instance().registerField("u", page_, "login");
        FormCache::instance().registerField("u", page_, "city");
    }
    std::optional<std::string> learned(const std::string& field) {
        return FormCache::instance().lookupValue("u", page_, field);
    }

    FormFiller filter_;
    const Url page_{"http://learning.test/login.html"};
};

TEST_F(FormLearningTest, AFormSentWithGetIsLearnedForTheReferringPage) {
    FakeFilterContext context("http://learning.test/check?login=al+ice&city=Z%C3%BCrich&x=1", "u");
    // Not from a page of the list: nothing is made.
    context.referrer = Url("http://elsewhere.test/login.html");
    EXPECT_EQ(filter_.createHttpAction(context), nullptr);
    context.referrer = page_;
    std::unique_ptr<HttpAction> action = filter_.createHttpAction(context);
    ASSERT_NE(action, nullptr);
    HttpRequest request;
    action->onRequest(request);
    EXPECT_EQ(action->actionCode(), 0);
    EXPECT_EQ(learned("login"), "al ice");
    EXPECT_EQ(learned("city"), "Z\xc3\xbcrich");
    EXPECT_FALSE(learned("x"));
    // Without a query there is nothing to learn.
    FakeFilterContext plain("http://learning.test/check", "u");
    plain.referrer = page_;
    EXPECT_EQ(filter_.createHttpAction(plain), nullptr);
}

TEST_F(FormLearningTest, AnUrlencodedPostBodyIsLearnedAndPassesUnchanged) {
    struct Row {
        std::string contentType;
        bool learns;
    };
    for (const Row& row : {Row{"application/x-www-form-urlencoded; charset=UTF-8", true},
                           Row{"Application/X-WWW-Form-Urlencoded", true},
                           Row{"multipart/form-data; boundary=x", false}, Row{"", false}}) {
        SCOPED_TRACE(row.contentType);
        FakeFilterContext context("http://learning.test/check", "u");
        context.referrer = page_;
        if (!row.contentType.empty()) context.requestHead.set("Content-Type", row.contentType);
        std::unique_ptr<RawFilter> raw = filter_.createRawRequestFilter(context);
        ASSERT_EQ(raw != nullptr, row.learns);
        if (!raw) continue;
        const std::string body = "login=" + row.contentType.substr(0, 3) + "&city=Basel";
        StringStream source(body);
        raw->setSource(source);
        std::string got;
        char buffer[5];
        for (int n; (n = raw->read(buffer, sizeof buffer)) > 0;) got.append(buffer, n);
        EXPECT_EQ(got, body);
        EXPECT_EQ(learned("login"), row.contentType.substr(0, 3));
        EXPECT_EQ(learned("city"), "Basel");
    }

    // What lies beyond the first 4096 bytes is not learned.
    FakeFilterContext context("http://learning.test/check", "u");
    context.referrer = page_;
    context.requestHead.set("Content-Type", "application/x-www-form-urlencoded");
    std::unique_ptr<RawFilter> raw = filter_.createRawRequestFilter(context);
    ASSERT_NE(raw, nullptr);
    const std::string body = "pad=" + std::string(5000, 'p') + "&city=Late";
    StringStream source(body);
    raw->setSource(source);
    std::string got;
    char buffer[1000];
    for (int n; (n = raw->read(buffer, sizeof buffer)) > 0;) got.append(buffer, n);
    EXPECT_EQ(got, body);
    EXPECT_EQ(learned("city"), "Basel");
}

FormFiller fillerWith(const std::string& settings) {
    FormFiller filter;
    test::loadSettings(filter, "name = Forms\nenabled = true\ninclude = *\n" + settings);
    return filter;
}

TEST(FormFiller, StaticEntriesFillTheFieldsOfForms) {
    struct Row {
        std::string settings;
        std::string page;
        std::string filled;  // empty: the page is unchanged
    };
    const Row rows[] = {
        {"field = login:alice\n", "<form><input name=login><input type=password name=pw></form>",
         "<form><input name=login value=\"alice\"><input type=password name=pw></form>"},
        {"field = login:alice\nfield = pw:secret\n",
         "<form><input name=login><input type=password name=pw></form>",
         "<form><input name=login value=\"alice\"><input type=password name=pw "
         "value=\"secret\"></form>"},
        // Names are matched without regard to letter case, types too.
        {"field = LOGIN:alice\n", "<FORM><INPUT TYPE=Text NAME=Login /></FORM>",
         "<FORM><INPUT TYPE=Text NAME=Login value=\"alice\"/></FORM>"},
        // A field that has a value keeps it; a bare value attribute has none.
        {"field = login:alice\n", "<form><input name=login value=bob></form>", ""},
        {"field = login:alice\n", "<form><input name=login value></form>",
         "<form><input name=login value=\"alice\"></form>"},
        {"field = login:\n", "<form><input name=login></form>",
         "<form><input name=login value=\"\"></form>"},
        // Only inside a form, and only fillable kinds of field.
        {"field = login:alice\n", "<input name=login><form></form><input name=login>", ""},
        {"field = box:x\nfield = ok:y\n",
         "<form><input type=checkbox name=box><input type=hidden name=ok><input></form>", ""},
        // Selection lists: the option of the value is selected, the others are not.
        {"field = size:m\n",
         "<form><select name=size><option value=s selected>S<option value=m>M</select></form>",
         "<form><select name=size><option value=s >S<option value=m selected=\"\">M</select>"
         "</form>"},
        {"field = size:m\n",
         "<form><select name=size onchange=go()><option value=s selected>S<option "
         "value=m>M</select></form>",
         ""},
        {"field = size:m\n", "<select name=size><option value=m>M</select>", ""},
        {"field = size:m\n",
         "<form><select name=size></select><option value=m>M<select name=other><option "
         "value=m>M</select></form>",
         ""},
        // Radio groups: the radio of the value is checked, another one loses its mark.
        {"field = color:red\n",
         "<form><input type=radio name=color value=blue checked><input type=RADIO name=color "
         "value=red></form>",
         "<form><input type=radio name=color value=blue ><input type=RADIO name=color "
         "value=red checked=\"\"></form>"},
        {"field = color:red\n",
         "<form><input type=radio name=color value=blue checked onchange=x()></form>", ""},
    };
    test::FakeFilterContext context("http://static.test/login.html", "someone");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.settings + row.page);
        EXPECT_EQ(test::rewritePage(fillerWith(row.settings), context, row.page),
                  row.filled.empty() ? row.page : row.filled);
    }
    // A page outside the list gets no stage.
    FormFiller filter = fillerWith("field = login:alice\nexclude = static.test\n");
    EXPECT_EQ(test::rewritePage(filter, context, "<form><input name=login></form>"), "no stage");
}

TEST(FormFiller, WhatAUserSubmittedIsFilledInForThatUserOnThatPage) {
    const std::string page =
        "<form action=/check><input name=login><input type=password name=pw>"
        "<input type=radio name=plan value=basic checked><input type=radio name=plan value=pro>"
        "<select name=city><option value=bern selected>B<option value=basel>b</select></form>";
    FormFiller filter = fillerWith("auto = true\n");
    FakeFilterContext form("http://auto.test/login.html", "ann");
    // The first visit shows the form as it is and registers its fields.
    EXPECT_EQ(test::rewritePage(filter, form, page), page);

    // Submitted with GET from that page: every registered field is learned, the password is
    // not (it was never registered), nor is a field of another page.
    FakeFilterContext submit("http://auto.test/check?login=ann+b&pw=secret&plan=pro&city=basel",
                             "ann");
    submit.referrer = form.url;
    std::unique_ptr<HttpAction> action = filter.createHttpAction(submit);
    ASSERT_NE(action, nullptr);
    HttpRequest request;
    action->onRequest(request);
    EXPECT_FALSE(FormCache::instance().lookupValue("ann", form.url, "pw"));

    EXPECT_EQ(test::rewritePage(filter, form, page),
              "<form action=/check><input name=login value=\"ann b\"><input type=password "
              "name=pw><input type=radio name=plan value=basic ><input type=radio name=plan "
              "value=pro checked=\"\"><select name=city><option value=bern >B<option "
              "value=basel selected=\"\">b</select></form>");
    // Learned values are matched by the exact field name, and kept per user and per page.
    EXPECT_EQ(test::rewritePage(filter, form, "<form><input name=Login></form>"),
              "<form><input name=Login></form>");
    FakeFilterContext otherUser("http://auto.test/login.html", "bob");
    EXPECT_EQ(test::rewritePage(filter, otherUser, page), page);
    FakeFilterContext otherPage("http://auto.test/other.html", "ann");
    EXPECT_EQ(test::rewritePage(filter, otherPage, page), page);
    // Without auto-learn only static entries count.
    EXPECT_EQ(test::rewritePage(fillerWith("auto = false\n"), form, page), page);
}

// The attributes of the first tag of the page, as a browser's tokenizer would read them.
std::vector<std::string> attributeNames(const std::string& page) {
    StringStream in(page);
    HtmlTokenizer tokenizer(in);
    HtmlTokenPtr token;
    std::vector<std::string> names;
    while (tokenizer.nextToken(token)) {
        if (token->kind() != HtmlToken::kTag) continue;
        const HtmlTag& tag = static_cast<const HtmlTag&>(*token);
        if (tag.name() != "input") continue;
        for (int i = 0; i < tag.attributeCount(); ++i) names.push_back(tag.attributeAt(i).name());
        break;
    }
    return names;
}

TEST(FormFiller, FilledValuesAreEscapedSoThatNoneLeavesItsAttribute) {
    const std::string values[] = {
        "\"><script>alert(1)</script>",
        "' onfocus='alert(1)",
        "\"' autofocus onfocus=alert(1) x=\"",
        "a&amp;b <c>",
    };
    const std::string escaped[] = {
        "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;",
        "&apos; onfocus=&apos;alert(1)",
        "&quot;&apos; autofocus onfocus=alert(1) x=&quot;",
        "a&amp;amp;b &lt;c&gt;",
    };
    FormFiller learning = fillerWith("auto = true\n");
    FakeFilterContext form("http://escape.test/form.html", "eve");
    const std::string page = "<form><input name=q></form>";
    for (std::size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(values[i]);
        const std::string filled = "<form><input name=q value=\"" + escaped[i] + "\"></form>";
        // Learned from what a user sent, and from a static entry.
        test::rewritePage(learning, form, page);
        FormCache::instance().learnValue("eve", form.url, "q", values[i]);
        std::string got = test::rewritePage(learning, form, page);
        EXPECT_EQ(got, filled);
        EXPECT_EQ(attributeNames(got), (std::vector<std::string>{"name", "value"}));
        got = test::rewritePage(fillerWith("field = q:" + values[i] + "\n"), form, page);
        EXPECT_EQ(got, filled);
        EXPECT_EQ(attributeNames(got), (std::vector<std::string>{"name", "value"}));
    }
}

}  // namespace
}  // namespace zelk
