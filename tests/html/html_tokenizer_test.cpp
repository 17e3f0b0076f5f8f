#include "html/html_tokenizer.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "runtime/string_stream.h"
#include "support/runtime/generating_stream.h"
#include "support/runtime/limited_stream.h"

namespace zelk {
namespace {

// A token as the tests compare it: its kind and its HTML.
std::string describe(const HtmlToken& token) {
    switch (token.kind()) {
        case HtmlToken::kText:
            return "text:" + token.toText();
        case HtmlToken::kComment:
            return "comment:" + static_cast<const HtmlComment&>(token).text() +
                   (static_cast<const HtmlComment&>(token).closed() ? "" : " (open)");
        case HtmlToken::kTag:
            return "tag:" + token.toText();
    }
    return {};
}

std::vector<std::string> tokensOf(const std::string& page, int readLimit = INT_MAX) {
    test::LimitedStream body(page);
    body.readLimit = readLimit;
    HtmlTokenizer tokenizer(body);
    std::vector<std::string> tokens;
    HtmlTokenPtr token;
    while (tokenizer.nextToken(token)) tokens.push_back(describe(*token));
    return tokens;
}

struct Case {
    const char* name;
    std::string page;
    std::vector<std::string> tokens;
};

void checkCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Whatever the reads deliver, the tokens are the same.
        for (int readLimit : {INT_MAX, 1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of at most " + std::to_string(readLimit));
            EXPECT_EQ(tokensOf(c.page, readLimit), c.tokens);
        }
    }
}

TEST(HtmlTokenizer, CutsMarkupIntoTextCommentsAndTags) {
    using namespace std::string_literals;
    checkCases({
        {"no less-than sign", "just text, & more\r\n", {"text:just text, & more\r\n"}},
        {"empty body", "", {}},
        {"document type", "<!DOCTYPE html><p>", {"text:<!DOCTYPE html>", "tag:<p>"}},
        {"XML declaration",
         "<?xml version=\"1.0\"?>\n<r>",
         {"text:<?xml version=\"1.0\"?>\n", "tag:<r>"}},
        {"comment", "a<!-- a -->b", {"text:a", "comment: a ", "text:b"}},
        {"empty comment", "<!---->", {"comment:"}},
        {"unterminated comment", "<!-- a <b> c", {"comment: a <b> c (open)"}},
        {"less-than in text",
         "1 < 2 <3 </ > <",
         {"text:1 ", "text:< 2 ", "text:<3 ", "text:</ > ", "text:<"}},
        {"end tag", "<p>x</p>", {"tag:<p>", "text:x", "tag:</p>"}},
        {"self-closing", "<br/><br />", {"tag:<br/>", "tag:<br />"}},
        {"bare attribute", "<input type=checkbox checked>", {"tag:<input type=checkbox checked>"}},
        {"spaces around equals", "<a href = x >", {"tag:<a href=x >"}},
        {"NUL bytes are data",
         "a\0b<p id=\"\0\">\0"s,
         {"text:a\0b"s, "tag:<p id=\"\0\">"s, "text:\0"s}},
        {"tag cut off by the end", "<p>x<a href=\"y", {"tag:<p>", "text:x", "text:<a href=\"y"}},
        {"name cut off by the end", "<p>x<div", {"tag:<p>", "text:x", "text:<div"}},
        {"self-closing script", "<script/><b>", {"tag:<script/>", "tag:<b>"}},
    });
}

TEST(HtmlTokenizer, ReadsTagsIntoNameAttributesAndWhitespace) {
    StringStream body("<A\tHREF='x y' title=\"t\"\nChecked data-v=1 href=2>");
    HtmlTokenizer tokenizer(body);
    HtmlTokenPtr token;
    ASSERT_TRUE(tokenizer.nextToken(token));
    ASSERT_EQ(token->kind(), HtmlToken::kTag);
    const auto& tag = static_cast<const HtmlTag&>(*token);
    EXPECT_EQ(tag.name(), "a");
    EXPECT_EQ(tag.writtenName(), "A");
    EXPECT_EQ(tag.spaceAfterName(), "\t");
    EXPECT_EQ(tag.closing(), HtmlTag::kStartTag);
    ASSERT_EQ(tag.attributeCount(), 4);  // the second href merged into the first

    const HtmlAttribute& href = tag.attributeAt(0);
    EXPECT_EQ(href.name(), "href");
    EXPECT_EQ(href.writtenName(), "HREF");
    EXPECT_EQ(href.value(), "2");
    EXPECT_EQ(href.quote(), 0);
    EXPECT_EQ(href.trailingSpace(), " ");

    EXPECT_EQ(tag.attributeAt(1).quote(), '"');
    EXPECT_EQ(tag.attributeAt(1).trailingSpace(), "\n");
    EXPECT_EQ(tag.attributeAt(2).name(), "checked");
    EXPECT_EQ(tag.attributeAt(2).value(), HtmlTag::kNoValue);
    EXPECT_FALSE(tag.attributeAt(2).hasValue());
    EXPECT_EQ(tag.attribute("DATA-V"), "1");
    EXPECT_EQ(tag.toText(), "<A\tHREF=2 title=\"t\"\nChecked data-v=1 >");
    EXPECT_FALSE(tokenizer.nextToken(token));
}

TEST(HtmlTokenizer, KeepsRawTextWholeUpToItsEndTag) {
    checkCases({
        {"title",
         "<title>a <b>c</b> 'd</title>",
         {"tag:<title>", "text:a <b>c</b> 'd", "tag:</title>"}},
        {"end tag in upper case",
         "<STYLE>p{}</STYLE >x</sTyLe>",
         {"tag:<STYLE>", "text:p{}</STYLE >x", "tag:</sTyLe>"}},
        {"textarea ignores quotes",
         "<textarea>\"</textarea>\"",
         {"tag:<textarea>", "text:\"", "tag:</textarea>", "text:\""}},
        {"end tag of another element",
         "<title><\\title></titles></title>",
         {"tag:<title>", "text:<\\title></titles>", "tag:</title>"}},
        {"body ends inside", "<style>a{", {"tag:<style>", "text:a{"}},
        {"end tag at once", "<script></script>", {"tag:<script>", "tag:</script>"}},
    });
}

TEST(HtmlTokenizer, LooksForTheScriptEndTagOutsideStringsOnly) {
    auto script = [](const std::string& code) { return "<script>" + code + "</script>"; };
    auto tokens = [](const std::string& code) {
        return std::vector<std::string>{"tag:<script>", "text:" + code, "tag:</script>"};
    };
    checkCases({
        {"apostrophe string", script("a = '</script>';"), tokens("a = '</script>';")},
        {"double-quoted string", script("a = \"</script>\";"), tokens("a = \"</script>\";")},
        {"escaped quote", script("a = '\\'</script>';"), tokens("a = '\\'</script>';")},
        {"escaped backslash ends at the quote", script("a = '\\\\';"), tokens("a = '\\\\';")},
        {"line end closes a string", script("a = 'x\n"), tokens("a = 'x\n")},
        {"quote inside a line comment", script("// don't\nb = 1;"), tokens("// don't\nb = 1;")},
        {"end tag inside a line comment",
         script("// </script>"),
         {"tag:<script>", "text:// ", "tag:</script>", "tag:</script>"}},
        {"division is no comment", script("a = 4 / 2; b = '</script>';"),
         tokens("a = 4 / 2; b = '</script>';")},
        {"space before the greater-than sign", script("x</script >y"), tokens("x</script >y")},
        {"upper-case end tag", "<script>x</SCRIPT>", {"tag:<script>", "text:x", "tag:</SCRIPT>"}},
        {"body ends in a string",
         "<script>a = '</script>",
         {"tag:<script>", "text:a = '</script>"}},
    });
}

TEST(HtmlTokenizer, ReadsOtherScriptLanguagesWithSimplerStringRules) {
    checkCases({
        // No escapes and no comments: the second quote closes the string.
        {"backslash does not escape",
         "<script language=VBScript>a = \"\\\"</script>",
         {"tag:<script language=VBScript>", "text:a = \"\\\"", "tag:</script>"}},
        {"slashes start no comment",
         "<script language=vbscript>a = 1 // \"</script>\"</script>",
         {"tag:<script language=vbscript>", "text:a = 1 // \"</script>\"", "tag:</script>"}},
        {"slashes start a comment in JavaScript",
         "<script>a = 1 // \"</script>\"</script>",
         {"tag:<script>", "text:a = 1 // \"", "tag:</script>", "text:\"", "tag:</script>"}},
        {"JavaScript in any letter case",
         "<script language=\"JAVASCRIPT\">a = '\\'</script>'</script>",
         {"tag:<script language=\"JAVASCRIPT\">", "text:a = '\\'</script>'", "tag:</script>"}},
        {"a versioned language is another one",
         "<script language=JavaScript1.2>a = '\\'</script>",
         {"tag:<script language=JavaScript1.2>", "text:a = '\\'", "tag:</script>"}},
    });
}

TEST(HtmlTokenizer, CountsTheBytesOfTheTokensHandedOut) {
    StringStream body("ab<p>c<!--d-->");
    HtmlTokenizer tokenizer(body);
    HtmlTokenPtr token;
    std::vector<std::int64_t> ends;
    while (tokenizer.nextToken(token)) ends.push_back(tokenizer.bytesConsumed());
    EXPECT_EQ(ends, (std::vector<std::int64_t>{2, 5, 6, 14}));
}

// Joins the tokens' HTML and checks that no token is larger than the limits allow.
std::string readBounded(Stream& body, std::size_t& largest, int& tags) {
    HtmlTokenizer tokenizer(body);
    std::string out;
    HtmlTokenPtr token;
    largest = 0;
    tags = 0;
    while (tokenizer.nextToken(token)) {
        std::string text = token->toText();
        largest = std::max(largest, text.size());
        if (token->kind() == HtmlToken::kTag) ++tags;
        out += text;
        tokenizer.recycle(std::move(token));
    }
    return out;
}

TEST(HtmlTokenizer, CutsLongTextsCommentsAndTagsIntoBoundedPieces) {
    const std::string filler(300 * 1024, 'x');
    struct Long {
        const char* name;
        std::string page;
        int tags;
    };
    const std::vector<Long> cases = {
        {"text", "<p>" + filler + "<b>", 2},
        {"script", "<script>a='" + filler + "</script>';" + filler + "</script><b>", 3},
        {"comment", "<!--" + filler + "-" + filler + "-->" + "<b>", 1},
        {"unterminated comment", "<!--" + filler, 0},
        {"quoted value", "<img alt=\"" + filler + "\" src=x><b>", 1},
        {"attribute name", "<img " + filler + "=1><b>", 1},
        {"tag name", "<x" + filler + "><b>", 1},
        {"value cut off", "<img alt='" + filler, 0},
        // Given up as a tag, the script still starts raw text: its "<b>" is no tag.
        {"script start tag", "<script src=\"" + filler + "\"><b></script><i>", 2},
    };
    for (const Long& c : cases) {
        SCOPED_TRACE(c.name);
        StringStream body(c.page);
        std::size_t largest;
        int tags;
        EXPECT_EQ(readBounded(body, largest, tags), c.page);
        EXPECT_EQ(tags, c.tags);
        EXPECT_LE(largest, HtmlTokenizer::kMaxTagBytes + 2 * HtmlTokenizer::kReadBlock);
    }
}

TEST(HtmlTokenizer, GivesUpATagLongerThanTheLimitWhateverTheReadsDeliver) {
    // Tags of about the limit's length, ending in each way a tag can end, read in pieces
    // of several sizes: a tag of at most kMaxTagBytes is a tag, a longer one is given up
    // and passes on as text; either way the page comes out as it came.
    const std::size_t limit = HtmlTokenizer::kMaxTagBytes;
    for (const char* ending : {">", "/>", " />", "/x>"}) {
        for (std::size_t length = limit - 2; length <= limit + 2; ++length) {
            const std::string suffix = ending;
            std::string tag = "<img a=";
            tag += std::string(length - tag.size() - suffix.size(), 'v') + suffix;
            const std::string page = tag + "<b>";
            for (int piece : {1000, 16384, 65536, 1 << 20}) {
                SCOPED_TRACE(std::string(ending) + " " + std::to_string(length) + " in reads of " +
                             std::to_string(piece));
                test::LimitedStream body(page);
                body.readLimit = piece;
                std::size_t largest;
                int tags;
                EXPECT_EQ(readBounded(body, largest, tags), page);
                EXPECT_EQ(tags, length <= limit ? 2 : 1);
            }
        }
    }
}

TEST(HtmlTokenizer, PiecesOfLongRawTextAreAtMostTheTextLimit) {
    test::GeneratingStream body("<style>", "p { color: red } ", 1024 * 1024);
    HtmlTokenizer tokenizer(body);
    HtmlTokenPtr token;
    std::int64_t total = 0;
    while (tokenizer.nextToken(token)) {
        EXPECT_LE(token->toText().size(), HtmlTokenizer::kMaxTextBytes);
        total += static_cast<std::int64_t>(token->toText().size());
    }
    EXPECT_EQ(total, 1024 * 1024);
}

TEST(HtmlTokenizer, ReusesRecycledTokensWithoutTheirOldContent) {
    StringStream body("<a href=x title=y><!--c--><b>text<i class=z>");
    HtmlTokenizer tokenizer(body);
    std::vector<std::string> seen;
    HtmlTokenPtr token;
    while (tokenizer.nextToken(token)) {
        seen.push_back(describe(*token));
        tokenizer.recycle(std::move(token));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"tag:<a href=x title=y>", "comment:c", "tag:<b>",
                                              "text:text", "tag:<i class=z>"}));
}

}  // namespace
}  // namespace zelk
