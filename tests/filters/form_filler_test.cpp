#include "filters/form_filler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filter_test_helpers.h"
#include "filters/form_cache.h"
#include "forms/form_controls.h"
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

}  // namespace
}  // namespace zelk
