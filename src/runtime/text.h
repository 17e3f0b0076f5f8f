#pragma once
// Free functions on 8-bit strings shared by the whole program: ASCII character classes,
// comparisons that ignore ASCII letter case, cutting lines out of a string, and reading and
// writing numbers. Everything works on bytes; no locale or character set is involved, and a
// byte of 0x80 or above is never a letter, digit or white space. All functions are pure and
// may be called from any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk {

// Character classes.
// Space, horizontal tab, LF, vertical tab, form feed and CR.
constexpr bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
constexpr bool isLetterOrDigit(char c) { return isLetter(c) || isDigit(c); }
constexpr bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

constexpr char toLowerChar(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }
constexpr char toUpperChar(char c) { return c >= 'a' && c <= 'z' ? char(c - ('a' - 'A')) : c; }

// Copies with ASCII letters changed; every other byte is kept.
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
// Removes white space from both ends.
std::string trim(std::string_view text);

// Comparisons ignoring ASCII letter case.
// The first n bytes of a and b are equal; a string shorter than n takes part with all of its
// bytes, so both must then end at the same place. n = 0 gives true.
bool equalsNoCase(std::string_view a, std::string_view b, std::size_t n);
// Same length and the same bytes.
bool equalsNoCase(std::string_view a, std::string_view b);
// Negative, 0 or positive as a sorts before, with or after b when both are lower-cased.
int compareNoCase(std::string_view a, std::string_view b);
// False when the text is shorter than the prefix; true for an empty prefix.
bool startsWithNoCase(std::string_view text, std::string_view prefix);
bool endsWithNoCase(std::string_view text, std::string_view suffix);
// Position of the first occurrence of needle at or after from; npos when there is none.
// An empty needle is found at from when from is not past the end.
std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from = 0);
// The needle occurs anywhere; false when the text is shorter than the needle.
bool containsNoCase(std::string_view text, std::string_view needle);

// Takes the line that starts at position: it runs to the next LF or CR, or to the end (a
// last line without an end is returned). CR LF counts as one line end. Moves position past
// the line end. False, with line emptied, when position is at or past the end.
bool nextLine(std::string_view text, std::size_t& position, std::string& line);

// Numbers.
// The default when the text is empty; otherwise the text read as atol reads it: leading
// white space and one sign allowed, reading stops at the first non-digit, no digits give 0.
// A value beyond the range of int gives the nearest limit.
int toInt(std::string_view text, int defaultValue);
// The default when the text is empty; otherwise the text read as atof reads it (C locale).
double toDouble(std::string_view text, double defaultValue);
// Skips leading white space, then reads hexadecimal digits of either case until the first
// other character; no digits give 0. A value beyond 32 bits gives 0xFFFFFFFF.
std::uint32_t parseHex(std::string_view text);

// "%d", "%u", "%ld" and "%lX" (upper-case hexadecimal without leading zeros).
std::string formatInt(int value);
std::string formatUnsigned(unsigned value);
std::string formatLong(std::int64_t value);
std::string formatHex(std::uint64_t value);
// "%*.*f". A precision of 0 means 6 digits of which the trailing zeros are removed, and
// then the decimal point when nothing is left after it (2.5 gives "2.5", 3.0 gives "3").
// The width is applied to the final text: right-aligned with blanks, left-aligned when
// negative.
std::string formatDouble(double value, int width, int precision);

}  // namespace zelk
