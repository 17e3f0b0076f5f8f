#include "filters/external_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "filter/external_chain.h"
#include "filter_test_helpers.h"
#include "forms/form_controls.h"
#include "support/filter/fake_filter_context.h"

namespace zelk {
namespace {

using test::FakeFilterContext;

TEST(ExternalFilter, TakesTextResponsesOfItsUrlsWhenItHasACommand) {
    ExternalFilter filter;
    test::loadSettings(filter,
                       "name = Upper\nenabled = true\ninclude = */text/\n"
                       "command = tr a-z A-Z\n");
    struct Row {
        std::string url;
        std::string contentType;
        bool taken;
    };
    const Row rows[] = {
        {"http://site.test/text/a", "Text/HTML", true},
        {"http://site.test/text/a", "text/plain; charset=utf-8", true},
        {"http://site.test/text/a", "application/xhtml+xml", false},
        {"http://site.test/text/a", "", false},
        {"http://site.test/other/a", "text/plain", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url + " " + row.contentType);
        FakeFilterContext context(row.url);
        if (!row.contentType.empty()) context.responseHead.set("Content-Type", row.contentType);
        std::unique_ptr<FilterAction> command = filter.createExternalRawFilter(context);
        ASSERT_EQ(command != nullptr, row.taken);
        if (!command) continue;
        auto* external = dynamic_cast<ExternalCommand*>(command.get());
        ASSERT_NE(external, nullptr);
        EXPECT_EQ(external->commandLine(), "tr a-z A-Z");
        EXPECT_EQ(external->filterName(), "Upper");
    }

    // Without a command it takes part in nothing.
    filter.readSetting("command", "");
    FakeFilterContext context("http://site.test/text/a");
    context.responseHead.set("Content-Type", "text/plain");
    EXPECT_EQ(filter.createExternalRawFilter(context), nullptr);
    EXPECT_EQ(filter.createHttpAction(context), nullptr);
    EXPECT_EQ(filter.createRawFilter(context), nullptr);
}

TEST(ExternalFilter, SettingsFormAndClone) {
    ExternalFilter filter;
    test::loadSettings(filter,
                       "name = Sed\nenabled = true\ninclude = *\n"
                       "command = sed -e 's/a/b/'\n");
    EXPECT_EQ(test::settingsText(filter),
              "name = Sed\r\nenabled = true\r\nlogging = false\r\ntime = \r\nuser = \r\n"
              "include = *\r\ncommand = sed -e 's/a/b/'\r\n");
    EXPECT_EQ(filter.writeEditorForm(),
              filter.Filter::writeEditorForm() +
                  textInput("Command line", "command", "sed -e 's/a/b/'", 40) + "<br>\r\n");
    EXPECT_FALSE(filter.readSetting("action", "disconnect"));
    std::unique_ptr<Filter> copy = filter.clone();
    EXPECT_EQ(copy->typeName(), "External Filter");
    EXPECT_EQ(test::settingsText(*copy), test::settingsText(filter));
    filter.reset();
    EXPECT_TRUE(filter.commandLine().empty());
}

}  // namespace
}  // namespace zelk
