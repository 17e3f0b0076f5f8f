#include "runtime/text.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace zelk {
namespace {

TEST(CharacterClasses, AreAsciiOnly) {
    for (int i = 0; i < 256; ++i) {
        char c = static_cast<char>(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(isWhiteSpace(c), i == ' ' || (i >= '\t' && i <= '\r'));
        EXPECT_EQ(isDigit(c), i >= '0' && i <= '9');
        EXPECT_EQ(isLetter(c), (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z'));
        EXPECT_EQ(isLetterOrDigit(c), isLetter(c) || isDigit(c));
        EXPECT_EQ(isHexDigit(c), isDigit(c) || (i >= 'a' && i <= 'f') || (i >= 'A' && i <= 'F'));
    }
}

TEST(CaseChange, TouchesAsciiLettersOnly) {
    EXPECT_EQ(toLower("Hello, WORLD \xc4\xe4 [@`{]"), "hello, world \xc4\xe4 [@`{]");
    EXPECT_EQ(toUpper("Hello, world \xc4\xe4 [@`{]"), "HELLO, WORLD \xc4\xe4 [@`{]");
}

TEST(Trim, RemovesWhiteSpaceFromBothEndsOnly) {
    EXPECT_EQ(trim(" \t\r\n\v\fkey = value \r\n"), "key = value");
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
    EXPECT_EQ(trim("\xa0x\xa0"), "\xa0x\xa0");
}

TEST(EqualsNoCase, ComparesTheFirstNBytes) {
    struct Row {
        std::string_view a, b;
        std::size_t n;
        bool equal;
    };
    for (Row row :
         {Row{"Content-Type", "content-typeX", 12, true},
          Row{"Content-Type", "content-typX", 12, false}, Row{"abc", "xyz", 0, true},
          Row{"", "", 5, true}, Row{"ab", "AB", 5, true}, Row{"ab", "abc", 5, false},
          Row{"ab", "abc", 2, true}, Row{"[", "{", 1, false}, Row{"\xc4", "\xe4", 1, false}}) {
        SCOPED_TRACE(std::string(row.a) + "|" + std::string(row.b));
        EXPECT_EQ(equalsNoCase(row.a, row.b, row.n), row.equal);
    }
    EXPECT_TRUE(equalsNoCase("Keep-Alive", "keep-alive"));
    EXPECT_FALSE(equalsNoCase("Keep-Alive", "keep-alive "));
}

TEST(CompareNoCase, OrdersAsLowerCaseBytes) {
    EXPECT_EQ(compareNoCase("ABC", "abc"), 0);
    EXPECT_LT(compareNoCase("abc", "ABD"), 0);
    EXPECT_GT(compareNoCase("b", "A"), 0);
    EXPECT_LT(compareNoCase("ab", "ABC"), 0);
    // '_' lies between the upper- and lower-case letters; lower case decides.
    EXPECT_GT(compareNoCase("A", "_"), 0);
    EXPECT_GT(compareNoCase("a", "_"), 0);
    EXPECT_GT(compareNoCase("\xe4", "z"), 0);
}

TEST(StartsWithNoCase, NeedsTheWholePrefix) {
    struct Row {
        std::string_view text, prefix;
        bool starts;
    };
    for (Row row : {Row{"HTTP/1.1", "http/", true}, Row{"ht", "http", false}, Row{"", "", true},
                    Row{"anything", "", true}, Row{"Xhttp", "http", false}}) {
        SCOPED_TRACE(std::string(row.text) + "|" + std::string(row.prefix));
        EXPECT_EQ(startsWithNoCase(row.text, row.prefix), row.starts);
    }
}

TEST(EndsWithNoCase, NeedsTheWholeSuffix) {
    EXPECT_TRUE(endsWithNoCase("www.Example.COM", ".com"));
    EXPECT_TRUE(endsWithNoCase("x", ""));
    EXPECT_FALSE(endsWithNoCase("om", ".com"));
    EXPECT_FALSE(endsWithNoCase("example.co", ".com"));
}

TEST(FindNoCase, FindsTheFirstOccurrenceAtOrAfterTheStart) {
    struct Row {
        std::string_view text, needle;
        std::size_t from, found;
    };
    constexpr std::size_t npos = std::string_view::npos;
    for (Row row : {Row{"text/HTML; charset", "html", 0, 5}, Row{"aAaA", "aa", 1, 1},
                    Row{"aAaA", "aa", 3, npos}, Row{"abc", "", 3, 3}, Row{"abc", "", 4, npos},
                    Row{"ab", "abc", 0, npos}, Row{"", "x", 0, npos}}) {
        SCOPED_TRACE(std::string(row.text) + "|" + std::string(row.needle));
        EXPECT_EQ(findNoCase(row.text, row.needle, row.from), row.found);
    }
    EXPECT_TRUE(containsNoCase("a basic realm", "BASIC"));
    EXPECT_FALSE(containsNoCase("bas", "basic"));
    EXPECT_TRUE(containsNoCase("", ""));
}

std::vector<std::string> allLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t position = 0;
    std::string line;
    while (nextLine(text, position, line)) lines.push_back(line);
    EXPECT_GE(position, text.size());
    return lines;
}

TEST(NextLine, EndsLinesAtLfCrAndCrLf) {
    using Lines = std::vector<std::string>;
    struct Row {
        std::string_view text;
        Lines lines;
    };
    for (const Row& row :
         {Row{"", {}}, Row{"one", {"one"}}, Row{"one\n", {"one"}},
          Row{"a\r\nb\rc\nd", {"a", "b", "c", "d"}}, Row{"\n\n", {"", ""}}, Row{"\r\r\n", {"", ""}},
          Row{"\n\r", {"", ""}}, Row{"a\r\n\r\nb\r\n", {"a", "", "b"}}}) {
        SCOPED_TRACE(testing::PrintToString(std::string(row.text)));
        EXPECT_EQ(allLines(row.text), row.lines);
    }
}

TEST(NextLine, IsFalseAtOrPastTheEndAndEmptiesTheLine) {
    std::string line = "stale";
    std::size_t position = 3;
    EXPECT_FALSE(nextLine("abc", position, line));
    EXPECT_EQ(line, "");
    position = 99;
    EXPECT_FALSE(nextLine("abc", position, line));
    position = 1;
    EXPECT_TRUE(nextLine("abc\r\nd", position, line));
    EXPECT_EQ(line, "bc");
    EXPECT_EQ(position, 5u);
}

TEST(ToInt, ReadsLikeAtol) {
    struct Row {
        std::string_view text;
        int value;
    };
    for (Row row : {Row{"", -7}, Row{"42", 42}, Row{"12abc", 12}, Row{"abc", 0}, Row{"   ", 0},
                    Row{" \t\r\n-15", -15}, Row{"+8", 8}, Row{"- 8", 0}, Row{"+-8", 0},
                    Row{"0x1F", 0}, Row{"007", 7}, Row{"3.9", 3}, Row{"1 2", 1},
                    Row{"2147483647", INT_MAX}, Row{"-2147483648", INT_MIN}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(toInt(row.text, -7), row.value);
    }
}

TEST(ToInt, SaturatesBeyondTheRangeOfInt) {
    EXPECT_EQ(toInt("2147483648", 0), INT_MAX);
    EXPECT_EQ(toInt("99999999999999999999999", 0), INT_MAX);
    EXPECT_EQ(toInt("-2147483649", 0), INT_MIN);
    EXPECT_EQ(toInt("-99999999999999999999999", 0), INT_MIN);
}

TEST(ToDouble, ReadsLikeAtof) {
    struct Row {
        std::string_view text;
        double value;
    };
    for (Row row : {Row{"", 1.5}, Row{"2.25", 2.25}, Row{"  -0.5x", -0.5}, Row{"1e3", 1000.0},
                    Row{"abc", 0.0}, Row{".5", 0.5}, Row{"7", 7.0}}) {
        SCOPED_TRACE(row.text);
        EXPECT_DOUBLE_EQ(toDouble(row.text, 1.5), row.value);
    }
    EXPECT_DOUBLE_EQ(toDouble(std::string_view("4\0"
                                               "5",
                                               3),
                              0),
                     4.0);
}

TEST(ParseHex, ReadsDigitsOfEitherCaseAfterWhiteSpace) {
    struct Row {
        std::string_view text;
        std::uint32_t value;
    };
    for (Row row :
         {Row{"", 0}, Row{"xyz", 0}, Row{"0", 0}, Row{"1a", 0x1A}, Row{"  Ff;ext=1", 0xFF},
          Row{"\t10\r\n", 0x10}, Row{"-1", 0}, Row{"DEADbeef", 0xDEADBEEF},
          Row{"00000000000000000000001", 1}, Row{"fg", 0xF}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(parseHex(row.text), row.value);
    }
}

TEST(ParseHex, SaturatesInsteadOfWrappingBeyondThirtyTwoBits) {
    // A wrapped value would make 100000005 read as 5.
    EXPECT_EQ(parseHex("100000005"), 0xFFFFFFFFu);
    EXPECT_EQ(parseHex("FFFFFFFF"), 0xFFFFFFFFu);
    EXPECT_EQ(parseHex("ffffffffffffffffffffffff"), 0xFFFFFFFFu);
}

TEST(IntegerText, UsesThePrintfForms) {
    EXPECT_EQ(formatInt(-42), "-42");
    EXPECT_EQ(formatInt(INT_MIN), "-2147483648");
    EXPECT_EQ(formatUnsigned(4294967295u), "4294967295");
    EXPECT_EQ(formatLong(-9000000000LL), "-9000000000");
    EXPECT_EQ(formatHex(0), "0");
    EXPECT_EQ(formatHex(0x1f40), "1F40");
    EXPECT_EQ(formatHex(0xFFFFFFFFFFFFFFFFull), "FFFFFFFFFFFFFFFF");
}

TEST(FormatDouble, DropsTrailingZerosOnlyForPrecisionZero) {
    struct Row {
        double value;
        int width, precision;
        std::string_view text;
    };
    for (Row row :
         {Row{2.50, 0, 0, "2.5"}, Row{3.0, 0, 0, "3"}, Row{3.0, 0, 2, "3.00"}, Row{0.0, 0, 0, "0"},
          Row{-1.25, 0, 0, "-1.25"}, Row{100.0, 0, 0, "100"}, Row{1.0 / 3, 0, 0, "0.333333"},
          Row{0.0000004, 0, 0, "0"}, Row{2.345, 0, 1, "2.3"}, Row{2.5, 6, 0, "   2.5"},
          Row{2.5, 6, 2, "  2.50"}, Row{2.5, -6, 0, "2.5   "}, Row{12345.5, 3, 0, "12345.5"}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(formatDouble(row.value, row.width, row.precision), row.text);
    }
}

TEST(FormatDouble, CopesWithExtremeValues) {
    EXPECT_EQ(formatDouble(1e308, 0, 0).size(), 309u);
    EXPECT_EQ(formatDouble(-1e308, 0, 1000).size(), 310u + 1 + 100);
}

}  // namespace
}  // namespace zelk
