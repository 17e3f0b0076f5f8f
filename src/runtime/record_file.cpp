#include "runtime/record_file.h"

#include <climits>

namespace zelk {

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string trim(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isWhiteSpace(text[begin])) ++begin;
    while (end > begin && isWhiteSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string toLower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

bool splitKeyValue(std::string_view line, std::string& key, std::string& value) {
    size_t equals = line.find('=');
    if (equals == std::string_view::npos) return false;
    key = toLower(trim(line.substr(0, equals)));
    value = trim(line.substr(equals + 1));
    return true;
}

bool writeKeyValue(Stream& stream, std::string_view key, std::string_view value) {
    std::string line;
    line.reserve(key.size() + value.size() + 3);
    line.append(key).append(" = ").append(value);
    return stream.writeLine(line);
}

bool parseBool(std::string_view text, bool fallback) {
    std::string word = toLower(trim(text));
    if (word.empty()) return fallback;
    if (word.size() == 1) {
        switch (word[0]) {
            case '1':
            case 't':
            case 'y':
                return true;
            case '0':
            case 'f':
            case 'n':
                return false;
            default:
                return fallback;
        }
    }
    if (word == "yes" || word == "true" || word == "on") return true;
    if (word == "no" || word == "false" || word == "off") return false;
    return fallback;
}

std::string boolText(bool value) { return value ? "true" : "false"; }

std::string flagText(bool value) { return value ? "1" : "0"; }

long parseLong(std::string_view text, long fallback) {
    if (text.empty()) return fallback;
    size_t i = 0;
    while (i < text.size() && isWhiteSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Accumulate towards the sign so that LONG_MIN itself is representable.
    long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        int digit = text[i] - '0';
        if (negative) {
            if (value < (LONG_MIN + digit) / 10) return LONG_MIN;
            value = value * 10 - digit;
        } else {
            if (value > (LONG_MAX - digit) / 10) return LONG_MAX;
            value = value * 10 + digit;
        }
    }
    return value;
}

bool RecordReader::next(RecordLine& line) {
    while (source_.readLine(text_)) {
        std::string trimmed = trim(text_);
        if (trimmed.empty()) {
            line.endOfRecord = true;
            line.key.clear();
            line.value.clear();
            return true;
        }
        if (comments_ == Comments::HashOrSemicolon && (trimmed[0] == '#' || trimmed[0] == ';')) {
            continue;
        }
        if (splitKeyValue(trimmed, line.key, line.value)) {
            line.endOfRecord = false;
            return true;
        }
    }
    return false;
}

}  // namespace zelk
