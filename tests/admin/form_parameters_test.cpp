#include "admin/form_parameters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/fake_exchange.h"

namespace zelk {
namespace {

using test::FakeExchange;

TEST(FormParameters, ParsesABodyByTheRulesOfAQuery) {
    struct Row {
        const char* name;
        std::string body;
        FormParameters expected;
    };
    const Row rows[] = {
        {"pairs in order", "cmd=Apply&name=Ads", {{"cmd", "Apply"}, {"name", "Ads"}}},
        {"plus and escapes",
         "include_list=a.com%0D%0Ab.com+%2B1&x%3Dy=%26",
         {{"include_list", "a.com\r\nb.com +1"}, {"x=y", "&"}}},
        {"split at the first equals sign", "raw_text=a = b", {{"raw_text", "a = b"}}},
        {"a repeated name keeps its first place", "a=1&b=2&a=3", {{"a", "3"}, {"b", "2"}}},
        {"a piece without equals sign has an empty value",
         "enabled&x=",
         {{"enabled", ""}, {"x", ""}}},
        {"empty pieces name nothing", "&&a=1&", {{"a", "1"}}},
        {"a broken escape is an underscore", "a=%zz&b=%4", {{"a", "_"}, {"b", "_"}}},
        {"an empty name is kept", "=v", {{"", "v"}}},
        {"nothing", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FormParameters parameters;
        EXPECT_TRUE(parseFormParameters(row.body, parameters));
        EXPECT_EQ(parameters, row.expected);
    }
}

TEST(FormParameters, LooksUpExactNamesWithADefaultAndTrimsTheCommand) {
    FormParameters parameters;
    ASSERT_TRUE(parseFormParameters("cmd=+Raw+&Name=x", parameters));
    EXPECT_EQ(formValue(parameters, "Name"), "x");
    EXPECT_EQ(formValue(parameters, "name", "none"), "none");
    EXPECT_EQ(formCommand(parameters), "raw");
    EXPECT_EQ(formCommand({}), "");
}

TEST(FormParameters, RefusesMoreParametersThanAnyFormHas) {
    std::string body;
    for (std::size_t i = 0; i <= kMaxFormParameters; ++i) body += "a" + std::to_string(i) + "=&";
    FormParameters parameters;
    EXPECT_FALSE(parseFormParameters(body, parameters));
    EXPECT_TRUE(parameters.empty());
    // The same count of one repeated name is just as many pieces to read.
    std::string repeated;
    for (std::size_t i = 0; i <= kMaxFormParameters; ++i) repeated += "a=1&";
    EXPECT_FALSE(parseFormParameters(repeated, parameters));
    // At the bound it is read.
    body.resize(body.rfind("a" + std::to_string(kMaxFormParameters) + "="));
    EXPECT_TRUE(parseFormParameters(body, parameters));
    EXPECT_EQ(parameters.size(), kMaxFormParameters);
}

TEST(FormParameters, AFormTooLargeIsAnsweredWith413AndReadNoFurther) {
    FakeExchange exchange("POST", "/update-filter",
                          "cmd=Apply&raw_text=" + std::string(kMaxFormBytes, 'x'));
    FormParameters parameters;
    EXPECT_FALSE(readFormOrRefuse(exchange, parameters));
    EXPECT_TRUE(parameters.empty());
    EXPECT_EQ(exchange.answer, FakeExchange::Answer::Error);
    EXPECT_EQ(exchange.status, 413);
    EXPECT_TRUE(exchange.endsConnection);

    FakeExchange fits("POST", "/update-filter", "raw_text=" + std::string(kMaxFormBytes - 9, 'x'));
    EXPECT_TRUE(readFormOrRefuse(fits, parameters));
    EXPECT_EQ(fits.answers, 0);
    EXPECT_EQ(formValue(parameters, "raw_text").size(), kMaxFormBytes - 9);
}

}  // namespace
}  // namespace zelk
