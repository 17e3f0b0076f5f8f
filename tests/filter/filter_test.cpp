#include "filter/filter.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/string_stream.h"
#include "support/filter/fake_filter_context.h"
#include "support/filter/test_filter.h"

namespace zelk {
namespace {

using test::FakeFilterContext;
using test::TestFilter;

bool matches(const Filter& filter, const char* url) {
    FakeFilterContext context(url);
    return filter.matchesUrl(context);
}

std::string settingsText(const Filter& filter) {
    StringStream out;
    EXPECT_TRUE(filter.Filter::writeSettings(out));
    return out.text();
}

TEST(Filter, ANewFilterIsEnabledLogsAndMatchesEveryUrl) {
    TestFilter filter;
    EXPECT_TRUE(filter.enabled());
    EXPECT_TRUE(filter.logging());
    EXPECT_TRUE(filter.active());
    EXPECT_EQ(filter.checksum(), 0u);
    EXPECT_TRUE(filter.schedule().isEmpty());
    EXPECT_TRUE(filter.users().isEmpty());
    EXPECT_TRUE(matches(filter, "http://any.where/x"));
    EXPECT_TRUE(filter.takesPart("anyone"));
    EXPECT_EQ(settingsText(filter),
              "name = \r\nenabled = true\r\nlogging = true\r\ntime = \r\nuser = \r\n"
              "include = *\r\n");
}

TEST(Filter, AResetFilterIsDisabledSilentAndMatchesNothing) {
    TestFilter filter;
    filter.readSetting("name", "Ads");
    filter.readSetting("time", "mon");
    filter.readSetting("user", "bob");
    filter.addToChecksum(5);
    filter.reset();
    EXPECT_FALSE(filter.enabled());
    EXPECT_FALSE(filter.logging());
    EXPECT_TRUE(filter.active());
    EXPECT_EQ(filter.name(), "");
    EXPECT_EQ(filter.checksum(), 0u);
    EXPECT_TRUE(filter.schedule().isEmpty());
    EXPECT_TRUE(filter.users().isEmpty());
    EXPECT_FALSE(matches(filter, "http://any.where/x"));
    EXPECT_FALSE(filter.takesPart("anyone"));
}

TEST(Filter, ReadsBooleanSettingsAsFiltersDo) {
    struct Row {
        const char* value;
        bool result;
    };
    const Row rows[] = {
        {"true", true},   {"Yes", true}, {"TRUE", true},   {"1", true},
        {"false", false}, {"NO", false}, {"0", false},     {"", false},
        {"on", false},    {"y", false},  {"maybe", false}, {"2", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        TestFilter filter;
        filter.reset();
        EXPECT_TRUE(filter.readSetting("enabled", row.value));
        EXPECT_TRUE(filter.readSetting("logging", row.value));
        EXPECT_EQ(filter.enabled(), row.result);
        EXPECT_EQ(filter.logging(), row.result);
    }
    EXPECT_TRUE(parseSettingBool("", true));
    EXPECT_TRUE(parseSettingBool("whatever", true));
    EXPECT_FALSE(parseSettingBool("no", true));
}

TEST(Filter, ReadsTheCommonSettings) {
    TestFilter filter;
    filter.reset();
    EXPECT_TRUE(filter.readSetting("name", "Ads"));
    EXPECT_TRUE(filter.readSetting("include", "a.com;b.com, c.com"));
    EXPECT_TRUE(filter.readSetting("exclude", "x.a.com"));
    EXPECT_TRUE(filter.readSetting("users", "bob"));
    EXPECT_TRUE(filter.readSetting("user", "alice; carol"));
    EXPECT_TRUE(filter.readSetting("time", "mon-fri: 9-17; bogus"));
    EXPECT_FALSE(filter.readSetting("colour", "blue"));
    EXPECT_FALSE(filter.readSetting("Name", "Upper"));  // keys arrive lower case

    EXPECT_EQ(filter.name(), "Ads");
    EXPECT_TRUE(matches(filter, "http://www.b.com/"));
    EXPECT_FALSE(matches(filter, "http://x.a.com/"));
    EXPECT_EQ(filter.users().toText(), "bob,alice,carol");
    // The schedule keeps the entry before the syntax error.
    EXPECT_EQ(filter.schedule().toText(), "mon-fri: 9:00-17:00");

    EXPECT_TRUE(filter.readSetting("include_list", "d.com\r\ne.com"));
    EXPECT_TRUE(filter.readSetting("exclude_list", ""));
    EXPECT_FALSE(matches(filter, "http://a.com/"));
    EXPECT_TRUE(matches(filter, "http://e.com/"));
    EXPECT_FALSE(matches(filter, "http://x.a.com/"));

    EXPECT_EQ(settingsText(filter),
              "name = Ads\r\nenabled = false\r\nlogging = false\r\n"
              "time = mon-fri: 9:00-17:00\r\nuser = bob,alice,carol\r\n"
              "include = d.com\r\ninclude = e.com\r\n");
}

TEST(Filter, TakesPartOnlyWhenEnabledActiveAndForTheUser) {
    TestFilter filter;
    filter.readSetting("user", "bob");
    EXPECT_TRUE(filter.takesPart("bob"));
    EXPECT_FALSE(filter.takesPart("alice"));
    EXPECT_FALSE(filter.takesPart(""));
    filter.readSetting("enabled", "false");
    EXPECT_FALSE(filter.takesPart("bob"));
}

TEST(Filter, UpdateActiveReportsOnlyTheStepToInactive) {
    TestFilter filter;
    ASSERT_TRUE(filter.readSetting("time", "mon"));
    const DateTime monday{2026, 1, 5, 12, 0, 0}, tuesday{2026, 1, 6, 12, 0, 0};
    EXPECT_FALSE(filter.updateActive(monday));
    EXPECT_TRUE(filter.active());
    EXPECT_TRUE(filter.updateActive(tuesday));
    EXPECT_FALSE(filter.active());
    EXPECT_FALSE(filter.updateActive(tuesday));
    EXPECT_FALSE(filter.updateActive(monday));
    EXPECT_TRUE(filter.active());
}

TEST(Filter, ACloneCopiesEverythingAndSharesTheUrlListUntilChanged) {
    TestFilter filter;
    filter.readSetting("name", "Ads");
    filter.readSetting("include_list", "a.com");
    filter.readSetting("time", "mon");
    filter.readSetting("kinds", "http");
    filter.addToChecksum(42);
    filter.updateActive(DateTime{2026, 1, 6, 12, 0, 0});
    std::unique_ptr<Filter> clone = filter.clone();
    EXPECT_EQ(clone->typeName(), "Test Filter");
    EXPECT_EQ(clone->checksum(), 42u);
    EXPECT_FALSE(clone->active());
    EXPECT_TRUE(clone->urls().sharesBodyWith(filter.urls()));
    StringStream a, b;
    ASSERT_TRUE(filter.writeSettings(a));
    ASSERT_TRUE(clone->writeSettings(b));
    EXPECT_EQ(a.text(), b.text());

    clone->readSetting("include", "b.com");
    EXPECT_TRUE(matches(*clone, "http://b.com/"));
    EXPECT_FALSE(matches(filter, "http://b.com/"));
}

TEST(Filter, WritesTheCommonEditorForm) {
    TestFilter filter;
    filter.readSetting("name", "Ads <1>");
    filter.readSetting("logging", "false");
    filter.readSetting("time", "mon 9");
    filter.readSetting("user", "bob");
    filter.readSetting("include_list", "a.com\nb.com/x");
    EXPECT_EQ(filter.Filter::writeEditorForm(),
              "<input name=\"enabled\" type=\"checkbox\" value=\"true\" checked> Enabled<br>\r\n"
              "<input name=\"logging\" type=\"checkbox\" value=\"true\"> Logging"
              "<br><br>\r\n<table border=0 cellpadding=0 cellspacing=0>\r\n"
              "<tr><td>Name &nbsp;</td><td>"
              " <input name=\"new_name\" type=\"text\" value=\"Ads &lt;1&gt;\" size=40>"
              "</td></tr>\r\n<tr><td>When &nbsp;</td><td>"
              " <input name=\"time\" type=\"text\" value=\"mon; 9:00\" size=40>"
              "</td></tr>\r\n<tr><td>Users &nbsp;</td><td>"
              " <input name=\"user\" type=\"text\" value=\"bob\" size=40>"
              "</td></tr>\r\n</table><br>\r\n"
              "URL include:<br>\r\n<textarea name=\"include_list\" rows=3 cols=60>\r\n"
              "a.com\r\nb.com/x\r\n</textarea><br>\r\n"
              "URL exclude:<br>\r\n<textarea name=\"exclude_list\" rows=2 cols=60>\r\n"
              "</textarea><br>\r\n"
              "<br>\r\n");
    // A class appends its own fields.
    std::string full = filter.writeEditorForm();
    EXPECT_EQ(full.rfind(filter.Filter::writeEditorForm(), 0), 0u);
    EXPECT_GT(full.size(), filter.Filter::writeEditorForm().size());
}

TEST(Filter, CreatesNothingOfTheKindsItDoesNotTakePartIn) {
    class Bare : public Filter {
    public:
        std::string_view typeName() const override { return "Bare"; }
        std::unique_ptr<Filter> clone() const override { return std::make_unique<Bare>(*this); }
    };
    Bare filter;
    FakeFilterContext context("http://a.com/");
    EXPECT_EQ(filter.createHttpAction(context), nullptr);
    EXPECT_EQ(filter.createHtmlStage(context), nullptr);
    EXPECT_EQ(filter.createRawFilter(context), nullptr);
    EXPECT_EQ(filter.createRawRequestFilter(context), nullptr);
    EXPECT_EQ(filter.createExternalRawFilter(context), nullptr);
}

}  // namespace
}  // namespace zelk
