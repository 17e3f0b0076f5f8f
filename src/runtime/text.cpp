#include "runtime/text.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace zelk {

std::string toLower(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = toLowerChar(c);
    return result;
}

std::string toUpper(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = toUpperChar(c);
    return result;
}

std::string trim(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && isWhiteSpace(text[begin])) ++begin;
    while (end > begin && isWhiteSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (toLowerChar(a[i]) != toLowerChar(b[i])) return false;
    }
    return true;
}

bool equalsNoCase(std::string_view a, std::string_view b, std::size_t n) {
    return equalsNoCase(a.substr(0, n), b.substr(0, n));
}

int compareNoCase(std::string_view a, std::string_view b) {
    std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        auto x = static_cast<unsigned char>(toLowerChar(a[i]));
        auto y = static_cast<unsigned char>(toLowerChar(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

bool endsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           equalsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from) {
    if (from > text.size() || needle.size() > text.size() - from) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (equalsNoCase(text.substr(i, needle.size()), needle)) return i;
    }
    return std::string_view::npos;
}

bool containsNoCase(std::string_view text, std::string_view needle) {
    return findNoCase(text, needle) != std::string_view::npos;
}

bool nextLine(std::string_view text, std::size_t& position, std::string& line) {
    line.clear();
    if (position >= text.size()) return false;
    std::size_t end = text.find_first_of("\r\n", position);
    if (end == std::string_view::npos) end = text.size();
    line.assign(text.substr(position, end - position));
    position = end;
    if (position < text.size()) {
        bool crlf =
            text[position] == '\r' && position + 1 < text.size() && text[position + 1] == '\n';
        position += crlf ? 2 : 1;
    }
    return true;
}

int toInt(std::string_view text, int defaultValue) {
    if (text.empty()) return defaultValue;
    std::size_t i = 0;
    while (i < text.size() && isWhiteSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulated as a magnitude one beyond INT_MAX so that INT_MIN is reachable.
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    long long magnitude = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
        magnitude = std::min(kLimit, magnitude * 10 + (text[i] - '0'));
    }
    if (negative) return static_cast<int>(-magnitude);
    return static_cast<int>(std::min<long long>(magnitude, INT_MAX));
}

double toDouble(std::string_view text, double defaultValue) {
    if (text.empty()) return defaultValue;
    // strtod needs a terminated string; the text may contain a NUL, where reading stops.
    std::string terminated(text);
    return std::strtod(terminated.c_str(), nullptr);
}

std::uint32_t parseHex(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isWhiteSpace(text[i])) ++i;
    std::uint64_t value = 0;
    for (; i < text.size() && isHexDigit(text[i]); ++i) {
        char c = toLowerChar(text[i]);
        int digit = isDigit(c) ? c - '0' : c - 'a' + 10;
        // A wrapped size would frame a chunked body at the wrong place; saturate instead.
        value = std::min<std::uint64_t>(0xFFFFFFFFu, value * 16 + digit);
    }
    return static_cast<std::uint32_t>(value);
}

std::string formatInt(int value) { return std::to_string(value); }

std::string formatUnsigned(unsigned value) { return std::to_string(value); }

std::string formatLong(std::int64_t value) { return std::to_string(value); }

std::string formatHex(std::uint64_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%llX", static_cast<unsigned long long>(value));
    return buffer;
}

std::string formatDouble(double value, int width, int precision) {
    bool trimZeros = precision == 0;
    if (trimZeros) precision = 6;
    // More digits than a double carries add nothing; the cap bounds the buffer (the largest
    // double has 309 integer digits).
    precision = std::min(precision, 100);
    char buffer[512];
    int length = std::snprintf(buffer, sizeof buffer, "%.*f", precision, value);
    if (length < 0) return std::string();
    std::string text(buffer);
    if (trimZeros && text.find('.') != std::string::npos) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    std::size_t minimum = width < 0 ? static_cast<std::size_t>(-static_cast<long long>(width))
                                    : static_cast<std::size_t>(width);
    if (text.size() < minimum) {
        std::string pad(minimum - text.size(), ' ');
        text = width < 0 ? text + pad : pad + text;
    }
    return text;
}

}  // namespace zelk
