#include "html/js_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelk {
namespace {

// Kind, text and place of each token, as "kind:text@start-end".
std::vector<std::string> tokensOf(const std::string& text) {
    JsTokenizer tokenizer(text);
    std::vector<std::string> tokens;
    JsToken token;
    while (tokenizer.nextToken(token))
        tokens.push_back(std::to_string(token.kind) + ":" + token.text + "@" +
                         std::to_string(token.start) + "-" + std::to_string(token.end));
    return tokens;
}

TEST(JsTokenizer, YieldsNamesWordsStringsAndPunctuationWithTheirPlaces) {
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> tokens;
    };
    const std::vector<Row> rows = {
        {"javascript link",
         "javascript:window.open('a.html')",
         {"1:window.open@11-22", "4:(@22-23", "3:a.html@23-31", "4:)@31-32"}},
        {"scheme in upper case", "JavaScript:x", {"1:x@11-12"}},
        {"scheme not at the start",
         " javascript:x",
         {"1:javascript@1-11", "4::@11-12", "1:x@12-13"}},
        {"reserved words", "return false", {"2:return@0-6", "2:false@7-12"}},
        {"dotted name", "document.write", {"1:document.write@0-14"}},
        {"reserved words count letter case", "Return NULL", {"1:Return@0-6", "1:NULL@7-11"}},
        {"numbers read as names", "x=1.5e3", {"1:x@0-1", "4:=@1-2", "1:1.5e3@2-7"}},
        {"escaped quote", "'it\\'s' \"a\\\\b\"", {"3:it's@0-7", "3:a\\b@8-14"}},
        {"other quote inside", "\"don't\"", {"3:don't@0-7"}},
        {"unterminated string ends the tokens", "a 'b c", {"1:a@0-1"}},
        {"backslash at the end", "'b\\", {}},
        {"line comment", "a // b 'c\nd", {"1:a@0-1", "1:d@10-11"}},
        {"lone slash", "a/b", {"1:a@0-1", "4:/@1-2", "1:b@2-3"}},
        {"punctuation one by one",
         "f(){};$",
         {"1:f@0-1", "4:(@1-2", "4:)@2-3", "4:{@3-4", "4:}@4-5", "4:;@5-6", "4:$@6-7"}},
        {"whitespace", " \t\r\n", {}},
        {"bytes above 127 are punctuation", "a\xe9", {"1:a@0-1", "4:\xe9@1-2"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tokensOf(row.text), row.tokens);
    }
}

TEST(JsTokenizer, KnowsTheReservedWordsOfTheThirdEdition) {
    for (const char* word : {"abstract", "boolean", "debugger", "goto", "instanceof",
                             "synchronized", "transient", "volatile", "with", "null", "true"})
        EXPECT_TRUE(JsTokenizer::isReservedWord(word)) << word;
    for (const char* word : {"let", "yield", "await", "undefined", "window", "Var", ""})
        EXPECT_FALSE(JsTokenizer::isReservedWord(word)) << word;
}

TEST(JsTokenizer, RecognisesWindowOpenAndModelessDialogs) {
    EXPECT_TRUE(JsTokenizer::isWindowOpen("open"));
    EXPECT_TRUE(JsTokenizer::isWindowOpen("window.open"));
    EXPECT_TRUE(JsTokenizer::isWindowOpen("top.frames.open"));
    EXPECT_FALSE(JsTokenizer::isWindowOpen("reopen"));
    EXPECT_FALSE(JsTokenizer::isWindowOpen("window.opener"));
    EXPECT_TRUE(JsTokenizer::isModelessDialog("window.showModelessDialog"));
    EXPECT_TRUE(JsTokenizer::isModelessDialog("showModelessDialog"));
    EXPECT_FALSE(JsTokenizer::isModelessDialog("showmodelessdialog"));
    EXPECT_TRUE(JsTokenizer::isJavascriptUrl("JAVASCRIPT:void(0)"));
    EXPECT_FALSE(JsTokenizer::isJavascriptUrl("javascript"));
}

TEST(JsTokenizer, ContinuesAfterAReplacementOfWhatItRead) {
    JsTokenizer tokenizer("javascript:window.open('a.html'); x()");
    JsToken token;
    ASSERT_TRUE(tokenizer.nextToken(token));
    ASSERT_EQ(token.text, "window.open");
    tokenizer.replaceRange(token.start, token.end - token.start, "zelkBlockedOpen");
    std::vector<std::string> rest;
    while (tokenizer.nextToken(token)) rest.push_back(token.text);
    EXPECT_EQ(rest, (std::vector<std::string>{"(", "a.html", ")", ";", "x", "(", ")"}));
    EXPECT_EQ(tokenizer.text(), "javascript:zelkBlockedOpen('a.html'); x()");
}

TEST(JsTokenizer, ReplacementsBehindOrAheadOfTheReadPosition) {
    struct Row {
        const char* name;
        std::size_t start, length;
        const char* replacement;
        std::string text;
        std::string next;  // the token read next
    };
    // The read position is after "a b", before " c".
    const std::vector<Row> rows = {
        {"shorter, before", 0, 1, "", " b c", "c"},
        {"longer, before", 2, 1, "bbb", "a bbb c", "c"},
        {"ahead", 4, 1, "d", "a b d", "d"},
        {"holding the position", 2, 3, "X", "a X", ""},
        {"past the end", 40, 2, "!", "a b c!", "c"},
        {"too long", 4, 99, "e", "a b e", "e"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JsTokenizer tokenizer("a b c");
        JsToken token;
        ASSERT_TRUE(tokenizer.nextToken(token));
        ASSERT_TRUE(tokenizer.nextToken(token));
        tokenizer.replaceRange(row.start, row.length, row.replacement);
        EXPECT_EQ(tokenizer.text(), row.text);
        std::string next = tokenizer.nextToken(token) ? token.text : "";
        EXPECT_EQ(next, row.next);
    }
}

}  // namespace
}  // namespace zelk
