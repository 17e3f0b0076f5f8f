#include "runtime/ini_store.h"

#include "runtime/record_file.h"
#include "runtime/text.h"

namespace zelk {

bool IniStore::load(Stream& source) {
    entries_.clear();
    section_.clear();
    std::string text;
    while (source.readLine(text)) {
        std::string line = trim(text);
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            size_t end = line.back() == ']' && line.size() > 1 ? line.size() - 1 : line.size();
            section_ = line.substr(1, end - 1);
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        entries_[fullName(trim(std::string_view(line).substr(0, equals)))] =
            trim(std::string_view(line).substr(equals + 1));
    }
    return source.error() == 0;
}

bool IniStore::load(const std::string& path) {
    RecordFileInput input;
    input.open(path);
    return load(input.stream());
}

bool IniStore::save(const std::string& path) const {
    RecordFileOutput output;
    return output.open(path) && save(output.stream()) && output.commit();
}

bool IniStore::save(Stream& destination) const {
    std::string previousSection;
    bool first = true;
    for (const auto& [name, value] : entries_) {
        size_t slash = name.rfind('/');
        std::string_view section = std::string_view(name).substr(0, slash);
        std::string_view key = std::string_view(name).substr(slash + 1);
        if (section != previousSection) {
            if (!first && !destination.writeLine("")) return false;
            std::string header;
            header.append("[").append(section).append("]");
            if (!destination.writeLine(header)) return false;
            previousSection = section;
        }
        first = false;
        std::string line;
        line.append(key).append("=").append(value);
        if (!destination.writeLine(line)) return false;
    }
    return true;
}

std::string IniStore::get(std::string_view key, std::string_view fallback) const {
    auto it = entries_.find(fullName(key));
    return it == entries_.end() ? std::string(fallback) : it->second;
}

int IniStore::getInt(std::string_view key, int fallback) const {
    auto it = entries_.find(fullName(key));
    if (it == entries_.end() || it->second.empty()) return fallback;
    return toInt(it->second, fallback);
}

void IniStore::set(std::string_view key, std::string_view value) {
    entries_[fullName(key)] = std::string(value);
}

void IniStore::setInt(std::string_view key, long value) { set(key, std::to_string(value)); }

void IniStore::remove(std::string_view key) { entries_.erase(fullName(key)); }

std::string IniStore::fullName(std::string_view key) const {
    std::string name = section_;
    name.append("/").append(key);
    return name;
}

}  // namespace zelk
