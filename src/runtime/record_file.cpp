#include "runtime/record_file.h"

namespace zelk {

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

bool RecordFileOutput::commit() {
    bool flushed = buffer_.flush();
    return flushed && replacement_.commit();
}

}  // namespace zelk
