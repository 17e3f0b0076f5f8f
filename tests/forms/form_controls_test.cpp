#include "forms/form_controls.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

using namespace std::string_literals;

TEST(EscapeHtml, ReplacesTheFiveMarkupBytesAndKeepsTheRest) {
    struct Row {
        std::string text;
        std::string escaped;
    };
    const Row rows[] = {
        {"a<b & \"c\" 'd'", "a&lt;b &amp; &quot;c&quot; &apos;d&apos;"},
        {"<script>", "&lt;script&gt;"},
        {"&amp;", "&amp;amp;"},
        {"caf\xe9 \x80\xff", "caf\xe9 \x80\xff"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(escapeHtml(row.text), row.escaped);
    }
}

TEST(EscapeHtml, EndsAtTheFirstZeroByte) {
    EXPECT_EQ(escapeHtml("ab\0<c>"s), "ab");
    EXPECT_EQ(escapeHtml("\0x"s), "");
}

TEST(FormControls, TextInputEscapesLabelAndValueButNotTheName) {
    EXPECT_EQ(textInput("Name <x>", "new_name", "a\"b", 40),
              "Name &lt;x&gt; <input name=\"new_name\" type=\"text\" value=\"a&quot;b\" size=40>");
    // The blank before the input stays when there is no label.
    EXPECT_EQ(textInput("", "time", "", 40),
              " <input name=\"time\" type=\"text\" value=\"\" size=40>");
    EXPECT_EQ(textInput("", "n<", "", -3), " <input name=\"n<\" type=\"text\" value=\"\" size=-3>");
}

TEST(FormControls, CheckboxAndRadioPutTheLabelAfterTheInput) {
    EXPECT_EQ(checkboxInput("Enabled", "enabled", "true", true),
              "<input name=\"enabled\" type=\"checkbox\" value=\"true\" checked> Enabled");
    EXPECT_EQ(checkboxInput("A & B", "logging", "x'y", false),
              "<input name=\"logging\" type=\"checkbox\" value=\"x&apos;y\"> A &amp; B");
    EXPECT_EQ(radioInput("Redirect to", "action", "redirect", false),
              "<input name=\"action\" type=\"radio\" value=\"redirect\"> Redirect to");
    EXPECT_EQ(radioInput("", "action", "disconnect", true),
              "<input name=\"action\" type=\"radio\" value=\"disconnect\" checked> ");
}

TEST(FormControls, HiddenInputAndSubmitButtonEscapeTheValue) {
    EXPECT_EQ(hiddenInput("name", "Ads \"1\""),
              "<input name=\"name\" type=\"hidden\" value=\"Ads &quot;1&quot;\">");
    EXPECT_EQ(submitButton("cmd", "Save & close"),
              "<input name=\"cmd\" type=\"submit\" value=\"Save &amp; close\">");
}

TEST(FormControls, TextAreaEscapesNameLabelAndValue) {
    EXPECT_EQ(textArea("URL <include>", "a\"b", "x<y\r\n", 3, 60),
              "URL &lt;include&gt;:<br>\r\n<textarea name=\"a&quot;b\" rows=3 cols=60>\r\n"
              "x&lt;y\r\n</textarea>");
    EXPECT_EQ(textArea("", "include_list", "*", 5, 60),
              "<textarea name=\"include_list\" rows=5 cols=60>\r\n*</textarea>");
}

TEST(FormControls, TextAreaWithRowsZeroFitsItsHeightToTheValue) {
    struct Row {
        std::string value;
        int rows;
    };
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += "line\r\n";
    const Row rows[] = {
        {"", 2},
        {"one", 2},
        {"a\r\nb\nc", 4},
        {"a\rb\r\nc\r\n", 4},
        {"\n\n\n\n\n\n", 7},
        {"1\n2\n3\n4\n5\n6\n7", 8},
        {twenty, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        std::string expected = "<textarea name=\"t\" rows=" + std::to_string(row.rows) + " cols=9>";
        EXPECT_EQ(textArea("", "t", row.value, 0, 9).substr(0, expected.size()), expected);
    }
}

}  // namespace
}  // namespace zelk
